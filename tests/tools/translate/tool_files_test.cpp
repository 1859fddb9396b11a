// The tool's files: inputs refused with a message naming the fault, and the
// output directory, whose files are replaced only when their text changed.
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

#include "input_images.h"
#include "output_directory.h"

namespace {

class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "gbaostrel-translate-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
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
    const char* message;
};

TEST_F(ToolFiles, BadInputsAreRefusedWithTheirFault) {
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
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is left alone";
    EXPECT_FALSE(std::filesystem::exists(out + "/a.c.tmp"));

    write("plain", {1});
    EXPECT_THROW(translate::write_output_files(dir_ + "/plain", {{"a.c", "x"}}),
                 std::runtime_error);
}

}  // namespace
