// Netplay matches of the program itself: two processes on 127.0.0.1, seats
// 0 and 1, each with its own save and paired checkpoint path, under an X
// server of the test's own (skipped when there is none) and SDL's dummy
// audio; and the refusals a launch meets before anything is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "../../runtime/session/program_runner.h"
#include "../../runtime/session/temp_dir.h"
#include "digest/digest.h"
#include "match_peer_args.h"
#include "x_server.h"

namespace {

namespace fs = std::filesystem;

// The build tree supplies the program, its game.toml and the test BIOS.
const std::string kBuild = GBAOSTREL_BUILD_DIR;

struct Peer {
    std::string dir;
    ProgramOutcome outcome;
};

// Runs two copies of the program against each other and keeps their outcomes in peers_. A test
// calls run_pair first and expect_agreed_pair after it, since the latter reads those outcomes and
// the paired files the run left in dir_.
class MatchProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running. The two directories must exist
        // before a launch, as the save and checkpoint paths lie inside them.
        if (!fs::exists(kBuild + "/game.toml")) GTEST_SKIP() << "no game.toml";
        for (const char* name : {"a", "b"}) fs::create_directories(dir_.file(name));
    }

    std::vector<std::string> peer_args(int seat, int port_base, std::vector<std::string> more) {
        return match_peer_args(dir_, kBuild, seat, port_base, more);
    }

    // Both peers at once; `more[i]` are seat i's extra arguments.
    void run_pair(std::vector<std::string> more0, std::vector<std::string> more1,
                  std::vector<std::string> env = {}) {
        const std::string& display = XServer::display();
        if (display.empty()) GTEST_SKIP() << "no X server";
        env.push_back("DISPLAY=" + display);
        env.push_back("SDL_AUDIODRIVER=dummy");
        // The process id spreads test programs running at the same time, and each run moves on by
        // 2 because a match takes base and base + 1. With process id 1000 the first run gets 41000
        // + 7002 = 48002 and 48003, the second 48004 and 48005.
        const int base = 41000 + static_cast<int>((getpid() * 7 + ++runs_ * 2) % 20000);
        const auto a0 = peer_args(0, base, more0), a1 = peer_args(1, base, more1);
        // run_program returns the finished outcome, so seat 0 needs a thread of its own for both
        // seats to be up together. The thread refers to a0 and env, and writes peers_[0], so it
        // must be joined before this function returns.
        std::thread first(
            [&] { peers_[0].outcome = run_program(program(), a0, env, dir_.file("a")); });
        // Gives seat 0 a head start to bind its port before seat 1 tries to join it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peers_[1].outcome = run_program(program(), a1, env, dir_.file("b"));
        first.join();
    }

    static std::string program() { return kBuild + "/gbaostrel"; }
    std::string pair(int seat) const { return dir_.file(seat == 0 ? "a" : "b") + "/pair.paired"; }

    void expect_agreed_pair() {
        for (int seat = 0; seat < 2; ++seat) {
            const ProgramOutcome& o = peers_[seat].outcome;
            // On failure only the last 2000 characters of the error output are shown.
            EXPECT_EQ(o.status, 0) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
            EXPECT_NE(o.out.find("netplay agreed tick="), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("netplay replay="), std::string::npos);
            EXPECT_NE(o.out.find("netplay saved pair=" + pair(seat)), std::string::npos);
        }
        const std::string a = read_text_file(pair(0)), b = read_text_file(pair(1));
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b) << "the paired files are byte-identical";
    }

    // The count after "netplay replay=", which is 15 characters long; stoull stops at the first
    // character that is not a digit. Output without that text counts as 0.
    static uint64_t replays(const std::string& out) {
        const size_t at = out.find("netplay replay=");
        return at == std::string::npos ? 0 : std::stoull(out.substr(at + 15));
    }

    TempDir dir_;
    Peer peers_[2];
    int runs_ = 0;
};

TEST_F(MatchProgram, RollbackAgreesAndResumes) {
    run_pair({"--frames", "600"}, {"--frames", "600"});
    expect_agreed_pair();
    // Without the paired files of the first match the copies below would throw.
    if (HasFailure()) return;
    // The second match writes its checkpoint to the same pair.paired path, so it resumes from a
    // copy.
    fs::copy_file(pair(0), dir_.file("a/resume.paired"));
    fs::copy_file(pair(1), dir_.file("b/resume.paired"));
    run_pair({"--frames", "300", "--netplay-resume", dir_.file("a/resume.paired")},
             {"--frames", "300", "--netplay-resume", dir_.file("b/resume.paired")});
    expect_agreed_pair();

    // A file of a match with other ports is of another identity.
    ProgramOutcome other = run_program(
        program(),
        peer_args(0, 40000,
                  {"--netplay-ports", "1,0", "--netplay-resume", dir_.file("a/resume.paired")}),
        {"SDL_AUDIODRIVER=dummy"}, dir_.file("a"));
    // Only seat 0 was started, so the refusal comes without a peer. Its port, 40000, lies below
    // the range run_pair draws from.
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("[gbaostrel:netplay] cannot resume paired session: program "
                             "identity mismatch"),
              std::string::npos)
        << other.err;
}

TEST_F(MatchProgram, DelaySync) {
    run_pair({"--frames", "600", "--netplay-delay-sync"},
             {"--frames", "600", "--netplay-delay-sync"});
    expect_agreed_pair();
}

TEST_F(MatchProgram, LossyLinkReplays) {
    // Both seats run with the same two settings. Each must report at least one replay and still
    // end with the same paired file as the other.
    run_pair({"--frames", "600"}, {"--frames", "600"},
             {"QNET_SIM_LOSS_PCT=10", "GBA_RB_FORCE_MISPREDICT=7"});
    expect_agreed_pair();
    EXPECT_GT(replays(peers_[0].outcome.out), 0u);
    EXPECT_GT(replays(peers_[1].outcome.out), 0u);
}

// Refusals before the window opens: status 1, the text, no paired file.
TEST_F(MatchProgram, RefusedLaunchesWriteNothing) {
    const std::string toml = read_text_file(kBuild + "/game.toml");
    const std::string bios = read_text_file(kBuild + "/testroms/bios/ostrel_bios.bin");
    std::string other_bios = bios;
    // Changes one byte and keeps the length. The digest is then taken from the changed file, so
    // the file and the --bios-sha1 passed with it agree, and the refusal has to come from the
    // netplay check.
    other_bios[100] ^= 0x5A;
    dir_.write("other_bios.bin", other_bios);
    const std::string other_sha1 = sha1_hex(sha1_digest(other_bios.data(), other_bios.size()));
    struct Case {
        const char* what;
        // Runs just before the launch; it may write files and edit the arguments in place.
        std::function<void(std::vector<std::string>&)> prepare;
        const char* text;
    };
    const std::string save = dir_.file("a/own.sav");
    // The saves step around the accepted lengths: 0 bytes, and 131073, one more than 128 KiB. The
    // 8192-byte save gets past the length check but not the 512-byte cartridge.
    const Case cases[] = {
        {"checkpoint through a link to the save",
         [&](std::vector<std::string>& args) {
             dir_.write("a/own.sav", std::string(65536, '\x11'));
             fs::create_symlink(save, dir_.file("a/link.paired"));
             // Index 7 is the value that follows --netplay-checkpoint.
             args[7] = dir_.file("a/link.paired");
         },
         "paired checkpoint must not replace a cartridge save, ROM or BIOS"},
        {"empty save", [&](std::vector<std::string>&) { dir_.write("a/own.sav", ""); },
         "invalid player save length"},
        {"save too long",
         [&](std::vector<std::string>&) { dir_.write("a/own.sav", std::string(131073, 'x')); },
         "invalid player save length"},
        {"8 KiB save on a 512-byte EEPROM",
         [&](std::vector<std::string>& args) {
             dir_.write("a/own.sav", std::string(8192, 'e'));
             dir_.write("eeprom.toml", toml + "\n[save]\ntype = \"eeprom\"\nsize = 512\n");
             // The last argument is the game.toml, so replacing it swaps the cartridge's
             // configuration.
             args.back() = dir_.file("eeprom.toml");
         },
         "player save does not fit the cartridge"},
        {"another BIOS",
         [&](std::vector<std::string>& args) {
             // Inserted before the last argument, because the game.toml has to stay at the end.
             args.insert(args.end() - 1,
                         {"--bios", dir_.file("other_bios.bin"), "--bios-sha1", other_sha1});
         },
         "netplay requires this build's original ROM and retail BIOS"},
    };
    for (const Case& c : cases) {
        // The cases share one directory, so a save or link left by the previous case would change
        // the next one. Removing a file that is not there is no error.
        fs::remove(save);
        fs::remove(dir_.file("a/link.paired"));
        std::vector<std::string> args = peer_args(0, 40100, {"--frames", "60"});
        // The first case overwrites args[7] by position; this stops the test if the order of the
        // arguments changes.
        ASSERT_EQ(args[6], "--netplay-checkpoint");
        c.prepare(args);
        // DISPLAY is empty, so these launches need no X server and the test also runs where the
        // matches are skipped.
        const ProgramOutcome o =
            run_program(program(), args, {"SDL_AUDIODRIVER=dummy", "DISPLAY="}, dir_.file("a"));
        EXPECT_EQ(o.status, 1) << c.what;
        EXPECT_NE(o.err.find(std::string("[gbaostrel:netplay] ") + c.text), std::string::npos)
            << c.what << ": " << o.err;
        EXPECT_FALSE(fs::exists(pair(0))) << c.what;
    }
}

}  // namespace
