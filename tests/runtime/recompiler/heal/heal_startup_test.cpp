// Start-up of the recompiler: the switches, the cache base and its path with
// the program's build id, the backend choice and the compiler probe, the
// refusal of a cache that is not private, the warm load and the status line.
#include "runtime/recompiler/heal/heal_startup.h"

#include <gtest/gtest.h>

#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/image/bios_image.h"
#include "heal_fixture.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/recompiler/heal/heal_build.h"

namespace {

using heal_test::TempDir;
using heal_test::write_file;

// Forty hex digits, used unchanged as the directory name right below the cache base.
const std::string kDigest = "0123456789abcdef0123456789abcdef01234567";

// The variables these tests depend on. Each test starts with all of them unset, so the settings of
// the user's shell cannot change a result.
const char* const kVariables[] = {"GBAOSTREL_STRICT_STATIC",    "GBAOSTREL_SELFHEAL_RECOMPILE",
                                  "GBAOSTREL_HEAL_CACHE",       "GBAOSTREL_HEAL_BACKEND",
                                  "GBAOSTREL_SELFHEAL_VERBOSE", "GBAOSTREL_SYNC_OVERLAY_HEAL",
                                  "GBAOSTREL_RAM_OVERLAY_HEAL", "GBAOSTREL_HEAL_CXX",
                                  "GBAOSTREL_HEAL_TCC",         "XDG_CACHE_HOME"};

// The address and the Thumb flag of each load, in call order.
std::vector<std::pair<uint32_t, bool>> g_loads;
std::vector<std::string> g_load_dirs;

// Stands in for the build during the warm load, which may only load and never compile, hence the
// check on allow_compile. It does not open the file, so the tests can use files that hold just an
// "x".
bool recording_load(const SelfHealRequest& r, const std::string& dir, const GbaOverlayCallbacks*,
                    bool allow_compile, int, SelfHealOverlay* overlay, std::string*) {
    EXPECT_FALSE(allow_compile);
    g_loads.push_back({r.pc, r.thumb != 0});
    g_load_dirs.push_back(dir);
    overlay->pc = r.pc;
    overlay->thumb = r.thumb;
    overlay->end = r.pc + 2;
    // A lambda without captures converts to the plain function pointer the overlay holds.
    overlay->function = [] {};
    return true;
}

// Keeps the process environment and the recompiler's global state from leaking between tests, and
// offers a temporary directory for caches.
class Startup : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            // The value is copied into a string before unsetenv, because the pointer from getenv
            // may not stay valid after it.
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
            unsetenv(name);
        }
        heal_test::reset_recompiler();
        rom.assign(0x1000, 0);
        bus = std::make_unique<gba::GbaBus>();
        bus->load_rom(rom.data(), rom.size());
        runtime_set_active_bus(bus.get());
        g_loads.clear();
        g_load_dirs.clear();
    }
    void TearDown() override {
        heal_test::reset_recompiler();
        runtime_set_active_bus(nullptr);
        // Everything is unset first and only the saved values are put back, so a variable that was
        // absent before the test is absent again.
        for (const char* name : kVariables) unsetenv(name);
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }
    // self_heal_init's standard output and standard error.
    std::pair<std::string, std::string> init(const std::string& base,
                                             const gba::GbaBiosImage* bios = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Both streams are captured around this one call, so the tests can compare the complete
        // output of a start.
        self_heal_init(base, kDigest, bios);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }
    // The path a start is expected to use: for base "/t/c" and "tcc" it is /t/c, the digest, tcc,
    // linux-x64, abi6-ram3 and the build id. With the id at the end, another build of the program
    // gets a directory of its own.
    std::string dir_of(const std::string& base, const char* backend) const {
        return base + "/" + kDigest + "/" + backend + "/linux-x64/abi6-ram3/" +
               self_heal_program_build_id();
    }

    // Name and value of the variables that were set before the test; those that were unset are not
    // listed.
    std::vector<std::pair<std::string, std::string>> saved;
    TempDir tmp;
    std::vector<uint8_t> rom;
    std::unique_ptr<gba::GbaBus> bus;
};

// Rows with a line must print exactly that and start nothing; the others must start normally.
TEST_F(Startup, StrictAndDisabledSwitches) {
    struct Row {
        const char* variable;
        const char* value;
        const char* line;  // null: enabled
    };
    // The values are compared exactly: "off" and "false" disable, while "OFF", "False", "no" and
    // "00" leave the recompiler enabled. An empty or "0" strict switch counts as not set.
    const Row rows[] = {
        {"GBAOSTREL_STRICT_STATIC", "1",
         "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED "
         "interpreter_bridge=ABORT\n"},
        {"GBAOSTREL_STRICT_STATIC", "0", nullptr},
        {"GBAOSTREL_STRICT_STATIC", "", nullptr},
        {"GBAOSTREL_SELFHEAL_RECOMPILE", "off",
         "self_heal_recompile=DISABLED (GBAOSTREL_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter "
         "bridge this session)\n"},
        {"GBAOSTREL_SELFHEAL_RECOMPILE", "false",
         "self_heal_recompile=DISABLED (GBAOSTREL_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter "
         "bridge this session)\n"},
        {"GBAOSTREL_SELFHEAL_RECOMPILE", "00", nullptr},
        {"GBAOSTREL_SELFHEAL_RECOMPILE", "no", nullptr},
        {"GBAOSTREL_SELFHEAL_RECOMPILE", "OFF", nullptr},
        {"GBAOSTREL_SELFHEAL_RECOMPILE", "False", nullptr},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.variable) + "=" + row.value);
        heal_test::reset_recompiler();
        setenv(row.variable, row.value, 1);
        // A fixed backend makes the start of the status line the same on every machine, whatever
        // compilers it has.
        setenv("GBAOSTREL_HEAL_BACKEND", "tcc", 1);
        // A new base for each row; otherwise a directory made by an enabled row would spoil the
        // check that a disabled start creates none.
        const std::string base = tmp.file("base" + std::to_string(n++));
        const auto [out, err] = init(base);
        if (row.line != nullptr) {
            EXPECT_EQ(out, row.line);
            EXPECT_FALSE(self_heal_recompile_enabled());
            EXPECT_FALSE(self_heal_worker_started());
            EXPECT_FALSE(std::filesystem::exists(base));
        } else {
            // rfind with position 0 matches only at the beginning, so this compares the prefix and
            // leaves the path out.
            EXPECT_EQ(out.rfind("self_heal_recompile=ENABLED backend=tcc cache=\"", 0), 0u) << out;
            EXPECT_TRUE(self_heal_recompile_enabled());
            EXPECT_TRUE(self_heal_worker_started());
        }
        // The next row may use the other variable, and a strict switch left set would disable it
        // too.
        unsetenv(row.variable);
    }
}

// The cache base: GBAOSTREL_HEAL_CACHE, else the caller's, else the user's
// cache directory; below it the digest, the backend, the platform, the ABI
// and the program's build id. Every created directory is private.
TEST_F(Startup, CacheDirectoryAndStatusLine) {
    setenv("GBAOSTREL_HEAL_BACKEND", "tcc", 1);
    setenv("GBAOSTREL_HEAL_CACHE", tmp.file("c").c_str(), 1);
    // The base passed here must lose against GBAOSTREL_HEAL_CACHE and must not even be created.
    auto [out, err] = init(tmp.file("ignored"));
    const std::string dir = dir_of(tmp.file("c"), "tcc");
    EXPECT_EQ(out, "self_heal_recompile=ENABLED backend=tcc cache=\"" + dir + "\" warm_loaded=0\n");
    EXPECT_EQ(self_heal_state().cache_dir, dir);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // The directory of the backend that was not chosen is created too, since the warm load looks
    // through both.
    EXPECT_TRUE(std::filesystem::is_directory(dir_of(tmp.file("c"), "gcc")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("ignored")));
    // The id is text with two hex digits per byte, so its length is even; 16 digits are 8 bytes.
    EXPECT_EQ(self_heal_program_build_id().size() % 2, 0u);
    EXPECT_GE(self_heal_program_build_id().size(), 16u);

    // A second start in the process begins with empty tables.
    SelfHealOverlay left;
    left.pc = 0x08000100u;
    left.function = [] {};
    self_heal_install(self_heal_key(0x08000100u, false), left);
    // There is no reset before this start, so the lookup below fails only if self_heal_init itself
    // clears the tables.
    init(tmp.file("again"));
    EXPECT_FALSE(self_heal_lookup(0x08000100u, 0, nullptr));

    heal_test::reset_recompiler();
    unsetenv("GBAOSTREL_HEAL_CACHE");
    setenv("GBAOSTREL_HEAL_BACKEND", "gcc", 1);
    setenv("XDG_CACHE_HOME", tmp.file("xdg").c_str(), 1);
    // With an empty base and no GBAOSTREL_HEAL_CACHE, the cache goes to "gbaostrel" below
    // XDG_CACHE_HOME.
    std::tie(out, err) = init("");
    EXPECT_EQ(self_heal_state().cache_dir, dir_of(tmp.file("xdg") + "/gbaostrel", "gcc"));
    EXPECT_EQ(out.rfind("self_heal_recompile=ENABLED backend=gcc ", 0), 0u);
}

// A directory open to others is refused and not repaired: the start prints the reason on standard
// error and no status line, and leaves the recompiler off for the session.
TEST_F(Startup, ACacheThatIsNotPrivateDisablesTheRecompiler) {
    setenv("GBAOSTREL_HEAL_BACKEND", "tcc", 1);
    const std::string base = tmp.file("open");
    // The directory must exist before the start, as one made by the start would be private. Its
    // mode is set by chmod because the umask would mask bits at creation.
    std::filesystem::create_directories(base + "/" + kDigest);
    ::chmod((base + "/" + kDigest).c_str(), 0777);
    const auto [out, err] = init(base);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "self_heal: cache directory " + base + "/" + kDigest +
                       " is not private; recompiler disabled\n");
    EXPECT_FALSE(self_heal_recompile_enabled());
    // The address lies in the loaded ROM, so only the disabled state can refuse it.
    EXPECT_FALSE(self_heal_request(0x08000000u, 1));
    EXPECT_FALSE(self_heal_worker_started());
}

TEST_F(Startup, BackendChoiceAndTheCompilerProbe) {
    // A named backend is taken without a probe, even when the compiler's path does not exist.
    EXPECT_EQ(self_heal_choose_backend("gcc", "/nonexistent"), kSelfHealBackendCxx);
    EXPECT_EQ(self_heal_choose_backend("tcc", "c++"), kSelfHealBackendTcc);
    EXPECT_EQ(self_heal_choose_backend("auto-no-gcc", "c++"), kSelfHealBackendTcc);
    // Anything else is the automatic choice: the probe for the C++ program.
    const int automatic = self_heal_find_program("c++", std::getenv("PATH")) ? 0 : 1;
    // The expected value comes from the same PATH, so the test holds on machines with and without
    // a C++ compiler.
    EXPECT_EQ(self_heal_choose_backend("clang", "c++"), automatic);
    EXPECT_EQ(self_heal_choose_backend("", "c++"), automatic);

    const std::string only_cc = tmp.file("only-cc");
    // A script with the executable bit set is enough for the probe to find it; no real compiler is
    // needed.
    write_file(only_cc + "/cc", "#!/bin/sh\n", true);
    const std::string with_cxx = tmp.file("with-cxx");
    write_file(with_cxx + "/c++", "#!/bin/sh\n", true);
    write_file(with_cxx + "/plain", "not executable\n");
    // The slash and 479 letters make 480 characters, the shortest length tested here as too long
    // for a PATH entry.
    const std::string long_entry = "/" + std::string(479, 'x');
    struct Row {
        const char* what;
        std::string program;
        std::string path;
        bool found;
    };
    // A program with a slash in its name is looked up as that path alone: it is found with an
    // empty PATH, and a missing one is not searched for in the PATH entries.
    const Row rows[] = {
        // Finding only cc chose a backend whose every compile failed.
        {"only cc for c++", "c++", only_cc, false},
        {"c++ present", "c++", with_cxx, true},
        {"empty entries skipped", "c++", "::" + with_cxx, true},
        {"480-character entry skipped", "c++", long_entry + ":" + with_cxx, true},
        {"entry of 480 characters only", "c++", long_entry, false},
        {"not executable", "plain", with_cxx, false},
        {"a path names itself", with_cxx + "/c++", "", true},
        {"a missing path", with_cxx + "/g++", with_cxx, false},
        {"empty PATH", "c++", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(self_heal_find_program(row.program, row.path.c_str()), row.found);
    }
    // A null PATH, as getenv returns for an unset variable, finds nothing.
    EXPECT_FALSE(self_heal_find_program("c++", nullptr));
}

// Cached overlays found at start-up: the "gcc" directory first, one try per
// key, ROM and BIOS code only, the name's digits in either case.
TEST_F(Startup, WarmLoadOfBothBackendDirectories) {
    setenv("GBAOSTREL_HEAL_BACKEND", "tcc", 1);
    const std::string base = tmp.file("warm");
    self_heal_state().cache_root = base + "/" + kDigest;
    const std::string gcc = dir_of(base, "gcc");
    const std::string tcc = dir_of(base, "tcc");
    // Two keys remain from these names: 08000100 Thumb, present in both directories, and 080001c4
    // ARM. The others drop out for a RAM address, a BIOS address without a BIOS, the .so ending,
    // the unknown mode x, or a seven-digit address.
    for (const std::string& name :
         {gcc + "/08000100_AAAAAAAA_t.dll", tcc + "/08000100_BBBBBBBB_t.dll",
          tcc + "/080001c4_CCCCCCCC_a.dll", gcc + "/02000100_DDDDDDDD_a.dll",
          gcc + "/00000100_EEEEEEEE_a.dll", gcc + "/08000200_FFFFFFFF_t.so",
          gcc + "/08000300_FFFFFFFF_x.dll", gcc + "/0800030_FFFFFFFF_ta.dll"})
        write_file(name, "x");
    std::filesystem::create_directories(gcc + "/08000400_FFFFFFFF_t.dll");  // not a file
    // Set before the start, which empties the tables but keeps an injected build.
    self_heal_state().build = recording_load;
    const auto [out, err] = init(base);
    EXPECT_EQ(out, "self_heal_recompile=ENABLED backend=tcc cache=\"" + tcc + "\" warm_loaded=2\n");
    // Directory entries come in no fixed order, so the loads are sorted before they are compared.
    std::sort(g_loads.begin(), g_loads.end());
    EXPECT_EQ(g_loads,
              (std::vector<std::pair<uint32_t, bool>>{{0x08000100u, true}, {0x080001C4u, false}}));
    EXPECT_TRUE(self_heal_lookup(0x080001C4u, 0, nullptr));

    // With the BIOS loaded its area is warm-loaded too.
    heal_test::reset_recompiler();
    // The record is a global of this test file and the reset does not touch it, so it is cleared
    // by hand.
    g_loads.clear();
    self_heal_state().build = recording_load;
    auto bios = std::make_unique<gba::GbaBiosImage>();
    bios->loaded = 1;
    bios->bytes[5] = 0x42;
    init(base, bios.get());
    // The two keys from before plus 00000100 ARM, which was skipped while no BIOS was loaded.
    EXPECT_EQ(g_loads.size(), 3u);
    ASSERT_EQ(self_heal_state().bios_copy.size(), 16384u);
    // The marked byte shows that the copy holds the contents of the image and not just its size.
    EXPECT_EQ(self_heal_state().bios_copy[5], 0x42);
}

}  // namespace
