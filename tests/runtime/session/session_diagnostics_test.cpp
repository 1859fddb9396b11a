// The session diagnostics file: its one JSON line, the game's value ("null"
// without one), pruning to the 8 newest session files, the switch, and the
// failure line when the file cannot be placed.
#include "runtime/session/session_diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace gbaostrel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the comparisons below also cover the closing newline.
// A file that cannot be opened reads as an empty string and fails the comparison.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Hands its value over in two pieces, so the test shows that successive appends are joined. The
// lengths leave out the terminator: 7 bytes and then 2 make {"lap":3}.
void game_value(DebugAppend append, void* context) {
    append(context, "{\"lap\":", 7);
    append(context, "3}", 2);
}
// Appends nothing, which must come out as null for the game's value.
void silent_game(DebugAppend, void*) {}

TEST(SessionDiagnostics, OneLineWithTouchAndTheGameValue) {
    TempDir dir;
    RunOptions options;
    options.diagnostics_writer = game_value;
    // Time, frame and reason go into the name in that order, here 1700000000, 4321 and exit.
    const std::string path = write_session_diagnostics_file(
        dir.file("diagnostics"), options, "exit", 4321, "{\"status\":{}}", 1700000000);
    EXPECT_EQ(path, dir.file("diagnostics/session-1700000000-4321-exit.json"));
    // The touch text is placed in the line as raw JSON, not as a quoted string.
    EXPECT_EQ(
        read_text(path),
        "{\"reason\":\"exit\",\"unix_time\":1700000000,\"frame\":4321,\"touch\":{\"status\":{}},"
        "\"game\":{\"lap\":3}}\n");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    options.diagnostics_writer = silent_game;
    const std::string quiet =
        write_session_diagnostics_file(dir.file("diagnostics"), options, "terminating", 5, "{}", 7);
    EXPECT_NE(read_text(quiet).find(",\"game\":null}\n"), std::string::npos) << read_text(quiet);
}

TEST(SessionDiagnostics, KeepsTheEightNewestSessionFiles) {
    TempDir dir;
    const std::string folder = dir.file("diagnostics");
    fs::create_directories(folder);
    // Eight files with times 1700000010 to 1700000017 fill the limit exactly, so the write below
    // makes nine and one has to go.
    for (int i = 0; i < 8; ++i)
        std::ofstream(folder + "/session-17000000" + std::to_string(10 + i) + "-1-exit.json")
            << "{}\n";
    // Its time is older than all the others, so it would be the first to go if pruning counted
    // .tmp names.
    std::ofstream(folder + "/session-1600000000-1-exit.json.tmp") << "{}\n";
    std::ofstream(folder + "/other.json") << "{}\n";
    RunOptions options;
    options.diagnostics_writer = silent_game;
    write_session_diagnostics_file(folder, options, "exit", 2, "{}", 1700000099);
    size_t sessions = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The extension is the last one only: a name ending in .json.tmp has the extension .tmp
        // and is not counted.
        if (name.rfind("session-", 0) == 0 && entry.path().extension() == ".json") ++sessions;
    }
    EXPECT_EQ(sessions, 8u);
    // The boundary of the pruning: the file of time 1700000010 is the oldest of nine and goes, and
    // 1700000011 becomes the oldest of the eight kept.
    EXPECT_FALSE(fs::exists(folder + "/session-1700000010-1-exit.json"));
    EXPECT_TRUE(fs::exists(folder + "/session-1700000011-1-exit.json"));
    EXPECT_TRUE(fs::exists(folder + "/session-1700000099-2-exit.json"));
    EXPECT_TRUE(fs::exists(folder + "/session-1600000000-1-exit.json.tmp"));
    EXPECT_TRUE(fs::exists(folder + "/other.json"));
}

// The final name is taken by a directory: the rename fails, and the line
// says the write failed rather than naming a file that was never placed.
TEST(SessionDiagnostics, AFailedRenameIsReportedAsAFailure) {
    TempDir dir;
    const std::string folder = dir.file("diagnostics");
    // Time 5, frame 1 and reason exit in the call below give exactly this name. The inner
    // directory keeps it from being empty.
    fs::create_directories(folder + "/session-5-1-exit.json/inside");
    RunOptions options;
    options.diagnostics_writer = silent_game;
    testing::internal::CaptureStderr();
    const std::string path = write_session_diagnostics_file(folder, options, "exit", 1, "{}", 5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(path.empty());
    EXPECT_NE(err.find("[gbaostrel:runtime] session diagnostics write FAILED: "), std::string::npos)
        << err;
    EXPECT_EQ(err.find("session diagnostics (exit)"), std::string::npos) << err;
}

// Unset, empty or "0…", or a game with neither touch handler nor writer:
// no folder, no line.
TEST(SessionDiagnostics, NothingUnlessAskedForAndOffered) {
    TempDir dir;
    char old_dir[4096];
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    // The folder is looked for relative to the working directory, so the test moves into its own
    // directory and goes back at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    RunOptions with_writer;
    with_writer.diagnostics_writer = silent_game;
    struct Case {
        const char* value;  // null: unset
        bool writer;
        bool written;
    };
    // The one case that writes stands last: the folder stays once it is made, and a later case
    // expecting none would find it.
    const Case cases[] = {{nullptr, true, false}, {"", true, false},   {"0", true, false},
                          {"0yes", true, false},  {"1", false, false}, {"1", true, true}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("GBAOSTREL_SESSION_DIAGNOSTICS", c.value, 1);
        else
            unsetenv("GBAOSTREL_SESSION_DIAGNOSTICS");
        write_session_diagnostics(c.writer ? with_writer : RunOptions{}, "exit", 3);
        EXPECT_EQ(fs::exists("diagnostics"), c.written) << (c.value ? c.value : "unset");
    }
    unsetenv("GBAOSTREL_SESSION_DIAGNOSTICS");
    ASSERT_EQ(chdir(old_dir), 0);
}

}  // namespace
}  // namespace gbaostrel
