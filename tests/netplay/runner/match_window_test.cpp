// The netplay window as the user meets it, on an X server of the test's own
// (skipped when there is none): the title read back from the server, and
// the window closed the way a window manager closes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../runtime/session/program_runner.h"
#include "../../runtime/session/temp_dir.h"
#include "match_peer_args.h"
#include "x_server.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = GBAOSTREL_BUILD_DIR;
const std::string kProgram = kBuild + "/gbaostrel";

// True once `pid` has exited (it is left for finish_program to collect).
bool exited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The title read back from the X server: the boot title, " - ", then the
// match status. Closing the window once plans the save and leave; closing
// it again (the peer frozen, so no checkpoint can be agreed in between)
// leaves at once with status 0 and no paired file.
TEST(MatchWindow, TitleAndTwoCloses) {
    if (!fs::exists(kBuild + "/game.toml")) GTEST_SKIP() << "no game.toml";
    const std::string& display = XServer::display();
    if (display.empty()) GTEST_SKIP() << "no X server";
    XWindowProbe x(display);
    if (!x.connected()) GTEST_SKIP() << "cannot reach the X server";
    TempDir dir;
    for (const char* name : {"a", "b"}) fs::create_directories(dir.file(name));
    const std::vector<std::string> env = {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"};
    const int base = 43000 + static_cast<int>((getpid() * 7) % 20000);
    StartedProgram seats[2];
    // Whatever happens, no process of this test outlives it.
    struct Reaper {
        StartedProgram* seats;
        ~Reaper() {
            for (int i = 0; i < 2; ++i)
                if (seats[i].pid > 0 && !exited(seats[i].pid)) {
                    kill(seats[i].pid, SIGKILL);
                    finish_program(seats[i]);
                }
        }
    } reaper{seats};
    constexpr int kLimitMs = 60000;  // waits end as soon as the title shows up
    const std::string playing = " - Link cable - Player 1 - Shift+F1 save and leave";

    seats[0] = start_program(kProgram, match_peer_args(dir, kBuild, 0, base), env, dir.file("a"));
    ASSERT_GT(seats[0].pid, 0);
    Window w0 = 0;
    ASSERT_TRUE(XWindowProbe::wait_for(
        [&] {
            w0 = x.window_of(seats[0].pid);
            return ends_with(x.title(w0), " - Connecting");
        },
        kLimitMs))
        << x.title(w0);
    const std::string connecting = x.title(w0);
    const std::string boot_title = connecting.substr(0, connecting.size() - 13);
    EXPECT_FALSE(boot_title.empty());

    seats[1] = start_program(kProgram, match_peer_args(dir, kBuild, 1, base), env, dir.file("b"));
    ASSERT_GT(seats[1].pid, 0);
    ASSERT_TRUE(
        XWindowProbe::wait_for([&] { return x.title(w0) == boot_title + playing; }, kLimitMs))
        << x.title(w0);
    Window w1 = 0;
    EXPECT_TRUE(XWindowProbe::wait_for(
        [&] {
            w1 = x.window_of(seats[1].pid);
            return x.title(w1) == boot_title + " - Link cable - Player 2 - Shift+F1 save and leave";
        },
        kLimitMs))
        << x.title(w1);

    ASSERT_EQ(kill(seats[1].pid, SIGSTOP), 0);
    x.request_close(w0);
    const std::string saving = boot_title + " - Saving and leaving - close again to discard";
    XWindowProbe::wait_for([&] { return exited(seats[0].pid) || x.title(w0) == saving; }, kLimitMs);
    ASSERT_FALSE(exited(seats[0].pid)) << "one close only plans the save and leave";
    EXPECT_EQ(x.title(w0), saving);
    x.request_close(w0);
    ASSERT_TRUE(XWindowProbe::wait_for([&] { return exited(seats[0].pid); }, kLimitMs));
    const ProgramOutcome first = finish_program(seats[0]);
    seats[0].pid = -1;
    EXPECT_EQ(first.status, 0) << first.err.substr(first.err.size() > 2000 ? first.err.size() - 2000
                                                                           : 0);
    EXPECT_EQ(first.out.find("netplay saved pair="), std::string::npos) << first.out;
    EXPECT_FALSE(fs::exists(dir.file("a/pair.paired")));
    kill(seats[1].pid, SIGKILL);
}

}  // namespace
