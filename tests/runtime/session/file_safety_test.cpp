// The program with files that are not what they should be: every refusal is
// one line and status 1, and every file that was there before the run is
// byte for byte the same afterwards (directories keep their entries, FIFOs,
// sockets and links stay what they were).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "program_fixture.h"

namespace {

using namespace program_test;

// What the directory holds: the bytes of every regular file, the target of
// every link, the type of everything else, by relative name; an empty mod
// catalog the run opened is left out.
std::map<std::string, std::string> listing(const std::string& dir) {
    std::map<std::string, std::string> entries;
    // When this says yes, the folder and all below it are skipped, so listings from before and
    // after a run can still be equal if the run opened an empty catalog.
    const bool skip_mods = empty_mod_catalog(fs::path(dir) / "mods");
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        // Searching backwards from position 0 makes rfind a prefix test: "mods/a" is skipped,
        // "mods.txt" is kept.
        if (skip_mods && (name == "mods" || name.rfind("mods/", 0) == 0)) continue;
        // symlink_status describes the entry itself, not what a link points to. A link replaced by
        // a copy of its target would otherwise look unchanged.
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status) && fs::file_size(entry.path()) > (4u << 20)) {
            // A big file (the program's own copy): its size and the time of
            // its last write. Not its block count, which the file system may
            // still settle for a file copied a moment before.
            struct stat st {};
            ::stat(entry.path().c_str(), &st);
            // Files over 4194304 bytes come here instead of being read into memory, among them the
            // 2 GiB save of the refusal cases.
            entries[name] = "size " + std::to_string(st.st_size) + " mtime " +
                            std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec);
        } else if (fs::is_regular_file(status)) {
            entries[name] = read_text_file(entry.path().string());
        } else {
            // Only the type is kept, because opening a FIFO for reading would block while nobody
            // writes to it. A directory's content needs nothing here: the walk reaches
            // "state/keep" as an entry of its own.
            entries[name] = "type " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return entries;
}

// bind creates the socket's node in the file system, and closing the descriptor doesn't remove it,
// so the node is still there when the program runs.
void make_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class FileSafety : public Program {
protected:
    // The base goes first, so that the config is written with the hash of rom_ as the base leaves
    // it.
    void SetUp() override {
        Program::SetUp();
        dir_.write("game.toml", good_toml(sha1_of(rom_)));
    }
};

struct RefusalCase {
    const char* name;
    // Puts the obstacle in place. It is called before the first listing is taken, so whatever it
    // creates counts among the entries that must survive the run.
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;
    std::string message;  // relative names are made absolute with the run directory
};

// Each case puts something unusual at a path the program will use, runs three frames and compares
// the directory before and after. The cases share one directory, so the loop clears it between
// them.
TEST_F(FileSafety, PathsThatAreNotRegularFilesAreRefusedAndLeftAlone) {
    // Messages about the save and the config name the absolute path; paths given to the other
    // options are expected as they were typed.
    const std::string d = dir_.path() + "/";
    const std::vector<RefusalCase> cases = {
        {"dump-state at a directory",
         [](const TempDir& t) {
             // The file inside matters: a directory with content can't be removed by a plain
             // remove or rmdir, but an empty one can. This case and the next cover both, and
             // "state" and "state/keep" must both survive.
             fs::create_directory(t.file("state"));
             t.write("state/keep", "mine");
         },
         {"--dump-state", "state"},
         "Final diagnostic snapshot failed: snapshot: state is not a regular file (refusing to "
         "replace it)"},
        {"dump-state at an empty directory",
         [](const TempDir& t) { fs::create_directory(t.file("state")); },
         {"--dump-state", "state"},
         "Final diagnostic snapshot failed: snapshot: state is not a regular file (refusing to "
         "replace it)"},
        {"dump-state at a FIFO",
         [](const TempDir& t) { ASSERT_EQ(::mkfifo(t.file("state").c_str(), 0644), 0); },
         {"--dump-state", "state"},
         "Final diagnostic snapshot failed: snapshot: state is not a regular file (refusing to "
         "replace it)"},
        {"dump-state at a socket",
         [](const TempDir& t) { make_socket(t.file("state")); },
         {"--dump-state", "state"},
         "Final diagnostic snapshot failed: snapshot: state is not a regular file (refusing to "
         "replace it)"},
        {"dump-state through a link to a device node",
         [](const TempDir& t) { fs::create_symlink("/dev/null", t.file("state")); },
         {"--dump-state", "state"},
         "Final diagnostic snapshot failed: snapshot: /dev/null is not a regular file (refusing "
         "to replace it)"},
        {"save at a directory",
         [](const TempDir& t) {
             // The argument list of this case is empty, so the program meets the obstacle at its
             // default save path, game.sav in the run directory.
             fs::create_directory(t.file("game.sav"));
             t.write("game.sav/keep", "mine");
         },
         {},
         "[gbaostrel:runtime] not a regular file: " + d + "game.sav"},
        {"save at a FIFO",
         [](const TempDir& t) { ASSERT_EQ(::mkfifo(t.file("game.sav").c_str(), 0644), 0); },
         {},
         "[gbaostrel:runtime] not a regular file: " + d + "game.sav"},
        {"save through a link to a device node",
         [](const TempDir& t) { fs::create_symlink("/dev/zero", t.file("game.sav")); },
         {},
         "[gbaostrel:runtime] not a regular file: " + d + "game.sav"},
        {"save of 2 GiB",
         [](const TempDir& t) {
             t.write("game.sav", "");
             // Growing an empty file sets its length to 2^31 = 2147483648 bytes, the number in the
             // message, without writing that much data.
             fs::resize_file(t.file("game.sav"), uintmax_t{2} << 30);
         },
         {},
         "[gbaostrel:runtime] save file too large: " + d +
             "game.sav (2147483648 bytes, SRAM is 32768 bytes)"},
        {"load-state from a FIFO",
         [](const TempDir& t) { ASSERT_EQ(::mkfifo(t.file("in.state").c_str(), 0644), 0); },
         {"--load-state", "in.state"},
         "snapshot: empty/unreadable: in.state"},
        {"ROM at a FIFO",
         [](const TempDir& t) { ASSERT_EQ(::mkfifo(t.file("fifo.gba").c_str(), 0644), 0); },
         {"--rom", "fifo.gba"},
         "ROM resolution failed: not a regular file: fifo.gba"},
        {"BIOS at a directory",
         [](const TempDir& t) { fs::create_directory(t.file("bios.d")); },
         {"--bios", "bios.d"},
         "BIOS resolution failed: not a regular file: bios.d"},
        {"dump-png into a missing folder",
         [](const TempDir&) {},
         {"--dump-png", "missing/last.png"},
         "[gbaostrel:runtime] failed to write missing/last.png: cannot create "
         "missing/last.png.tmp."},
        {"dump-bmp at a directory",
         [](const TempDir& t) {
             fs::create_directory(t.file("shot.bmp"));
             t.write("shot.bmp/keep", "mine");
         },
         {"--dump-bmp", "shot.bmp"},
         "[gbaostrel:runtime] failed to write shot.bmp: shot.bmp is not a regular file "
         "(refusing to replace it)"},
        {"config at a FIFO",
         [](const TempDir& t) { ASSERT_EQ(::mkfifo(t.file("fifo.toml").c_str(), 0644), 0); },
         {"fifo.toml"},
         "could not open config " + d + "fifo.toml"},
        {"config of more than 1 MiB",
         [](const TempDir& t) { t.write("big.toml", std::string((1 << 20) + 1, '#')); },
         {"big.toml"},
         "config " + d + "big.toml is larger than 1 MiB"},
        {"config line of more than 64 KiB",
         [](const TempDir& t) {
             // The second line has 14 characters up to the opening quote, 65536 of text and the
             // closing quote, 65551 in all and so just over 65536. The whole file stays far below
             // 1 MiB, so the size limit can't be what refuses it.
             t.write("long.toml", "[game]\nshort_name = \"" + std::string(65536, 'x') + "\"\n");
         },
         {"long.toml"},
         "line 2 of config " + d + "long.toml is longer than 64 KiB"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use the same name for different kinds of entry, and mkfifo or bind would
        // fail on one left by the case before. remove_all also takes full directories, and it
        // removes a link rather than the device behind it.
        for (const std::string& name : new_files()) fs::remove_all(dir_.file(name));
        c.prepare(dir_);
        const auto before = listing(dir_.path());
        std::vector<std::string> args = {"--frames", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 1) << o.err;
        // A search, not a comparison: stderr may hold other lines, and a message may stop early,
        // as the one ending in ".tmp." does before the rest of the temporary name.
        EXPECT_TRUE(contains(o.err, c.message)) << o.err;
        const auto after = listing(dir_.path());
        // Only entries that existed before the run are checked. Files the run adds are allowed
        // here, unlike in the next test, which compares whole listings.
        for (const auto& [name, content] : before) {
            const auto it = after.find(name);
            // This has to stop the test, since the next line dereferences the iterator.
            ASSERT_NE(it, after.end()) << name << " is gone";
            EXPECT_EQ(it->second, content) << name << " changed";
        }
    }
}

TEST_F(FileSafety, OutputsAimedAtInputsAreRefused) {
    dir_.write("game.sav", std::string(32768, '\x07'));
    // The target is relative to the link's own folder. The case that saves to this link shows that
    // the check goes by the file reached and not by the spelling of its name.
    fs::create_symlink("game.gba", dir_.file("rom-link"));
    const std::string rom = dir_.file("game.gba");
    const std::string bios = dir_.file("bios.bin");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--save", "game.gba"},
         "--save game.gba is the game ROM (" + rom + "); refusing to write over it"},
        {{"--save", "rom-link"},
         "--save rom-link is the game ROM (" + rom + "); refusing to write over it"},
        {{"--save", "bios.bin"},
         "--save bios.bin is the BIOS (" + bios + "); refusing to write over it"},
        {{"--dump-state", "game.gba"},
         "--dump-state game.gba is the game ROM (" + rom + "); refusing to write over it"},
        {{"--dump-state", "bios.bin"},
         "--dump-state bios.bin is the BIOS (" + bios + "); refusing to write over it"},
        {{"--dump-state", "game.sav"},
         "--dump-state game.sav is the save file (" + dir_.path() +
             "/game.sav); refusing to write over it"},
    };
    // One listing serves all cases, with no clearing in between: each refused run must leave the
    // directory exactly as it was, with nothing added.
    const auto before = listing(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--frames", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 1);
        // The refusal must be the whole of stderr, so a second message would fail the case too.
        EXPECT_EQ(o.err, "[gbaostrel:runtime] " + c.message + "\n");
        EXPECT_EQ(before, listing(dir_.path()));
    }
}

// A save that can't be written doesn't end the run early: all 200 frames are played, and the
// failure shows in one line and in the exit status.
TEST_F(FileSafety, ReadOnlySaveIsKeptAndTheRunGoesOn) {
    const std::string old(32768, '\x07');
    dir_.write("game.sav", old);
    ::chmod(dir_.file("game.sav").c_str(), 0444);
    const Outcome o = run({"--frames", "200"});
    EXPECT_EQ(o.status, 1);
    const std::string line =
        "[gbaostrel:runtime] save not written: " + dir_.file("game.sav") + " is read-only\n";
    const size_t first = o.err.find(line);
    ASSERT_NE(first, std::string::npos) << o.err;
    // The search starts one character after the first match, so it finds only a second report.
    EXPECT_EQ(o.err.find(line, first + 1), std::string::npos) << "reported once";
    EXPECT_TRUE(contains(o.out, "bounded_run start_frame=0 end_frame=200 ")) << o.out;
    // Renaming a new file over this one would need write permission on the directory only, so the
    // file mode alone doesn't guarantee that the old bytes stay.
    EXPECT_EQ(read_text_file(dir_.file("game.sav")), old);
}

TEST_F(FileSafety, SaveThatIsALinkIsWrittenThroughToItsTarget) {
    fs::create_directory(dir_.file("saves"));
    dir_.write("saves/real.sav", std::string(32768, '\x07'));
    fs::create_symlink("saves/real.sav", dir_.file("game.sav"));
    const Outcome o = run({"--frames", "5"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Renaming a finished file onto the link's own name would have replaced the link with a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(dir_.file("game.sav")));
    const std::vector<uint8_t> sav = dir_.read_bytes("saves/real.sav");
    ASSERT_EQ(sav.size(), 32768u);
    // Byte 0 is the one the program changes; byte 1 still has the old filling. Together they show
    // that the existing save was loaded through the link and then updated, not started afresh.
    EXPECT_EQ(sav[0], 0x42);
    EXPECT_EQ(sav[1], 0x07);
    // Only the save and its lock may remain beside the target; a leftover temporary file fails
    // here.
    for (const auto& entry : fs::directory_iterator(dir_.file("saves")))
        EXPECT_TRUE(entry.path().filename() == "real.sav" ||
                    entry.path().filename() == "real.sav.lock")
            << entry.path();
}

TEST_F(FileSafety, GivenPathThatNamesNothingIsSaidBeforeTheRememberedOneIsUsed) {
    // The remembered paths, one in each file, which the run falls back on when the given names
    // lead nowhere.
    dir_.write("rom.cfg", dir_.file("game.gba") + "\n");
    dir_.write("bios.cfg", dir_.file("bios.bin") + "\n");
    const Outcome o = run({"--frames", "1", "--rom", "gone.gba", "--bios", "gone.bin"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.err,
                         "[gbaostrel:runtime] cannot open BIOS gone.bin: No such file or "
                         "directory\n"))
        << o.err;
    EXPECT_TRUE(contains(o.err,
                         "[gbaostrel:runtime] cannot open ROM gone.gba: No such file or "
                         "directory\n"))
        << o.err;
    // The hash proves which ROM ran after the fallback.
    EXPECT_TRUE(contains(o.out, "rom_loaded sha1=" + sha1_of(rom_))) << o.out;
}

// Starts the program without waiting for it.
pid_t spawn(const std::string& exe, const std::string& dir, std::vector<std::string> args) {
    // args is taken by value, so the strings belong to this call. The pointers below stay valid
    // because nothing is added to args once they are collected.
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. Callers must check for a
    // positive result before using it: kill with pid -1 would signal every process it may reach.
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Also reaps the child. The result is its exit code, or -1 if a signal ended it.
int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True while some process holds the lock of the save.
bool save_locked(const std::string& lock_path) {
    // Without O_CREAT the probe never makes the lock file itself; a missing file counts as not
    // locked.
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes a held lock fail at once instead of waiting. If the lock was free, the probe
    // holds it until the close below, so the descriptor mustn't be kept open.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

TEST_F(FileSafety, SecondCopyOnOneSaveRefusesToStart) {
    // So many frames keep the first copy running while the second one is tried.
    const pid_t first = spawn(exe_, dir_.path(), {"--frames", "20000"});
    ASSERT_GT(first, 0);
    const std::string lock = dir_.file("game.sav.lock");
    // Polls for up to 500 times 10 ms, about five seconds, because spawn returns before the
    // program has taken its lock.
    for (int i = 0; i < 500 && !save_locked(lock); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(save_locked(lock)) << "the first copy holds the save";

    const Outcome second = run({"--frames", "3"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(contains(second.err, "\n[gbaostrel:runtime] save " + dir_.file("game.sav") +
                                         " is in use by another copy of the program\n"))
        << second.err;

    EXPECT_EQ(wait_status(first), 0);
    const std::vector<uint8_t> sav = dir_.read_bytes("game.sav");
    ASSERT_EQ(sav.size(), 32768u) << "the first copy's save is complete";
    EXPECT_EQ(sav[0], 0x42);
}

// A whole savestate: the header, then records that end exactly at the end.
bool whole_state(const std::vector<uint8_t>& b) {
    // The length is checked first, so the magic and the record count at offset 48 are read inside
    // the buffer.
    if (b.size() < 52 || std::memcmp(b.data(), "GBAS", 4) != 0) return false;
    auto u32 = [&b](size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    size_t at = 52;
    for (uint32_t i = 0, n = u32(48); i < n; ++i) {
        if (at + 8 > b.size()) return false;
        // Each record has an 8-byte head with its payload length at offset 4. A single record of
        // 16 bytes gives 52 + 8 + 16 = 76, which must be the file size. The sum is made in size_t,
        // so on a 64-bit host a huge length can't wrap around.
        at += 8 + size_t{u32(at + 4)};
    }
    return at == b.size();
}

// Runs are killed at random moments, and afterwards both output files must be complete. The save
// must be exactly the old or the new content; the state only has to be well formed, since it
// carries over from round to round.
TEST_F(FileSafety, KilledRunsLeaveTheOldOrTheNewFileWhole) {
    const std::vector<uint8_t> old_save(32768, 0x07);
    const std::vector<std::string> args = {"--frames", "40", "--dump-state", "final.state"};
    // A first run makes the state and tells how long a run takes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(args).status, 0);
    const auto run_time = std::chrono::steady_clock::now() - start;
    const std::vector<uint8_t> old_state = dir_.read_bytes("final.state");
    ASSERT_TRUE(whole_state(old_state));

    std::mt19937 random(18);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(run_time).count();
    // The delay reaches a quarter beyond the measured time: for a run of 400 ms it lies between 0
    // and 500 ms. Kills can thus fall at startup, during the final writes or after the end.
    std::uniform_int_distribution<long> delay(0, span + span / 4);
    for (int i = 0; i < 120; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        // Each round starts from the old save again, otherwise a finished round would leave the
        // new one and the comparison would lose its meaning.
        dir_.write_bytes("game.sav", old_save);
        const pid_t pid = spawn(exe_, dir_.path(), args);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(pid, SIGKILL);
        // The files are read only once the process is gone. The result is ignored, because a run
        // that finished before the kill is as good as a killed one.
        wait_status(pid);

        const std::vector<uint8_t> sav = dir_.read_bytes("game.sav");
        ASSERT_EQ(sav.size(), 32768u);
        std::vector<uint8_t> new_save = old_save;
        new_save[0] = 0x42;
        EXPECT_TRUE(sav == old_save || sav == new_save);
        const std::vector<uint8_t> state = dir_.read_bytes("final.state");
        EXPECT_TRUE(whole_state(state)) << state.size() << " bytes";
        // A killed run may leave its temporary file behind. That is allowed, but it is cleared so
        // that such files don't pile up over 120 rounds.
        for (const std::string& name : new_files()) {
            if (name.find(".tmp.") != std::string::npos) fs::remove(dir_.file(name));
        }
    }
}

}  // namespace
