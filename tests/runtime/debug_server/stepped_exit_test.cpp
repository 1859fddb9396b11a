// The stepped mode's own shutdown, in process on the picture cartridge: after
// the client's quit and the save write it writes the session diagnostics
// with the reason "exit", as the other modes do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../session/temp_dir.h"
#include "digest/digest.h"
#include "runtime/session/session_state.h"
#include "tcp_client.h"

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The hash is taken from the file itself, so the configuration written below matches whatever
// images the build tree holds.
std::string sha1_of_file(const std::string& path) {
    const std::string bytes = read_bytes(path);
    return sha1_hex(sha1_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The 9 is the length of {"lap":3} and must change with the text. The context goes back to append
// untouched.
void game_value(gbaostrel::DebugAppend append, void* context) { append(context, "{\"lap\":3}", 9); }

// Connects (retrying while the server starts), sends the lines and reads
// until the server closes the connection.
bool converse(int port, const std::string& lines) {
    // 500 tries with 10 ms between them give the server about five seconds to start listening.
    for (int i = 0; i < 500; ++i) {
        // A new socket is made for each try, because the state of a socket after a failed connect
        // is unspecified.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
            char buffer[4096];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(fd);
            // True means that a connection was made and has ended; the replies were read and
            // thrown away.
            return true;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Changes the working directory of the whole process and puts the old one back on destruction. The
// old path is stored in the initialiser, before the constructor body changes directory. The test
// declares it after the TempDir, so the process has left that directory before the TempDir is
// destroyed.
struct WorkingDirectory {
    explicit WorkingDirectory(const std::string& dir) : previous(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingDirectory() { fs::current_path(previous); }
    fs::path previous;
};

TEST(SteppedModeExit, WritesTheSessionDiagnosticsAfterTheSave) {
    const std::string build = GBAOSTREL_BUILD_DIR;
    const std::string rom = build + "/testroms/picture.gba";
    const std::string bios = build + "/testroms/bios/ostrel_bios.bin";
    if (!fs::exists(rom) || !fs::exists(bios)) GTEST_SKIP() << "no picture cartridge";
    TempDir dir;
    const WorkingDirectory cwd(dir.path());
    setenv("OSTREL_RTC_EPOCH", "1700000000", 1);
    // These are set before the session is created, and the two paths keep the reports inside the
    // temporary directory.
    setenv("GBAOSTREL_SESSION_DIAGNOSTICS", "1", 1);
    setenv("GBAOSTREL_MISS_FRAG", dir.file("misses.toml.frag").c_str(), 1);
    setenv("GBAOSTREL_COVERAGE_JSON", dir.file("coverage.json").c_str(), 1);
    {
        std::ofstream toml(dir.file("game.toml"));
        toml << "[bios]\npath = \"" << bios << "\"\nsha1 = \"" << sha1_of_file(bios)
             << "\"\n\n[rom]\npath = \"" << rom << "\"\nsha1 = \"" << sha1_of_file(rom) << "\"\n";
    }
    int status = -1;
    // A port found free can be taken by another process before the server listens on it, so a run
    // that ends with a status other than 0 is repeated with a new port and a new session, up to
    // five times.
    for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
        const std::string port = std::to_string(tcp_test_free_port());
        std::vector<std::string> args = {
            "gbaostrel",          "--tcp", port, "--quiet", "--save", dir.file("picture.sav"),
            dir.file("game.toml")};
        // The pointers refer to the strings in args, so args must not be changed once they are
        // taken. The null at the end is not counted in the size passed on.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gbaostrel::RunOptions options;
        options.diagnostics_writer = game_value;
        gbaostrel::Session s(options);
        // Both calls must give -1 for the run to go on. They are checked before the thread starts,
        // since a failed ASSERT returns from the test, and destroying a thread that was not joined
        // would terminate the process.
        ASSERT_EQ(gbaostrel::run_startup(s, static_cast<int>(args.size()), argv.data()), -1);
        ASSERT_EQ(gbaostrel::assemble_machine(s), -1);
        // The thread writes status by reference, and the loop reads it only after the join, so the
        // two never touch it at the same time.
        std::thread core([&s, &status] { status = gbaostrel::run_mode(s); });
        converse(std::stoi(port), "{\"cmd\":\"run_frames\",\"n\":3}\n{\"cmd\":\"quit\"}\n");
        core.join();
    }
    // The environment belongs to the process, so tests that run after this one would otherwise
    // inherit these settings.
    unsetenv("GBAOSTREL_SESSION_DIAGNOSTICS");
    unsetenv("GBAOSTREL_MISS_FRAG");
    unsetenv("GBAOSTREL_COVERAGE_JSON");
    ASSERT_EQ(status, 0);
    std::vector<std::string> written;
    // Iterating over a missing directory would throw; with this check it shows as a wrong file
    // count instead.
    if (fs::exists(dir.file("diagnostics"))) {
        for (const auto& entry : fs::directory_iterator(dir.file("diagnostics")))
            written.push_back(entry.path().filename().string());
    }
    // Fatal on purpose: the lines below index the first entry.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("-exit.json"), std::string::npos) << written[0];
    EXPECT_NE(read_bytes(dir.file("diagnostics/" + written[0])).find("{\"lap\":3}"),
              std::string::npos);
}

}  // namespace
