/*
 * Checks the files that carry a session over a restart: numbered state slots, the suspend state
 * with its pending marker, and the autosave. A fake pair of save and load callbacks stands in for
 * the emulator, so the tests can make either fail and compare the exact messages. The marker ties
 * a suspend state to the save file's identity at that time; a resume goes ahead while the two
 * still match, and uses the marker up whether the load succeeds or fails.
 */
#include "runtime/session/savestate_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "digest/digest.h"
#include "temp_dir.h"

namespace {

// Records every save and load; fails on request.
struct FakeStates {
    // Hold the paths of successful calls; a call made to fail returns before it is added.
    std::vector<std::string> saved;
    std::vector<std::string> loaded;
    bool fail_save = false;
    bool fail_load = false;
    // The callbacks capture this, so the object must outlive the SavestateIo and stay in place.
    // They read the fail flags at call time, which lets a test switch a failure on or off after it
    // has taken the io. On failure they write through error without a check, so it must not be
    // null.
    SavestateIo io() {
        return {[this](const std::string& path, std::string* error) {
                    if (fail_save) {
                        *error = "disk full";
                        return false;
                    }
                    saved.push_back(path);
                    // Leaves a real file at the path for code that looks for the state on disk.
                    // The stream does not create directories, so the parent must exist.
                    std::ofstream(path) << "GBAS";
                    return true;
                },
                [this](const std::string& path, std::string* error) {
                    if (fail_load) {
                        *error = "snapshot: missing required section";
                        return false;
                    }
                    loaded.push_back(path);
                    return true;
                }};
    }
};

TEST(SavestateFiles, SlotAndSuspendPaths) {
    RunConfig config;
    config.rom_path = "roms/game.gba";
    EXPECT_EQ(state_slot_path(config, 3), "roms/game.state3");
    EXPECT_EQ(suspend_state_path(config), "roms/game.suspend.state");
    EXPECT_EQ(suspend_pending_path(config), "roms/game.suspend.pending");
    // With a state directory the ROM's name drops out of the file names; without one, the files
    // stand beside the ROM and its name without the extension tells them apart.
    config.state_dir = "/tmp/s";
    EXPECT_EQ(state_slot_path(config, 3), "/tmp/s/state3");
    EXPECT_EQ(suspend_state_path(config), "/tmp/s/suspend.state");
    EXPECT_EQ(suspend_pending_path(config), "/tmp/s/suspend.pending");
}

TEST(SavestateFiles, SaveIdentity) {
    TempDir dir;
    EXPECT_EQ(save_file_identity(""), "disabled");
    EXPECT_EQ(save_file_identity(dir.file("none.sav")), "missing");
    dir.write("x.sav", "abc");
    // An existing file is identified by the SHA-1 of its content, so the same bytes give the same
    // identity whatever the file's time or path.
    EXPECT_EQ(save_file_identity(dir.file("x.sav")), sha1_hex(sha1_digest("abc", 3)));
    // One byte more than 16 MiB (16777216 + 1). A file of this size gets no digest, so no marker
    // can be tied to it: write_suspend_marker reports failure and leaves no file behind.
    std::filesystem::resize_file(dir.file("x.sav"), 16777217);
    EXPECT_EQ(save_file_identity(dir.file("x.sav")), "");
    EXPECT_FALSE(write_suspend_marker(dir.file("m"), dir.file("x.sav"), 5));
    EXPECT_FALSE(std::filesystem::exists(dir.file("m")));
}

TEST(SavestateFiles, SuspendThenResumeOnlyWithTheSameSaveFile) {
    TempDir dir;
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    config.save_path = dir.file("game.sav");
    FakeStates states;
    const SavestateIo io = states.io();

    testing::internal::CaptureStderr();
    // No save file exists yet, so the marker records "missing" as the identity. The texts passed
    // in appear unchanged in the log line as the reason and the save result.
    EXPECT_TRUE(write_suspend(io, config, "terminating", "flushed", 120));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] terminating: save=flushed suspend_state=" +
                  dir.file("game.suspend.state") + "\n");
    EXPECT_TRUE(
        suspend_marker_matches(suspend_pending_path(config), config.save_path));  // "missing"

    // The save file appeared since: the state is ignored and the marker stays.
    dir.write("game.sav", "new");
    // The identity is now a digest and no longer "missing", so the state belongs to another save
    // and loading it could undo newer progress. NotAttempted differs from Failed in that no load
    // was tried.
    EXPECT_EQ(try_suspend_resume(io, config, [] { return 0ull; }), ResumeResult::NotAttempted);
    EXPECT_TRUE(std::filesystem::exists(suspend_pending_path(config)));

    // Removing the file brings the identity back to "missing", so the marker kept from before
    // matches again and the resume can go ahead.
    std::filesystem::remove(dir.file("game.sav"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(try_suspend_resume(io, config, [] { return 120ull; }), ResumeResult::Resumed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "suspend_resumed path=\"" + dir.file("game.suspend.state") + "\" frame=120\n");
    // A resume uses the marker up; if it stayed, the next start would go back to the same old
    // state.
    EXPECT_FALSE(std::filesystem::exists(suspend_pending_path(config)));
}

TEST(SavestateFiles, SuspendBeforeTheFirstFrameKeepsThePreviousState) {
    TempDir dir;
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    FakeStates states;
    testing::internal::CaptureStderr();
    // At frame 0 the call succeeds although the log line says FAILED: nothing has run that would
    // be worth saving, and a state from an earlier session must not be overwritten. The save
    // callback is not called at all.
    EXPECT_TRUE(write_suspend(states.io(), config, "entering background", "flushed", 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] entering background: save=flushed suspend_state=FAILED no frame "
              "run, previous state kept\n");
    EXPECT_TRUE(states.saved.empty());
    states.fail_save = true;
    testing::internal::CaptureStderr();
    // From frame 10 on a state is due, so the callback's failure makes the call return false and
    // its error text ends the log line.
    EXPECT_FALSE(write_suspend(states.io(), config, "terminating", "FAILED", 10));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] terminating: save=FAILED suspend_state=FAILED disk full\n");
}

TEST(SavestateFiles, FailedResumeBootsNormallyAndClearsTheMarker) {
    TempDir dir;
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    FakeStates states;
    states.fail_load = true;
    // The marker is written by hand and matches the config, whose save_path was never set. With
    // the state file created next, the resume gets as far as the load, which then fails.
    ASSERT_TRUE(write_suspend_marker(suspend_pending_path(config), "", 3));  // "disabled"
    std::ofstream(suspend_state_path(config)) << "x";
    testing::internal::CaptureStderr();
    EXPECT_EQ(try_suspend_resume(states.io(), config, [] { return 0ull; }), ResumeResult::Failed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "suspend resume failed: snapshot: missing required section (booting normally)"),
              std::string::npos);
    // The marker is removed after a failed load too, or each later start would try the same broken
    // state again.
    EXPECT_FALSE(std::filesystem::exists(suspend_pending_path(config)));
}

TEST(SavestateFiles, AutosaveReportsOneFailureUntilASuccess) {
    TempDir dir;
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    FakeStates states;
    const SavestateIo io = states.io();
    // Enabled, with an interval of 600 frames and the first autosave due at frame 600. It keeps
    // pointers to io and config, which must outlive it.
    AutosaveState autosave_state{true, 600, 600, false, &io, &config};
    states.fail_save = true;
    testing::internal::CaptureStderr();
    // Three failures in a row give a single message, so a full disk does not fill the log at each
    // interval.
    autosave(autosave_state, 600);
    autosave(autosave_state, 1200);
    autosave(autosave_state, 1800);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] autosave FAILED: disk full\n");
    states.fail_save = false;
    // The success moves the due frame to 2400 + 600 = 3000 and also writes the suspend marker, so
    // an autosave can be resumed in the same way as a suspend.
    autosave(autosave_state, 2400);
    EXPECT_EQ(autosave_state.next_due_frame, 3000u);
    EXPECT_TRUE(suspend_marker_matches(suspend_pending_path(config), config.save_path));
    states.fail_save = true;
    testing::internal::CaptureStderr();
    // Reported again although the text is the same, because the success in between ended the
    // earlier run of failures.
    autosave(autosave_state, 3000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] autosave FAILED: disk full\n");
}

}  // namespace

namespace {

TEST(SavestateFiles, SlotRequestsPrintTheirResult) {
    TempDir dir;
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    config.state_dir = dir.file("states");
    // Has to exist before the save, since the fake callback opens its file there without creating
    // the directory.
    std::filesystem::create_directory(config.state_dir);
    FakeStates states;
    const SavestateIo io = states.io();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_state_slot(io, config, 3));
    // The program counter and frame are passed as functions, so they can be read after the load
    // has replaced the machine's state. The program counter is printed with eight hex digits.
    EXPECT_TRUE(load_state_slot(
        io, config, 3, [] { return 0x08000123u; }, [] { return 42ull; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "savestate_saved slot=3 path=\"" + dir.file("states/state3") + "\"\n" +
                  "savestate_loaded slot=3 path=\"" + dir.file("states/state3") +
                  "\" pc=0x08000123 frame=42\n");
    states.fail_save = true;
    states.fail_load = true;
    testing::internal::CaptureStderr();
    // Different slots for the save and the load show that each message names the slot asked for.
    // Failures go to stderr, while the result lines above go to stdout.
    EXPECT_FALSE(save_state_slot(io, config, 1));
    EXPECT_FALSE(load_state_slot(
        io, config, 2, [] { return 0u; }, [] { return 0ull; }));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "[gbaostrel:runtime] savestate save (slot 1) failed: disk full\n"
        "[gbaostrel:runtime] savestate load (slot 2) failed: snapshot: missing required section\n");
}

}  // namespace
