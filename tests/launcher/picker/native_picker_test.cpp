// The desktop file dialogs, with fake zenity and kdialog scripts on PATH that
// record their arguments and answer with a fixed path and exit status.
#include "launcher/picker/native_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Runs the picker calls against throwaway shell scripts and checks the return code (1 chosen, 0
// cancelled or rejected, -1 no dialog), the text left in the caller's buffer and what the child
// process received. SetUp has to come first: it makes the directory that fake() writes into and
// narrows PATH to it. Each script that runs leaves its arguments and environment there as files,
// which read() and ran() look at afterwards. PATH and the desktop variables belong to the whole
// process, so these tests can't share it with others running at the same time.
class NativePicker : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's scripts;
        // the removal clears what an earlier process with the same id left.
        dir_ = fs::temp_directory_path() / ("gbaostrel-picker-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The usual program directories are left out, so a dialog installed there can't open
        // during the test. The empty entries around the directory make the search cope with them
        // too.
        setenv("PATH", (":" + dir_.string() + "::").c_str(), 1);
        unsetenv("XDG_SESSION_DESKTOP");
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // A fake dialog program: records its arguments, prints `answer`, exits `status`.
    void fake(const std::string& name, const std::string& answer, int status) {
        const fs::path script = dir_ / name;
        // With PATH narrowed, env needs its full path, while printf and echo are built into the
        // shell. The temporary stream closes at the end of this statement, so the script is
        // complete before it is run. The answer stands in single quotes and must not contain one.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / name).string()
                              << ".args'\n/usr/bin/env > '" << (dir_ / name).string() << ".env'\n"
                              << "printf '%s\\n' '" << answer << "'\necho noise >&2\nexit "
                              << status << "\n";
        chmod(script.c_str(), 0755);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool ran(const std::string& name) const { return fs::exists(dir_ / (name + ".args")); }

    fs::path dir_;
    std::string saved_path_;
    char out_[4096];
};

const char* const kGba[] = {"*.gba"};

TEST_F(NativePicker, KdeTriesKdialogFirstThenZenity) {
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    fake("kdialog", "/x/a.gba", 2);
    fake("zenity", "/x/b.gba", 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_native_pick_file("Pick", kGba, 1, "Games", out_, sizeof out_), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out_, "/x/b.gba");
    EXPECT_NE(log.find("[launcher] file picker: kdialog exited 2; falling back to the built-in "
                       "browser — noise"),
              std::string::npos)
        << log;
    // The two programs take the filter in opposite order: kdialog has the patterns before the
    // label, zenity the label first.
    EXPECT_EQ(read("kdialog.args"), "--getopenfilename\n.\n*.gba | Games\n--title\nPick\n");
    EXPECT_EQ(read("zenity.args"), "--file-selection\n--title=Pick\n--file-filter=Games | *.gba\n");
}

TEST_F(NativePicker, OrderCancelAndMissingPrograms) {
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    fake("kdialog", "/x/k.gba", 0);
    EXPECT_EQ(launcher_native_pick_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_), 1);
    EXPECT_STREQ(out_, "/x/k.gba");
    fake("zenity", "", 1);
    // The first call left this file behind; without the removal ran() would report that old run.
    fs::remove(dir_ / "kdialog.args");
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_native_pick_folder(nullptr, out_, sizeof out_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(ran("kdialog")) << "a cancel ends the search";
    EXPECT_EQ(read("zenity.args"), "--file-selection\n--directory\n--title=Select folder\n");
    fs::remove(dir_ / "zenity");
    fs::remove(dir_ / "kdialog");
    EXPECT_FALSE(launcher_native_picker_available());
    EXPECT_EQ(launcher_native_save_file("S", nullptr, 0, nullptr, out_, sizeof out_), -1);
    EXPECT_EQ(launcher_native_pick_file("S", nullptr, 0, nullptr, nullptr, 0), -1);
}

TEST_F(NativePicker, PatternCheckAfterTheChoice) {
    struct Case {
        const char* chosen;
        const char* pattern;
        int result;
    };
    const Case cases[] = {
        {"/x/GAME.GBA", "*.gba", 1}, {"/x/game.gba.zip", "*.gba", 0}, {"/x/noext", "*.gba", 0},
        {"/x/noext", "*", 1},        {"/x.d/noext", "*.d", 0},        {"/x/a.bin", "*.*", 1},
    };
    for (const Case& c : cases) {
        fake("zenity", c.chosen, 0);
        const char* patterns[] = {c.pattern};
        EXPECT_EQ(launcher_native_pick_file("T", patterns, 1, nullptr, out_, sizeof out_), c.result)
            << c.chosen << " " << c.pattern;
        // The buffer still holds the path of an earlier accepted case, so an empty string shows
        // that the rejecting call cleared it.
        if (c.result == 0) {
            EXPECT_STREQ(out_, "") << c.chosen;
        }
    }
}

TEST_F(NativePicker, ChildEnvironmentIsCleaned) {
    setenv("LD_PRELOAD", "/evil.so", 1);
    setenv("APPIMAGE", "/app", 1);
    setenv("OSTREL_HOST_LD_LIBRARY_PATH", "/host/lib", 1);
    setenv("LD_LIBRARY_PATH", "/bundle/lib", 1);
    fake("zenity", "/x/a", 0);
    ASSERT_EQ(launcher_native_pick_file("T", nullptr, 0, nullptr, out_, sizeof out_), 1);
    const std::string env = read("zenity.env");
    EXPECT_EQ(env.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(env.find("APPIMAGE="), std::string::npos);
    // This check also gives the next one its meaning: a leftover
    // OSTREL_HOST_LD_LIBRARY_PATH=/host/lib line would contain the text searched for there.
    EXPECT_EQ(env.find("OSTREL_HOST_LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_NE(env.find("LD_LIBRARY_PATH=/host/lib\n"), std::string::npos);
    EXPECT_EQ(env.find("/bundle/lib"), std::string::npos);
    for (const char* name :
         {"LD_PRELOAD", "APPIMAGE", "OSTREL_HOST_LD_LIBRARY_PATH", "LD_LIBRARY_PATH"})
        unsetenv(name);
}

TEST_F(NativePicker, LongOutputAndJoinedPatterns) {
    const std::string path = "/" + std::string(5000, 'p');
    fake("zenity", path, 0);
    ASSERT_EQ(launcher_native_pick_file("T", nullptr, 0, nullptr, out_, sizeof out_), 1);
    EXPECT_EQ(std::string(out_), path.substr(0, 4095));
    const std::string many(200, 'x');
    const char* patterns[] = {"*.a", "", many.c_str(), many.c_str()};
    // The result has 3 + 1 + 200 = 204 characters: the empty pattern adds no second space, and the
    // repeated long one is absent.
    EXPECT_EQ(launcher_join_patterns(patterns, 4), "*.a " + many);
    EXPECT_EQ(launcher_join_patterns(nullptr, 0), "*");
}

}  // namespace
