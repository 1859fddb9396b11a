// Building an overlay: the compile words of each backend, real compiles from
// the build tree's header copy, the cache key, every failure with its text
// and the files it leaves, and the safety of paths and program names.
#include "runtime/recompiler/heal/heal_build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "digest/digest.h"
#include "heal_fixture.h"
#include "runtime/recompiler/heal/heal_startup.h"

namespace {

using heal_test::names_in;
using heal_test::read_file;
using heal_test::TempDir;
using heal_test::write_file;

// Every request uses this as its image base, so a function's offset in the buffer is its pc minus
// this value: pc 0x08000004 is offset 4.
constexpr uint32_t kRom = 0x08000000u;

// A Thumb function at 0x08000000 (movs r0, #5; bx lr) and an ARM one at
// 0x08000004 (mov r0, #1; bx lr), then padding.
std::vector<uint8_t> rom_image() {
    // The bytes are little-endian: 05 20 reads as the Thumb halfword 0x2005, and 01 00 A0 E3 as
    // the ARM word 0xE3A00001. key_path relies on the lengths of these functions, 4 and 8 bytes,
    // so both must change together.
    std::vector<uint8_t> rom = {0x05, 0x20, 0x70, 0x47, 0x01, 0x00,
                                0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};
    // The size puts the image end at 0x08000040, the address that the "pc at the image end" row
    // asks for.
    rom.resize(64, 0);
    return rom;
}

// The request only borrows the vector's storage. The vector must outlive the request and must not
// be resized meanwhile, so don't pass a temporary.
SelfHealRequest request_for(const std::vector<uint8_t>& rom, uint32_t pc, bool thumb) {
    SelfHealRequest r;
    r.pc = pc;
    r.thumb = thumb ? 1 : 0;
    r.image = rom.data();
    r.image_size = rom.size();
    r.image_base = kRom;
    return r;
}

// Gives each test its own temporary directory and a build() wrapper whose results land in the
// overlay and error members. The compiler is chosen through settings outside the fixture, so
// use_compiler has to run before the build it is meant for.
class OverlayBuild : public testing::Test {
protected:
    void SetUp() override {
        // The tests write compiler names into the state behind self_heal_state(), which the
        // fixture does not own, so a reset runs before and after each test.
        heal_test::reset_recompiler();
        self_heal_fill_callbacks(&callbacks);
        // Only the path is set here. The directory is left uncreated, so a test can tell from its
        // existence whether a build wrote anything.
        cache = dir.file("cache");
    }
    void TearDown() override { heal_test::reset_recompiler(); }

    void use_compiler(int backend, const std::string& program) {
        SelfHealSettings& s = self_heal_state().settings;
        (backend == kSelfHealBackendTcc ? s.tcc : s.cxx) = program;
    }
    // Clears both results first, because several tests build more than once and a leftover
    // function pointer or message could satisfy the next check.
    bool build(const SelfHealRequest& r, int backend, bool allow_compile = true) {
        overlay = SelfHealOverlay{};
        error.clear();
        return self_heal_build_overlay(r, cache, &callbacks, allow_compile, backend, &overlay,
                                       &error);
    }
    // Works out the expected file name without asking the build. The CRC covers just the
    // function's own bytes, so this holds only for two-instruction functions: 4 bytes in Thumb, 8
    // in ARM. It only forms a string, so the file need not exist.
    std::string key_path(const SelfHealRequest& r, const std::string& suffix) const {
        const uint8_t* bytes = r.image + (r.pc - r.image_base);
        const uint32_t length = r.thumb ? 4 : 8;
        return cache + "/" + self_heal_cache_key(r.pc, crc32_update(bytes, length), r.thumb) +
               suffix;
    }
    // A compiler that puts a copy of `prepared` where -o points.
    std::string copying_compiler(const std::string& prepared) {
        // The script scans its arguments for -o, remembers the word after it and ignores the
        // source file. It exits with the status of cp, so a good copy looks like a successful
        // compile. The prepared path sits in single quotes: spaces are fine, a single quote in it
        // would end the quoting.
        const std::string path = dir.file("copy-cc");
        write_file(path,
                   "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                   "cp '" +
                       prepared + "' \"$out\"\n",
                   true);
        return path;
    }

    TempDir dir;
    std::string cache;
    GbaOverlayCallbacks callbacks{};
    SelfHealOverlay overlay;
    std::string error;
    // A member rather than a local, so the pointers held by requests stay valid for the whole
    // test.
    const std::vector<uint8_t> rom = rom_image();
};

TEST_F(OverlayBuild, CompileWordsOfEachBackend) {
    // The comparison covers order as well as content. "-x c++" has to stand before the .c file,
    // because the option applies only to inputs that follow it.
    const std::vector<std::string> cxx = {"c++",
                                          "-O2",
                                          "-std=gnu++17",
                                          "-fno-exceptions",
                                          "-fno-rtti",
                                          "-shared",
                                          "-I/r/src/runtime",
                                          "-I/r/src/armv4t",
                                          "-o",
                                          "/c/K.dll.tmp",
                                          "-x",
                                          "c++",
                                          "/c/K.c",
                                          "-fPIC"};
    EXPECT_EQ(self_heal_compile_words(0, "c++", "/r", "/c/K.dll.tmp", "/c/K.c"), cxx);
    const std::vector<std::string> tcc = {
        "tcc", "-shared", "-I/r/src/runtime", "-I/r/src/armv4t", "-o", "/c/K.dll.tmp", "/c/K.c"};
    EXPECT_EQ(self_heal_compile_words(1, "tcc", "/r", "/c/K.dll.tmp", "/c/K.c"), tcc);
    EXPECT_STREQ(self_heal_backend_name(0), "gcc");
    EXPECT_STREQ(self_heal_backend_name(1), "tcc");
    // A backend number that is not known falls back to the gcc name.
    EXPECT_STREQ(self_heal_backend_name(7), "gcc");
    // Both numbers are padded to eight upper-case hex digits, so 0xABCD becomes 0000ABCD; the
    // final t marks Thumb.
    EXPECT_EQ(self_heal_cache_key(0x080001C4u, 0x0000ABCDu, true), "080001C4_0000ABCD_t");
}

// Both backends, with their exact words, compile the units of a Thumb and an
// ARM function from the header tree the build copied; the second build of a
// key loads the cached overlay without running a compiler.
TEST_F(OverlayBuild, EachBackendCompilesFromTheCopiedHeaderTree) {
    struct Row {
        int backend;
        const char* program;
    };
    for (const Row row : {Row{0, "c++"}, Row{1, "tcc"}}) {
        SCOPED_TRACE(row.program);
        // A missing compiler fails the test but does not end it, so the other backend is still
        // tried.
        if (!self_heal_find_program(row.program, std::getenv("PATH"))) {
            ADD_FAILURE() << row.program << " is not installed";
            continue;
        }
        // The key holds pc, CRC and mode but not the backend. In a shared directory the second
        // backend would find the first one's overlay and never compile.
        cache = dir.file(std::string("cache-") + row.program);
        use_compiler(row.backend, row.program);
        // Grows with each build: three files after the Thumb function, six after the ARM one. This
        // also shows that the second build leaves the first one's files alone.
        std::set<std::string> expected;
        for (const bool thumb : {true, false}) {
            const SelfHealRequest r = request_for(rom, thumb ? kRom : kRom + 4, thumb);
            ASSERT_TRUE(build(r, row.backend)) << error << "\n" << read_file(key_path(r, ".log"));
            EXPECT_EQ(overlay.pc, r.pc);
            EXPECT_EQ(overlay.thumb, thumb ? 1 : 0);
            // The end is exclusive: 0x08000004 for the Thumb function and 0x0800000C for the ARM
            // one.
            EXPECT_EQ(overlay.end, r.pc + (thumb ? 4u : 8u));
            EXPECT_EQ(overlay.crc, crc32_update(rom.data() + (r.pc - kRom), overlay.end - r.pc));
            EXPECT_NE(overlay.library, nullptr);
            EXPECT_NE(overlay.function, nullptr);
            const std::string key = self_heal_cache_key(r.pc, overlay.crc, thumb);
            expected.insert({key + ".c", key + ".dll", key + ".log"});
            EXPECT_EQ(names_in(cache), expected);
            // rfind with position 0 can match only at the start of the text, so a result of 0
            // means "begins with".
            EXPECT_EQ(read_file(cache + "/" + key + ".c").rfind("// AUTO-GENERATED", 0), 0u);
        }
        for (const std::string& name : names_in(cache))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        // With no usable compiler, success can come only from the overlay already in the cache.
        use_compiler(row.backend, "/nonexistent/compiler");
        EXPECT_TRUE(build(request_for(rom, kRom, true), row.backend)) << error;
    }
}

// The failures before anything is written: each leaves no cache directory.
TEST_F(OverlayBuild, FailuresBeforeCompilingWriteNothing) {
    // One byte: no instruction to walk, the finder's record ends at its start.
    const std::vector<uint8_t> one_byte = {0x05};
    struct Row {
        const char* what;
        SelfHealRequest request;
        bool allow_compile;
        const char* message;
    };
    // Only the pc is set; the image fields keep their defaults. The next request has a valid
    // pointer but size 0, and both must give the same message.
    SelfHealRequest no_image;
    no_image.pc = kRom;
    SelfHealRequest empty_copy = request_for(rom, kRom, true);
    empty_copy.image_size = 0;
    // The two range rows sit just outside each edge: 0x07FFFFFE lies below the base, and
    // 0x08000040 is offset 64 in a 64-byte image, the first one past the end. The load-only row is
    // a valid request that fails because nothing is cached.
    const Row rows[] = {
        {"no image", no_image, true, "no code image for the overlay function"},
        {"size 0", empty_copy, true, "no code image for the overlay function"},
        {"pc below the image", request_for(rom, kRom - 2, true), true,
         "overlay PC is outside the supplied code image"},
        {"pc at the image end", request_for(rom, kRom + 64, true), true,
         "overlay PC is outside the supplied code image"},
        {"no finder entry", request_for(one_byte, kRom, true), true,
         "function finder found no entry at the miss PC"},
        {"load only", request_for(rom, kRom, true), false, "no cached DLL (load-only)"},
    };
    // If a row got as far as compiling, the message would be a compiler failure instead of the
    // expected one.
    use_compiler(0, "/nonexistent/compiler");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(build(row.request, 0, row.allow_compile));
        EXPECT_EQ(error, row.message);
        EXPECT_EQ(overlay.function, nullptr);
        EXPECT_FALSE(std::filesystem::exists(cache));
        // Without an error text the outcome is the same.
        EXPECT_FALSE(self_heal_build_overlay(row.request, cache, &callbacks, row.allow_compile, 0,
                                             &overlay, nullptr));
    }
}

// A function that ends exactly at the end of the image passes the extent
// check and goes on to the compile.
TEST_F(OverlayBuild, FunctionEndingAtTheImageEndIsBuilt) {
    const std::string fake = dir.file("failing-cc");
    write_file(fake, "#!/bin/sh\nexit 1\n", true);
    use_compiler(0, fake);
    // The four bytes are the whole image, so the function's end and the image's end are both
    // 0x08000004. An extent check that refused equality would stop here.
    const std::vector<uint8_t> exact = {0x05, 0x20, 0x70, 0x47};
    EXPECT_FALSE(build(request_for(exact, kRom, true), 0));
    // The number is the raw wait status, with the exit code in the high byte: 1 * 256 = 256.
    // Seeing it proves that the compiler was run.
    EXPECT_EQ(error.rfind("gcc exit 256 compiling ", 0), 0u) << error;
}

TEST_F(OverlayBuild, CompilerExitOneKeepsTheUnitAndTheLog) {
    const std::string fake = dir.file("failing-cc");
    write_file(fake, "#!/bin/sh\necho 'broken unit' >&2\nexit 1\n", true);
    use_compiler(0, fake);
    const SelfHealRequest r = request_for(rom, kRom, true);
    ASSERT_FALSE(build(r, 0));
    const std::string c = key_path(r, ".c");
    const std::string log = key_path(r, ".log");
    EXPECT_EQ(error, "gcc exit 256 compiling " + c + " \u2014 see " + log);
    // Exactly these two names: neither an overlay nor a temporary output may remain after a failed
    // compile.
    EXPECT_EQ(names_in(cache), (std::set<std::string>{std::filesystem::path(c).filename(),
                                                      std::filesystem::path(log).filename()}));
    EXPECT_EQ(read_file(log), "broken unit\n");
    // tcc names itself.
    use_compiler(1, fake);
    // The failed build left no overlay under this key, so the same request compiles again, and the
    // unit and log paths are unchanged.
    ASSERT_FALSE(build(r, 1));
    EXPECT_EQ(error, "tcc exit 256 compiling " + c + " \u2014 see " + log);
}

TEST_F(OverlayBuild, ProgramThatCannotStartFailsLikeTheShellWould) {
    use_compiler(0, dir.file("missing-cc"));
    const SelfHealRequest r = request_for(rom, kRom, true);
    ASSERT_FALSE(build(r, 0));
    // 32512 is 127 * 256, and 127 is the shell's exit code for a command it cannot find.
    EXPECT_EQ(error.rfind("gcc exit 32512 compiling ", 0), 0u) << error;
    EXPECT_NE(read_file(key_path(r, ".log")).find("cannot run " + dir.file("missing-cc")),
              std::string::npos);
}

// What the loader makes of the compiled file: its message, and whether the
// file stays in the cache.
TEST_F(OverlayBuild, LoaderFailuresAndTheFilesLeft) {
    const std::string table = "typedef struct T T;\n";
    struct Row {
        const char* what;
        std::string c_text;  // empty: not a shared object at all
        // The @ stands for the overlay's path, which is known only at run time and is filled in
        // before comparing.
        std::string message_start;
        bool kept;
    };
    // The request is for pc 0x08000000, so the loader looks for func_08000000. A unit without
    // overlay_abi is reported as version 0. Only the two ABI rows expect the file to be deleted.
    const Row rows[] = {
        {"ABI 5",
         "unsigned overlay_abi(void) { return 5u; }\nvoid overlay_init(const void* t) { (void)t; "
         "}\n"
         "void func_08000000(void) {}\n",
         "ABI mismatch in @ (so=5 runtime=7) \u2014 rejecting + deleting stale cache entry", false},
        {"no overlay_abi", "void overlay_init(const void* t) { (void)t; }\n",
         "ABI mismatch in @ (so=0 runtime=7) \u2014 rejecting + deleting stale cache entry", false},
        {"no overlay_init", "unsigned overlay_abi(void) { return 7u; }\n", "no overlay_init in @",
         true},
        {"wrong export",
         "unsigned overlay_abi(void) { return 7u; }\nvoid overlay_init(const void* t) { (void)t; "
         "}\n"
         "void func_08000004(void) {}\n",
         "no func_08000000 export in @", true},
        {"not a shared object", "", "dlopen(@) failed: ", true},
    };
    const SelfHealRequest r = request_for(rom, kRom, true);
    const std::string dll = key_path(r, ".dll");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All rows share one key. Without this, a file kept by an earlier row would be loaded
        // again and the row's own library never copied in.
        std::filesystem::remove_all(cache);
        const std::string prepared = dir.file(std::string("prepared-") + row.what);
        if (row.c_text.empty()) {
            write_file(prepared, "not an ELF file\n");
        } else {
            ASSERT_TRUE(heal_test::make_shared_object(table + row.c_text, prepared));
        }
        use_compiler(0, copying_compiler(prepared));
        EXPECT_FALSE(build(r, 0));
        std::string expected = row.message_start;
        expected.replace(expected.find('@'), 1, dll);
        // Only the start is compared, because the dlopen message goes on with text from the
        // system's loader.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        EXPECT_EQ(std::filesystem::exists(dll), row.kept);
        // A kept file is loaded again by the next build, without compiling.
        if (row.kept) {
            // Getting the same loader message, not a compiler failure, shows that the kept file
            // was used.
            use_compiler(0, "/nonexistent/compiler");
            EXPECT_FALSE(build(r, 0));
            EXPECT_EQ(error.substr(0, expected.size()), expected);
        }
    }
}

TEST_F(OverlayBuild, TheLoaderRefusesALinkedOverlay) {
    const SelfHealRequest r = request_for(rom, kRom, true);
    const std::string dll = key_path(r, ".dll");
    std::filesystem::create_directories(cache);
    write_file(dir.file("elsewhere.dll"), "x");
    // The link takes the exact name of the cached overlay, so the build goes to the load step; the
    // error then starts with dlopen and not with a compiler status.
    std::filesystem::create_symlink(dir.file("elsewhere.dll"), dll);
    use_compiler(0, "/nonexistent/compiler");
    EXPECT_FALSE(build(r, 0));
    EXPECT_EQ(error.rfind("dlopen(" + dll + ") failed: ", 0), 0u) << error;
}

// A cache path and a compiler name with spaces, quotes and ";" reach the
// compiler as single words, exactly as the command lists them.
TEST_F(OverlayBuild, PathsAndProgramNamesReachTheCompilerAsSingleWords) {
    const std::string odd = "a b\"c';d $(x)";
    // Kept outside the oddly named directory, because the script writes this path inside single
    // quotes.
    const std::string record = dir.file("record.txt");
    const std::string fake = dir.file(odd + "/cc \"q\";x");
    // Writes its own path and then each argument on a line of its own. The quoted "$@" keeps every
    // argument whole, and exit 1 makes the build fail after recording.
    write_file(fake,
               "#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + record +
                   "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                   "'; done\nexit 1\n",
               true);
    cache = dir.file(odd + "/cache;rm -rf x");
    self_heal_state().settings.include_root = dir.file(odd + "/root");
    use_compiler(0, fake);
    const SelfHealRequest r = request_for(rom, kRom, true);
    ASSERT_FALSE(build(r, 0));
    std::vector<std::string> words;
    std::istringstream in(read_file(record));
    for (std::string line; std::getline(in, line);) words.push_back(line);
    // The program and its 13 arguments, as in the gcc list above. A path split at a space would
    // raise the count, and the fixed indexes below depend on it.
    ASSERT_EQ(words.size(), 14u) << read_file(record);
    const std::string root = dir.file(odd + "/root");
    const std::string dll_tmp = key_path(r, ".dll.tmp");
    EXPECT_EQ(words[0], fake);
    EXPECT_EQ(words[6], "-I" + root + "/src/runtime");
    EXPECT_EQ(words[7], "-I" + root + "/src/armv4t");
    // Only the start is checked, so the temporary name may carry more characters after .dll.tmp.
    EXPECT_EQ(words[9].rfind(dll_tmp, 0), 0u) << words[9];
    EXPECT_EQ(words[12], key_path(r, ".c"));
    EXPECT_TRUE(std::filesystem::exists(key_path(r, ".log")));
}

// Every directory from the cache base down must be private.
TEST(PrivateCacheDir, RefusesLinksOpenAndForeignDirectories) {
    TempDir dir;
    const std::string base = dir.file("base");
    // Several levels below the base, so the call has to create and check the directories in
    // between, not just the last one.
    const std::string leaf = base + "/sha/gcc/linux-x64";
    std::string offending;
    ASSERT_TRUE(self_heal_make_private_dir(base, leaf, &offending));
    for (const std::string& level : {base, base + "/sha", leaf}) {
        struct stat st;
        // lstat looks at the entry itself and does not follow links. The mask drops the file type
        // bits before comparing permissions.
        ASSERT_EQ(::lstat(level.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }

    ::chmod((base + "/sha").c_str(), 0777);
    // The leaf is still private; one open directory on the way to it is enough to refuse, and that
    // directory is the one reported.
    EXPECT_FALSE(self_heal_make_private_dir(base, leaf, &offending));
    EXPECT_EQ(offending, base + "/sha");
    ::chmod((base + "/sha").c_str(), 0700);

    // The tree and its modes stay the same behind the link, so the link itself is the only reason
    // to refuse.
    std::filesystem::rename(base, dir.file("real"));
    std::filesystem::create_directory_symlink(dir.file("real"), base);
    EXPECT_FALSE(self_heal_make_private_dir(base, leaf, &offending));
    EXPECT_EQ(offending, base);
    // Removes the link, not the directory it points to, so the real tree can be moved back for the
    // next step.
    std::filesystem::remove(base);
    std::filesystem::rename(dir.file("real"), base);

    // Giving a directory to another user needs root, so this part is skipped for other users.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(leaf.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(self_heal_make_private_dir(base, leaf, &offending));
        EXPECT_EQ(offending, leaf);
        ASSERT_EQ(::chown(leaf.c_str(), 0, 0), 0);
    }
    // Each step above undid its change, so the existing tree is accepted again. A failure here may
    // mean that a step was not restored.
    EXPECT_TRUE(self_heal_make_private_dir(base, leaf, &offending));
    // Directories above the base are not the cache's: /tmp is open to all.
    EXPECT_TRUE(self_heal_make_private_dir(dir.path(), dir.file("x"), &offending));
}

}  // namespace
