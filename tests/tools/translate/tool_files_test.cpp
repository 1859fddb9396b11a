// The tool's files: inputs refused with a message naming the fault, the
// output directory, whose files are replaced only when their text changed,
// and output that does not depend on where the inputs lie.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "input_images.h"
#include "output_directory.h"

namespace {

// Gives each test a directory of its own under the system's temporary path, so tests can run side
// by side and leave nothing behind. The tests build their paths from dir_.
class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "gbaostrel-translate-XXXXXX").string();
        // mkdtemp writes the name it picked over the X's, so it needs the string's own mutable
        // buffer; dir_ is taken from the pattern only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = dir_ + "/" + name;
        // The name may hold subdirectories, as in "elsewhere/deeper/cart.gba", so its parents are
        // made first.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with expected text
    // fails rather than throws.
    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

struct BadInput {
    const char* what;
    size_t image_bytes;  // 0: no file
    bool bios;
    std::vector<uint8_t> elf;  // empty: no ELF
    // A fragment looked for anywhere in the exception's text, so the wording around it may change.
    const char* message;
};

TEST_F(ToolFiles, BadInputsAreRefusedWithTheirFault) {
    // Each size sits on the wrong side of one limit: 0x80 is 128 bytes, less than the 192 of a
    // cartridge header, and 0x4001 is one byte more than the 16384 of a BIOS. The ELF case has an
    // image of 0x200 bytes, long enough for a header, so that the fault comes from the ELF.
    const BadInput cases[] = {
        {"missing image", 0, false, {}, "open failed"},
        {"short cartridge", 0x80, false, {}, "shorter than a cartridge header"},
        {"short BIOS", 0x1000, true, {}, "not 16384"},
        {"long BIOS", 0x4001, true, {}, "too large"},
        {"ELF that is not one",
         0x200,
         false,
         {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'},
         "ELF header"},
    };
    for (const BadInput& c : cases) {
        const std::string image = c.image_bytes
                                      ? write("image.bin", std::vector<uint8_t>(c.image_bytes))
                                      : dir_ + "/absent.bin";
        const std::string elf = c.elf.empty() ? std::string() : write("image.elf", c.elf);
        translate::LoadedImage loaded;
        try {
            translate::load_image(loaded, image, elf, c.bios, {});
            // Reached only when load_image returns normally, which means that the bad input was
            // taken.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST_F(ToolFiles, OutputFilesAreReplacedOnlyWhenTheirTextChanges) {
    const std::string out = dir_ + "/out";
    translate::write_output_files(out, {{"a.c", "one"}, {"b.c", "two"}});
    EXPECT_EQ(read(out + "/a.c"), "one");
    struct stat before {};
    ASSERT_EQ(::stat((out + "/b.c").c_str(), &before), 0);
    translate::write_output_files(out, {{"a.c", "three"}, {"b.c", "two"}});
    EXPECT_EQ(read(out + "/a.c"), "three");
    struct stat after {};
    ASSERT_EQ(::stat((out + "/b.c").c_str(), &after), 0);
    // A file put in place of the old one would have another inode, so equal numbers show that b.c
    // was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is left alone";
    EXPECT_FALSE(std::filesystem::exists(out + "/a.c.tmp"));

    // A regular file already holds this name, so no output directory can be made there.
    write("plain", {1});
    EXPECT_THROW(translate::write_output_files(dir_ + "/plain", {{"a.c", "x"}}),
                 std::runtime_error);
}

// An image whose first word branches past a cartridge header to a small
// counting loop: a few functions for the code finder.
std::vector<uint8_t> image_with_loop(size_t size) {
    // The bytes start as zeros. The size must be at least 0xD0, because put does not check its
    // bounds and the last word ends there.
    std::vector<uint8_t> bytes(size);
    const auto put = [&bytes](size_t at, uint32_t word) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(word >> (8 * i));
    };
    // An ARM branch counts words from its own address plus 8: 0x2E * 4 + 8 = 0xC0. In the same way
    // the BNE at 0xC8 holds -3, giving 0xC8 + 8 - 12 = 0xC4.
    put(0x00, 0xEA00002Eu);  // b 0xC0
    put(0xC0, 0xE3A00001u);  // mov r0, #1
    put(0xC4, 0xE2500001u);  // subs r0, r0, #1
    put(0xC8, 0x1AFFFFFDu);  // bne 0xC4
    put(0xCC, 0xEAFFFFFEu);  // b .
    return bytes;
}

TEST_F(ToolFiles, SameImagesInOtherDirectoriesGiveByteIdenticalFiles) {
    const std::vector<uint8_t> cartridge = image_with_loop(0x400);
    const std::vector<uint8_t> bios = image_with_loop(16384);
    // Writes both images below `where`, translates them and returns the output directory, which
    // lies beside the inputs.
    const auto translate_from = [&](const std::string& where) {
        translate::ToolInputs inputs;
        inputs.rom = write(where + "/cart.gba", cartridge);
        inputs.bios = write(where + "/gba_bios.bin", bios);
        translate::TranslationOptions options;
        options.units = 2;
        const std::string out = dir_ + "/" + where + "/out";
        translate::write_output_files(out, translate::translate_inputs(inputs, options));
        return out;
    };
    const std::string first = translate_from("one");
    const std::string second = translate_from("elsewhere/deeper");

    // Counts the files compared, since the loop would pass without checking anything if the
    // directory were empty.
    size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(first)) {
        const std::string name = entry.path().filename().string();
        const std::string text = read(entry.path().string());
        EXPECT_EQ(text, read(second + "/" + name)) << name;
        EXPECT_EQ(text.find(dir_), std::string::npos) << name << " names the directory";
        ++compared;
    }
    EXPECT_GT(compared, 0u);
    EXPECT_NE(read(first + "/game_unit_000.c").find("/* cart.gba: "), std::string::npos);
    // The reports name each image by file name and digest.
    const std::string game_report = read(first + "/game_report.txt");
    // rfind with position 0 can match only at the start, so a result of 0 means that the report
    // begins with this text. The 1024 bytes are the 0x400 asked for above.
    EXPECT_EQ(
        game_report.rfind("image: cart.gba, base 0x08000000, 1024 bytes\nsha1: " +
                              sha1_hex(sha1_digest(cartridge.data(), cartridge.size())) + "\n",
                          0),
        0u)
        << game_report;
    EXPECT_EQ(read(first + "/bios_report.txt").rfind("image: gba_bios.bin, ", 0), 0u);
}

}  // namespace
