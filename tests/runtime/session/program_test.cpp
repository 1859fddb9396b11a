// End-to-end runs of the program on small cartridges of their own: each case
// is a command line, a game.toml and an environment, with the exit status and
// the lines it must print. The program is the build without translated code
// (every pc goes through the interpreter bridge), since the translated code
// of the real program belongs to the demo cartridge. Every run happens in a
// fresh temporary directory, with a copy of the executable there, so the
// remembered-path files land in that directory too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using namespace program_test;

// A loopback port held by a listening socket for the test's duration.
struct TakenPort {
    TakenPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

TEST_F(Program, InformationalOptionsAndRefusalsWriteNothing) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    const TakenPort taken;
    const std::string bind_failure =
        "tcp_debug_server: bind 127.0.0.1:" + std::to_string(taken.port) + " failed\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* out;  // exact stdout, or null
        const char* err;  // part of stderr
        // Refused after the machine was assembled: the miss log has written
        // its (empty) proposal and coverage files, and nothing else exists.
        bool reports = false;
    };
    const Case cases[] = {
        {{"--version"}, {}, 0, "TarvoloOstrel v0.1.9\n", ""},
        {{"--version", "--help"}, {}, 0, "TarvoloOstrel v0.1.9\n", ""},
        {{"--help", "--version"},
         {},
         0,
         "TarvoloOstrel [--bios <path>] [--rom <path>] [game.toml]\n",
         ""},
        {{"-h"}, {}, 0, "TarvoloOstrel [--bios <path>] [--rom <path>] [game.toml]\n", ""},
        {{"-v"}, {}, 1, "", "[gbaostrel:runtime] unknown argument -v\n"},
        {{"--helpme"}, {}, 1, "", "[gbaostrel:runtime] unknown argument --helpme\n"},
        {{"--volume", "200"},
         {},
         1,
         "",
         "[gbaostrel:runtime] invalid --volume value (expected 0..100)\n"},
        {{"--frames"}, {}, 1, "", "[gbaostrel:runtime] missing value for --frames\n"},
        {{"--netplay-peer", "1.2.3.4"}, {}, 1, "", "netplay: "},
        {{"--frames", "1", "--bios", "none.bin"},
         {},
         1,
         "",
         "[gbaostrel:runtime] BIOS resolution failed: "},
        {{"--frames", "1", "--rom-sha1", "0123"},
         {},
         1,
         "",
         "[gbaostrel:runtime] ROM SHA-1 mismatch: got "},
        {{"--frames", "1", "--rom-sha1", ""},
         {},
         1,
         "",
         "[gbaostrel:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML must "
         "set [rom].sha1)\n"},
        {{"--window"},
         {"SDL_VIDEODRIVER=no-such-driver"},
         1,
         nullptr,
         "host_window: SDL_InitSubSystem(VIDEO) failed: ",
         true},
        {{"--frames", "1"},
         {"GBAOSTREL_FORCE_INTERP=1", "GBAOSTREL_STRICT_STATIC=1"},
         1,
         nullptr,
         "force_interp=REJECTED strict static mode requires the generated native backend\n"},
        {{"--frames", "1"}, {"GBAOSTREL_SAVE_TYPE=bogus"}, 1, nullptr, "[gbaostrel:runtime] "},
        {{"--frames", "1", "--bios-sha1", "0123"},
         {},
         1,
         "",
         "[gbaostrel:runtime] BIOS SHA-1 mismatch: got "},
        // The debug server cannot listen on a port another socket holds: the
        // stepped session ends at once.
        {{"--tcp", std::to_string(taken.port)}, {}, 1, nullptr, bind_failure.c_str(), true},
        {{"--frames", "1", "--load-state", "none.state"},
         {},
         1,
         nullptr,
         "[gbaostrel:runtime] --load-state \"none.state\" failed: ",
         true},
    };
    const std::vector<std::string> reports = {"ostrel_coverage_SAVETEST.json",
                                              "ostrel_master_misses_SAVETEST.toml.frag"};
    for (const Case& c : cases) {
        const Outcome o = run(c.args, c.env);
        const std::string what = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(o.status, c.status) << what << "\n" << o.err;
        if (c.out) {
            EXPECT_EQ(o.out, c.out) << what;
        }
        EXPECT_TRUE(contains(o.err, c.err)) << what << ": " << o.err;
        std::vector<std::string> left = new_files();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.reports ? reports : std::vector<std::string>{}) << what;
        for (const std::string& name : left) fs::remove(dir_.file(name));
    }
}

TEST_F(Program, UnreadableOrInvalidGameConfigStopsBeforeTheImages) {
    fs::create_directory(dir_.file("game.toml"));
    Outcome o = run({"--frames", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "[gbaostrel:runtime] could not open config " + dir_.file("game.toml") + "\n");
    fs::remove(dir_.file("game.toml"));

    dir_.write("game.toml", good_toml(sha1_of(rom_)) + "[video]\ninternal_resolution = 0\n");
    o = run({"--frames", "1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "[gbaostrel:runtime] video.internal_resolution must be from 1 through 16\n");
    EXPECT_EQ(new_files(), std::vector<std::string>{});
}

TEST_F(Program, BoundedHeadlessRunWritesDumpsSaveAndReports) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    fs::create_directory(dir_.file("frames"));
    const Outcome o =
        run({"--frames", "100", "--dump-png", "last.png", "--dump-bmp", "last.bmp"},
            {"GBAOSTREL_FRAMEDUMP_DIR=" + dir_.file("frames"), "GBAOSTREL_FRAMEDUMP_START=2",
             "GBAOSTREL_FRAMEDUMP_COUNT=3", "GBAOSTREL_IWRAM_DUMP=" + dir_.file("iwram.bin")});
    EXPECT_EQ(o.status, 0) << o.err;
    // The frame dump count ends the run after the third dump.
    for (const char* name : {"f_000002.png", "f_000003.png", "f_000004.png"})
        EXPECT_TRUE(fs::exists(dir_.file("frames/") + name)) << name;
    EXPECT_FALSE(fs::exists(dir_.file("frames/f_000005.png")));
    EXPECT_EQ(fs::file_size(dir_.file("last.png")), 115433u);
    EXPECT_EQ(fs::file_size(dir_.file("last.bmp")), 115254u);
    EXPECT_EQ(fs::file_size(dir_.file("iwram.bin")), 32768u);
    EXPECT_TRUE(
        contains(o.out, "iwram_dump_saved path=\"" + dir_.file("iwram.bin") + "\" bytes=32768\n"));
    // Frame 4's picture is complete at its VBlank; the halted slice that
    // took the third dump runs out its frame of cycles into frame 5.
    EXPECT_TRUE(contains(o.out, "bounded_run start_frame=0 end_frame=5 ")) << o.out;
    EXPECT_TRUE(contains(o.out, "\nfinal_pc=0x080000d8 "));
    EXPECT_TRUE(contains(o.out, "pal_nonzero=0/1024 vram_nonzero=0/98304 oam_nonzero=0/1024\n"));
    // The game wrote SRAM in the first frame; the run ended before it settled,
    // so the shutdown wrote it.
    const std::vector<uint8_t> sav = dir_.read_bytes("game.sav");
    ASSERT_EQ(sav.size(), 32768u);
    EXPECT_EQ(sav[0], 0x42);
    EXPECT_EQ(sav[1], 0xFF);
    EXPECT_TRUE(
        contains(o.out, "save_flushed path=\"" + dir_.file("game.sav") + "\" size=32768\n"));
    EXPECT_TRUE(fs::exists(dir_.file("rom.cfg")));
    EXPECT_TRUE(fs::exists(dir_.file("bios.cfg")));
}

TEST_F(Program, SaveIsFlushedOnceItHasBeenStableForSixtyFrames) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    const Outcome o = run({"--frames", "120", "--save", "saves/slot.sav"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string line = "save_flushed path=\"saves/slot.sav\" size=32768\n";
    const size_t first = o.out.find(line);
    ASSERT_NE(first, std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(line, first + 1), std::string::npos);  // once, during the run
    EXPECT_LT(first, o.out.find("bounded_run"));
    EXPECT_EQ(dir_.read_bytes("saves/slot.sav")[0], 0x42);

    // The next start loads it back.
    const Outcome again = run({"--frames", "1", "--save", "saves/slot.sav"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(contains(again.out, "save_loaded path=\"saves/slot.sav\" size=32768/32768\n"));
}

// The remembered image paths are written once: the next run with the same
// images leaves both files as they are, inode and bytes (a replacement is a
// new file renamed over the old one).
TEST_F(Program, ARunLeavesTheRememberedPathsThatHoldItsImages) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    const std::vector<std::string> args = {"--frames", "120", "--save", "saves/slot.sav"};
    ASSERT_EQ(run(args).status, 0);
    const auto inode = [this](const char* name) {
        struct stat st {};
        return ::stat(dir_.file(name).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const char* const files[] = {"rom.cfg", "bios.cfg"};
    std::vector<ino_t> before;
    for (const char* name : files) before.push_back(inode(name));
    const std::vector<uint8_t> rom_cfg = dir_.read_bytes("rom.cfg");

    const Outcome again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    for (size_t i = 0; i < std::size(files); ++i) {
        EXPECT_NE(before[i], ino_t{0}) << files[i];
        EXPECT_EQ(inode(files[i]), before[i]) << files[i];
    }
    EXPECT_EQ(dir_.read_bytes("rom.cfg"), rom_cfg);
}

TEST_F(Program, UnwritableSaveTurnsTheStatusIntoOne) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    dir_.write("blocker", "a file where the save directory should be");
    const Outcome o = run({"--frames", "5", "--save", "blocker/game.sav"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "[gbaostrel:runtime] could not create save directory blocker: "))
        << o.err;
    EXPECT_TRUE(contains(o.out, "\nfinal_pc="));
}

TEST_F(Program, CartridgeSizeIsCheckedBeforeItsDigest) {
    dir_.write("game.toml", good_toml("00"));
    dir_.write_bytes("small.gba", std::vector<uint8_t>(191, 0));
    dir_.write_bytes("least.gba", std::vector<uint8_t>(192, 0));
    Outcome o = run({"--frames", "1", "--rom", "small.gba"});
    EXPECT_EQ(o.status, 1);
    // "00" is no cartridge digest, so the mod catalog stays closed.
    EXPECT_EQ(o.err,
              "[gbaostrel:runtime] mods unavailable: invalid GBA mod target identity\n"
              "[gbaostrel:runtime] invalid ROM size: 191 bytes\n");
    o = run({"--frames", "1", "--rom", "least.gba", "--rom-sha1", "ABC"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "ROM SHA-1 mismatch: got ")) << o.err;
    EXPECT_TRUE(contains(o.err, " expected abc (least.gba)\n")) << o.err;
    // The expected digest is compared without regard to case.
    std::string upper = sha1_of(rom_);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    o = run({"--frames", "1", "--rom-sha1", upper});
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(Program, FinalSavestateLoadsBackAndAFailedOneTurnsTheStatusIntoOne) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    Outcome o = run({"--frames", "30", "--dump-state", "final.state"});
    EXPECT_EQ(o.status, 0) << o.err;
    o = run({"--frames", "5", "--load-state", "final.state"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.out, "savestate_loaded path=\"final.state\" pc=0x080000d8 frame=30\n"))
        << o.out;
    EXPECT_TRUE(contains(o.out, "bounded_run start_frame=30 end_frame=35 ")) << o.out;
    EXPECT_FALSE(contains(o.out, "bios_boot="));

    // A state of another cartridge is refused before anything changes.
    std::vector<uint8_t> other = rom_;
    other[0xC4] = 0x43;  // mov r1, #0x43
    dir_.write_bytes("other.gba", other);
    o = run({"--frames", "5", "--rom", "other.gba", "--rom-sha1", sha1_of(other), "--load-state",
             "final.state"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(
        contains(o.err, "[gbaostrel:runtime] --load-state \"final.state\" failed: snapshot: "))
        << o.err;

    dir_.write("blocker", "a file where the state directory should be");
    o = run({"--frames", "2", "--dump-state", "blocker/final.state"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "Final diagnostic snapshot failed: ")) << o.err;
    EXPECT_TRUE(contains(o.out, "\nfinal_pc="));
}

// --frames ends the run at exactly that many frames, whether the CPU
// halts, spins in the bridge from the first instruction on, or spins in
// interrupt handlers that never return; with the per-frame work done in
// place. When the frame loop does the per-frame work itself, a handler that
// never returns is ended after a few frames, so such a run ends too.
TEST_F(Program, FramesBoundTheRunExactly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        const char* frames;
        std::vector<std::string> env;
        bool exact = true;
    };
    const std::vector<std::string> loop_work = {"GBAOSTREL_PRESENT_IN_PLACE=0"};
    const Case cases[] = {{"halting", sram_cartridge(), "1", {}},
                          {"halting", sram_cartridge(), "7", {}},
                          {"spinning", spinning_cartridge(), "1", {}},
                          {"spinning", spinning_cartridge(), "7", {}},
                          {"broken vector", broken_vector_cartridge(), "1", {}},
                          {"broken vector", broken_vector_cartridge(), "7", {}},
                          {"broken vector", broken_vector_cartridge(), "7", loop_work, false}};
    for (const Case& c : cases) {
        dir_.write_bytes("game.gba", c.rom);
        dir_.write("game.toml", good_toml(sha1_of(c.rom)));
        const Outcome o = run({"--frames", c.frames}, c.env);
        EXPECT_EQ(o.status, 0) << c.name << " " << c.frames << ": " << o.err;
        const std::string bounded = "bounded_run start_frame=0 end_frame=";
        if (c.exact) {
            EXPECT_TRUE(contains(o.out, bounded + c.frames + " "))
                << c.name << " " << c.frames << ": " << o.out;
            continue;
        }
        const size_t at = o.out.find(bounded);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << o.out;
        EXPECT_GE(std::stoi(o.out.substr(at + bounded.size())), std::stoi(c.frames)) << o.out;
    }
}

// Forced interpretation takes many steps per frame-loop pass unless the loop
// counts its passes (--steps), where each pass is one step: both forms end
// the run on the same instruction with the same step count, cycles and save,
// on a cartridge that halts, one that spins and one whose handlers never
// return (with the per-frame work in place and in the loop).
TEST_F(Program, ForcedStepsPerPassChangeNothing) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        std::vector<std::string> env;
    };
    const std::string forced = "GBAOSTREL_FORCE_INTERP=1";
    const Case cases[] = {{"halting", sram_cartridge(), {forced}},
                          {"spinning", spinning_cartridge(), {forced}},
                          {"broken vector", broken_vector_cartridge(), {forced}},
                          {"broken vector, loop work",
                           broken_vector_cartridge(),
                           {forced, "GBAOSTREL_PRESENT_IN_PLACE=0"}}};
    const auto final_line = [](const std::string& out) {
        const size_t at = out.find("\nfinal_pc=");
        return at == std::string::npos ? std::string()
                                       : out.substr(at, out.find('\n', at + 1) - at);
    };
    for (const Case& c : cases) {
        dir_.write_bytes("game.gba", c.rom);
        dir_.write("game.toml", good_toml(sha1_of(c.rom)));
        const Outcome many = run({"--frames", "5"}, c.env);
        const std::vector<uint8_t> many_save = dir_.read_bytes("game.sav");
        const Outcome one = run({"--frames", "5", "--steps", "1000000000"}, c.env);
        const std::vector<uint8_t> one_save = dir_.read_bytes("game.sav");
        EXPECT_EQ(many.status, 0) << c.name << ": " << many.err;
        EXPECT_EQ(one.status, 0) << c.name << ": " << one.err;
        EXPECT_TRUE(contains(many.out, "bounded_run start_frame=0 end_frame=")) << c.name;
        EXPECT_NE(final_line(many.out), "") << c.name << ": " << many.out;
        EXPECT_EQ(final_line(many.out), final_line(one.out)) << c.name;
        EXPECT_EQ(many_save, one_save) << c.name;
    }
}

TEST_F(Program, StepsLimitTheSlices) {
    dir_.write("game.toml", good_toml(sha1_of(rom_)));
    Outcome o = run({"--steps", "0"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.out, " steps=0 "));
    EXPECT_FALSE(contains(o.out, "bounded_run"));
    o = run({"--steps", "5"});
    EXPECT_TRUE(contains(o.out, " steps=5 "));
}

}  // namespace
