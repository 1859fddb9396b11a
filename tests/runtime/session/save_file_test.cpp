#include "runtime/session/save_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gba/state/file_replace.h"
#include "runtime/session/save_flush.h"
#include "temp_dir.h"

namespace {

// Leaves save_path unset, so load_save_file has to derive it from rom_path; a test that never
// loads sets save_path itself before it writes.
RunConfig config_in(const TempDir& dir) {
    RunConfig config;
    config.rom_path = dir.file("game.gba");
    config.quiet = true;
    return config;
}

TEST(SaveFile, PathRuleAndBlankMemoryWithoutAFile) {
    TempDir dir;
    RunConfig config = config_in(dir);
    gba::GbaSaveMedia media;
    // The size 0 leaves the choice to the loader, which gives 32768 bytes for SRAM. The config is
    // passed to be changed: the load stores the path it derived, and later writes with the same
    // config go there.
    ASSERT_TRUE(load_save_file(media, {SaveType::Sram, 0, SaveConfigSource::GameConfig}, config));
    EXPECT_EQ(config.save_path, dir.file("game.sav"));
    EXPECT_EQ(media.sram_bytes().size(), 32768u);
    EXPECT_EQ(default_save_path_for("roms/noext"), "roms/noext.sav");
    // The dot in the directory name must not be taken for the start of an extension; just the one
    // in the last path component is replaced.
    EXPECT_EQ(default_save_path_for("a.b/game.gba"), "a.b/game.sav");
}

TEST(SaveFile, ShortFileLoadsIntoTheStartLongFileIsRefused) {
    TempDir dir;
    RunConfig config = config_in(dir);
    // 1000 bytes is less than the 32768 of the SRAM, so index 999 is the last byte from the file
    // and index 1000 the first that keeps the blank value 0xFF.
    dir.write_bytes("game.sav", std::vector<uint8_t>(1000, 0x11));
    gba::GbaSaveMedia media;
    ASSERT_TRUE(load_save_file(media, {SaveType::Sram, 0, SaveConfigSource::GameConfig}, config));
    const auto bytes = media.sram_bytes();
    EXPECT_EQ(bytes[999], 0x11);
    EXPECT_EQ(bytes[1000], 0xFF);

    dir.write_bytes("game.sav", std::vector<uint8_t>(40000, 0x22));
    // A fresh media for the second load, so nothing from the first one can stand in for its
    // result. The 40000 bytes exceed 32768 and the load fails with a message instead of cutting
    // the file off.
    gba::GbaSaveMedia again;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_save_file(again, {SaveType::Sram, 0, SaveConfigSource::GameConfig}, config));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gbaostrel:runtime] save file too large: " + dir.file("game.sav") +
                  " (40000 bytes, SRAM is 32768 bytes)\n");
}

TEST(SaveFile, PaddedSmallEepromSaveKeepsTheSmallPart) {
    TempDir dir;
    RunConfig config = config_in(dir);
    std::vector<uint8_t> file(8192, 0xFF);
    // The cast wraps modulo 256, so the pattern runs 0 to 255 twice over the first 512 bytes; the
    // other 7680 stay 0xFF as padding.
    for (int i = 0; i < 512; ++i) file[i] = static_cast<uint8_t>(i);
    dir.write_bytes("game.sav", file);
    gba::GbaSaveMedia media;
    // The configured size of 512 decides over the file's 8192 bytes. The padded file is accepted
    // although it is larger than the chip, unlike the oversized SRAM file above, and the small
    // size brings 6 address bits.
    ASSERT_TRUE(
        load_save_file(media, {SaveType::Eeprom, 512, SaveConfigSource::GameConfig}, config));
    EXPECT_EQ(media.eeprom_size, 512u);
    EXPECT_EQ(media.eeprom_address_bits, 6u);
    const auto bytes = media.eeprom_bytes();
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes[511], static_cast<uint8_t>(511));

    // The first write-back shrinks the file and keeps the long one aside.
    media.dirty = true;
    // The return value is 1 for a file written, 0 for nothing to do and 2 for a failure. The write
    // uses the save_path that the load put into config, so the load has to come first.
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);
    EXPECT_EQ(dir.read_bytes("game.sav").size(), 512u);
    // The backup is the whole old file, padding included, so the 7680 bytes dropped from the save
    // can still be recovered.
    EXPECT_EQ(dir.read_bytes("game.sav.prev-size.bak"), file);
}

TEST(SaveFile, WriteOnlyWhenDirtyAndKeepTheFirstShrinkBackup) {
    TempDir dir;
    RunConfig config = config_in(dir);
    config.save_path = dir.file("saves/deep/game.sav");
    gba::GbaSaveMedia media;
    // Sets the size directly, without a load. That gives the 65536 byte file which the later 32768
    // byte write has to shrink.
    media.init_sram(65536);
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 0);  // not dirty
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);  // creates the directory
    // A successful write clears the flag itself; that is why the test has to set it again before
    // each further write.
    EXPECT_FALSE(media.dirty);
    EXPECT_EQ(dir.read_bytes("saves/deep/game.sav").size(), 65536u);

    // Going from 65536 to 32768 bytes is the first shrink, so the old 65536 byte file becomes the
    // backup.
    media.init_sram(32768);
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);
    EXPECT_EQ(dir.read_bytes("saves/deep/game.sav.prev-size.bak").size(), 65536u);
    // A second shrink leaves the first backup alone.
    dir.write_bytes("saves/deep/game.sav", std::vector<uint8_t>(40000, 1));
    // The 40000 byte file also shrinks to 32768, but a backup exists by now. Its size must still
    // be 65536 afterwards; 40000 would mean that the oldest and fullest copy had been overwritten.
    media.dirty = true;
    EXPECT_EQ(write_save_file({&media, &config, nullptr}), 1);
    EXPECT_EQ(dir.read_bytes("saves/deep/game.sav.prev-size.bak").size(), 65536u);
    // The temporary file must be gone after a successful write, as its content now stands under
    // the final name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("saves/deep/game.sav.tmp")));
}

// Only a regular file with exactly the bytes asked for holds them: any other
// content or size, no file, a directory or a link in its place does not.
TEST(SaveFile, FileHoldsBytesOnlyForTheSameBytesInARegularFile) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    dir.write_bytes("a.bin", bytes);
    struct Case {
        const char* what;
        std::vector<uint8_t> asked;
        const char* name;
        bool holds;
    };
    // The directory is asked for zero bytes, so no content can differ and its file type has to
    // decide. The link leads to exactly the bytes asked for, so it is refused for being a link and
    // not for what it holds.
    const Case cases[] = {
        {"the same bytes", bytes, "a.bin", true},
        {"one byte differs", {1, 2, 3, 5}, "a.bin", false},
        {"shorter", {1, 2, 3}, "a.bin", false},
        {"longer", {1, 2, 3, 4, 5}, "a.bin", false},
        {"no file", bytes, "none.bin", false},
        {"a directory", {}, "dir", false},
        {"a link to the same bytes", bytes, "link.bin", false},
    };
    std::filesystem::create_directory(dir.file("dir"));
    std::filesystem::create_symlink(dir.file("a.bin"), dir.file("link.bin"));
    for (const Case& c : cases) {
        EXPECT_EQ(file_holds_bytes(dir.file(c.name), c.asked.data(), c.asked.size()), c.holds)
            << c.what;
    }
}

TEST(SaveFile, ReadOnlyDirectoryKeepsTheMediaDirty) {
    // Permission bits do not stop root, so the write would succeed and the expected failure would
    // never come.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    RunConfig config = config_in(dir);
    std::filesystem::create_directory(dir.file("ro"));
    config.save_path = dir.file("ro/game.sav");
    // Without write permission on the directory no new file can be created in it, so the write
    // fails at its first step, opening the temporary file. The expected message therefore names
    // the temporary path and not the save path.
    chmod(dir.file("ro").c_str(), 0555);
    gba::GbaSaveMedia media;
    media.init_sram(0);
    media.dirty = true;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_save_file({&media, &config, &error}), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "could not open save file for write " +
                         temp_path_for(dir.file("ro/game.sav")) + ": Permission denied");
    // The same text goes to the caller's string and to stderr, where more may surround it, hence a
    // search instead of a comparison.
    EXPECT_NE(err.find(error), std::string::npos);
    // The flag must survive the failure, because a later write with the flag clear would return 0
    // and the unsaved data would be lost.
    EXPECT_TRUE(media.dirty);
    // Restores write permission, without which entries in the directory could not be removed or
    // added later.
    chmod(dir.file("ro").c_str(), 0755);
}

// Drives the flush policy with a script of per-frame game writes and returns
// the frames at which the file was written.
std::vector<uint64_t> flush_frames(const std::function<bool(uint64_t)>& game_writes,
                                   uint64_t frames) {
    gba::GbaSaveMedia media;
    media.init_sram(0);
    SaveFlushState state;
    std::vector<uint64_t> written;
    // Declared outside the loop because the write callback captures it by reference and records
    // the value it has at the time of the call.
    uint64_t frame = 0;
    // The callback takes the place of the real write and keeps its contract: clear the dirty flag,
    // then return 1. If the flag stayed set, the policy would see a failed write and try again.
    SaveFlushContext context{&state, &media, [&] {
                                 written.push_back(frame);
                                 media.dirty = false;
                                 return 1;
                             }};
    for (frame = 0; frame < frames; ++frame) {
        // The game's write comes before save_flush within a frame, so a write at frame 10 is seen
        // at frame 10. The count goes up along with the flag, since the flag alone cannot show a
        // new write to a save that is already dirty.
        if (game_writes(frame)) {
            media.dirty = true;
            ++media.write_count;
        }
        save_flush(context, frame);
    }
    return written;
}

TEST(SaveFlush, StableSixtyFramesOrDirtySixHundred) {
    struct Case {
        const char* what;
        std::function<bool(uint64_t)> writes;
        uint64_t frames;
        std::vector<uint64_t> expected;
    };
    // One write at 10 flushes 60 quiet frames later, at 70. Writes from 100 to 3599 never pause,
    // so the 600 frame limit applies: 700, 1300 and so on to 3100, and then 3599 + 60 = 3659 comes
    // before 3700. The bursts fall at 0, 50 up to 250, too close for a quiet stretch, so the
    // single flush is at 250 + 60 = 310.
    const Case cases[] = {
        {"one write", [](uint64_t f) { return f == 10; }, 200, {70}},
        {"never", [](uint64_t) { return false; }, 2000, {}},
        {"every frame for a minute",
         [](uint64_t f) { return f >= 100 && f < 3600; },
         4000,
         {700, 1300, 1900, 2500, 3100, 3659}},
        {"bursts closer than a second",
         [](uint64_t f) { return f % 50 == 0 && f < 300; },
         600,
         {310}},
    };
    for (const Case& c : cases) EXPECT_EQ(flush_frames(c.writes, c.frames), c.expected) << c.what;
}

TEST(SaveFlush, FailedWriteRetriesAfterAnotherStableStretch) {
    gba::GbaSaveMedia media;
    media.init_sram(0);
    // The save is dirty before the first call, so the count of quiet frames begins at frame 0.
    media.dirty = true;
    media.write_count = 1;
    SaveFlushState state;
    std::vector<uint64_t> attempts;
    uint64_t frame = 0;
    SaveFlushContext context{&state, &media, [&] {
                                 attempts.push_back(frame);
                                 return 2;  // stays dirty
                             }};
    // The first attempt at 60 fails and the next comes at 120, not at 61: a failure starts a new
    // wait of 60 frames. A third would be at 180, past the 130 frames run.
    for (frame = 0; frame < 130; ++frame) save_flush(context, frame);
    EXPECT_EQ(attempts, (std::vector<uint64_t>{60, 120}));
}

// The flush policy's record of what it did in a run: the frames it wrote the
// file and took the autosave at, and the state it ends with.
struct FlushRecord {
    std::vector<uint64_t> flushes;
    std::vector<uint64_t> autosaves;
    SaveFlushState state;
    uint64_t calls = 0;  // save_flush calls made
};

// An autosave every `interval` frames (none for 0) that records its frames.
struct RecordedAutosave {
    // The callback captures this, and state points to the object's own io and config, so the
    // object must stay where it was built: a copy or move would leave these pointing at the old
    // one. The record must outlive it too.
    explicit RecordedAutosave(const TempDir& dir, uint64_t interval, FlushRecord& record)
        : config(config_in(dir)) {
        // Puts the state paths inside the temporary directory, so files that an autosave writes
        // beside its state land there.
        config.state_dir = dir.path();
        io.save_file = [&record, this](const std::string&, std::string*) {
            // Reads the current frame through the pointer, which must be set before the first
            // autosave can come due.
            record.autosaves.push_back(*frame);
            return true;
        };
        // For an interval of 0 the due frame is 0 as well, which has always been reached, so the
        // enabled flag alone keeps such an autosave from running.
        state.enabled = interval != 0;
        state.interval_frames = interval;
        state.next_due_frame = interval;
        state.io = &io;
        state.config = &config;
    }
    RunConfig config;
    SavestateIo io;
    AutosaveState state;
    const uint64_t* frame = nullptr;
};

void expect_same_state(const SaveFlushState& a, const SaveFlushState& b, const char* what) {
    EXPECT_EQ(a.tracking, b.tracking) << what;
    EXPECT_EQ(a.last_write_frame, b.last_write_frame) << what;
    EXPECT_EQ(a.last_change_frame, b.last_change_frame) << what;
    EXPECT_EQ(a.last_write_count, b.last_write_count) << what;
}

// The note of a write stands for the whole save_flush call it replaces: it
// is taken only where that call would do no more, and then leaves the same
// state; where it is not taken nothing changes.
TEST(SaveFlush, NotedWriteIsAllTheCallWouldDo) {
    struct Case {
        const char* what;
        bool tracking, dirty, count_changed;
        uint64_t since_flush;  // frames since the last flush
        bool autosave_due;
        bool noted;
    };
    // The 600 frame limit is tested on both sides: 599 frames since the flush may still be noted,
    // 600 may not, because the call would then write the file. Each of the other refused cases
    // changes one condition of the first, so a refusal points to that condition.
    const Case cases[] = {
        {"tracked write", true, true, true, 10, false, true},
        {"tracked write, the dirty flush a frame away", true, true, true, 599, false, true},
        {"the dirty flush due", true, true, true, 600, false, false},
        {"first write since a flush (tracking starts)", false, true, true, 10, false, false},
        {"clean save", true, false, true, 10, false, false},
        {"count as last seen (the stable test)", true, true, false, 10, false, false},
        {"autosave due", true, true, true, 10, true, false},
    };
    const uint64_t frame = 1000;
    for (const Case& c : cases) {
        TempDir dir;
        FlushRecord record;
        RecordedAutosave autosave(dir, 50, record);
        autosave.frame = &frame;
        // An autosave due at this very frame counts as due; one frame later does not, and leaves
        // the note free to be taken.
        autosave.state.next_due_frame = c.autosave_due ? frame : frame + 1;
        gba::GbaSaveMedia media;
        media.init_sram(0);
        media.dirty = c.dirty;
        media.write_count = 7;
        SaveFlushState before;
        before.tracking = c.tracking;
        before.last_write_frame = frame - c.since_flush;
        // The last change is 3 frames old, far short of the 60 quiet frames, so the stable flush
        // cannot interfere in these cases.
        before.last_change_frame = frame - 3;
        before.last_write_count = c.count_changed ? 6 : 7;

        SaveFlushState noted = before;
        EXPECT_EQ(save_flush_notes_write(noted, media, &autosave.state, frame), c.noted) << c.what;
        // A refused note must leave the state untouched, because the caller then makes the full
        // save_flush call, which has to start from the same values.
        if (!c.noted) {
            expect_same_state(noted, before, c.what);
            continue;
        }
        // Runs the real call from the same starting state as the note, so the two results can be
        // compared field by field.
        SaveFlushState called = before;
        SaveFlushContext context{&called, &media,
                                 [&] {
                                     record.flushes.push_back(frame);
                                     return 1;
                                 },
                                 &autosave.state};
        save_flush(context, frame);
        expect_same_state(noted, called, c.what);
        // Equal states are not enough: the call must not have written the file or taken an
        // autosave, since a note does neither.
        EXPECT_TRUE(record.flushes.empty() && record.autosaves.empty()) << c.what;
    }
}

// A game's writes over a run, the frame loop calling save_flush after every
// slice a write ended (each write inside a frame; one may come with the
// frame's change, the frame's first call) against the slice watch's way,
// which notes a write inside a frame where that is all the call would do
// and otherwise ends the slice (the write turned the save dirty, or the note
// declines). The files and autosaves come at the same frames and the policy
// ends in the same state.
struct FrameWrites {
    bool with_change;  // a write before the frame's first call
    uint32_t inside;   // writes after it, each followed by a call
};

// Plays one script from a fresh media and policy state. With noting off, each write inside a frame
// is followed by a call; with it on, the call is made just where the note cannot replace it. Both
// ways return the same kind of record for comparison.
FlushRecord run_flush_script(const std::function<FrameWrites(uint64_t)>& script, uint64_t frames,
                             bool noting, bool writes_fail, uint64_t autosave_interval) {
    TempDir dir;
    FlushRecord record;
    RecordedAutosave autosave(dir, autosave_interval, record);
    gba::GbaSaveMedia media;
    media.init_sram(0);
    uint64_t frame = 0;
    autosave.frame = &frame;
    SaveFlushContext context{&record.state, &media,
                             [&] {
                                 // The frame is recorded before the outcome is decided, so failed
                                 // attempts also count as flushes. With writes_fail the media
                                 // never becomes clean again.
                                 record.flushes.push_back(frame);
                                 if (writes_fail) return 2;
                                 media.dirty = false;
                                 return 1;
                             },
                             autosave.state.enabled ? &autosave.state : nullptr};
    // A write that changes the save's content, as the media marks it.
    const auto game_write = [&] {
        media.dirty = true;
        ++media.write_count;
    };
    const auto call = [&] {
        ++record.calls;
        save_flush(context, frame);
    };
    for (frame = 0; frame < frames; ++frame) {
        const FrameWrites writes = script(frame);
        if (writes.with_change) game_write();
        // This call is made in every frame, with or without writes, because the policy needs it to
        // notice that a quiet stretch has lasted long enough.
        call();
        for (uint32_t k = 0; k < writes.inside; ++k) {
            // Has to be read before game_write, which sets the flag; afterwards the change from
            // clean to dirty could no longer be seen.
            const bool dirty_before = media.dirty;
            game_write();
            // The order of the conditions matters: the note changes the policy state when it is
            // taken, so it must not be tried with noting off or for a write that just turned the
            // save dirty. In those cases call() does the whole work.
            if (!noting || media.dirty != dirty_before ||
                !save_flush_notes_write(record.state, media, &autosave.state, frame))
                call();
        }
    }
    return record;
}

TEST(SaveFlush, NotedWritesFlushAtTheSameFrames) {
    struct Case {
        const char* what;
        std::function<FrameWrites(uint64_t)> script;
        uint64_t frames;
        bool writes_fail;
        uint64_t autosave_interval;
    };
    // The bursts at 5, 45 up to 365 lie 40 frames apart, less than the 60 needed, so the quiet
    // stretch starts after the last. In the third script a write comes with every third frame to
    // the end, so there is never a quiet stretch and the 600 frame limit has to do the flushing.
    const Case cases[] = {
        {"one burst",
         [](uint64_t f) {
             return FrameWrites{false, f == 10 ? 300u : 0u};
         },
         200, false, 0},
        {"bursts closer than the stable stretch",
         [](uint64_t f) {
             return FrameWrites{false, f % 40 == 5 && f < 400 ? 50u : 0u};
         },
         600, false, 0},
        {"writes every frame past the dirty flush, some with the frame's change",
         [](uint64_t f) {
             return FrameWrites{f % 3 == 0, f >= 20 && f < 1500 ? 4u : 0u};
         },
         1700, false, 0},
        {"a file that cannot be written",
         [](uint64_t f) {
             return FrameWrites{false, f < 30 || (f > 200 && f < 260) ? 2u : 0u};
         },
         400, true, 0},
        {"autosaves among the writes",
         [](uint64_t f) {
             return FrameWrites{f % 7 == 0, f < 900 && f % 5 != 0 ? 3u : 0u};
         },
         1000, false, 100},
    };
    for (const Case& c : cases) {
        const FlushRecord each =
            run_flush_script(c.script, c.frames, false, c.writes_fail, c.autosave_interval);
        const FlushRecord noted =
            run_flush_script(c.script, c.frames, true, c.writes_fail, c.autosave_interval);
        // Guards the comparisons below: two empty lists would be equal and prove nothing about the
        // flush frames.
        EXPECT_FALSE(each.flushes.empty()) << c.what;
        EXPECT_EQ(noted.flushes, each.flushes) << c.what;
        EXPECT_EQ(noted.autosaves, each.autosaves) << c.what;
        expect_same_state(noted.state, each.state, c.what);
        // Shows that notes were really taken, as otherwise both runs would be identical. The
        // single burst costs 200 frame calls and 300 write calls without noting; with it, at least
        // 201 remain, one per frame and one for the write that turned the save dirty.
        EXPECT_LT(noted.calls, each.calls) << c.what;
    }
}

}  // namespace
