/*
 * Tests the header fixer at three levels: the complement sum, the fix on an image in memory, and
 * the fix on a file. A small hand-made image is the common starting point, and each test damages
 * or alters its own copy. The expected complement is worked out here separately from the code
 * under test. The file tests run in a temporary directory of their own, so they can also check
 * what is left behind.
 */
#include "gbafix/header_fix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using gbaostrel::gbafix::fix_file;
using gbaostrel::gbafix::fix_header;
using gbaostrel::gbafix::header_complement;

// A 256-byte image: "b 0x080000C0" at 0, a non-blank logo area, title "ABC".
std::vector<std::uint8_t> sample_image() {
    std::vector<std::uint8_t> image(0x100, 0);
    // Little-endian 0xEA00002E: 0x2E words are 0xB8 bytes, and with the pipeline's 8 the branch
    // lands at 0xC0, just past the header.
    image[0] = 0x2E;
    image[1] = 0x00;
    image[2] = 0x00;
    image[3] = 0xEA;
    for (std::size_t i = 4; i < 0xA0; ++i) image[i] = static_cast<std::uint8_t>(i);
    image[0xA0] = 'A';
    image[0xA1] = 'B';
    image[0xA2] = 'C';
    return image;
}

// Sums 0xA0 to 0xBD with the complement byte included, plus 0x19. A correct header gives 0 modulo
// 256.
unsigned header_sum_with_complement(const std::vector<std::uint8_t>& image) {
    unsigned sum = 0;
    for (std::size_t i = 0xA0; i <= 0xBD; ++i) sum += image[i];
    return (sum + 0x19) & 0xFF;
}

TEST(HeaderComplement, MakesTheHeaderSumVanish) {
    std::vector<std::uint8_t> image(0xC0, 0);
    EXPECT_EQ(header_complement(image.data()), 0xE7);  // -(0x19) mod 256
    image[0xB2] = 0x96;
    EXPECT_EQ(header_complement(image.data()), 0x51);  // -(0x96 + 0x19) mod 256
    for (std::size_t i = 0xA0; i <= 0xBC; ++i) image[i] = 0xFF;
    // The 29 bytes sum to 7395, and 0x19 makes 7420, which is 252 modulo 256, so the complement is
    // 4. The cast keeps just that low byte.
    EXPECT_EQ(header_complement(image.data()), static_cast<std::uint8_t>(-(29 * 0xFF + 0x19)));
    image[0xBD] = 0x12;  // the complement byte itself is not summed
    EXPECT_EQ(header_complement(image.data()), static_cast<std::uint8_t>(-(29 * 0xFF + 0x19)));
}

TEST(FixHeader, SetsFixedByteUnitCodeAndComplement) {
    std::vector<std::uint8_t> image = sample_image();
    // A wrong unit code, so the test can see it put back to 0.
    image[0xB3] = 0x01;
    const auto outcome = fix_header(image);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.changed);
    EXPECT_TRUE(outcome.notes.empty());
    EXPECT_EQ(image[0xB2], 0x96);
    EXPECT_EQ(image[0xB3], 0x00);
    EXPECT_EQ(header_sum_with_complement(image), 0u);
    EXPECT_EQ(image[0xA0], 'A');  // title untouched

    // Fixing a fixed image must change nothing, so repeated builds do not rewrite it.
    const auto again = fix_header(image);
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.changed);
}

TEST(FixHeader, RefusesBadImagesWithoutChangingThem) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        const char* error_part;
    };
    std::vector<std::uint8_t> not_branch = sample_image();
    not_branch[0] = 0x1E;  // bx lr (0xE12FFF1E)
    not_branch[1] = 0xFF;
    not_branch[2] = 0x2F;
    not_branch[3] = 0xE1;
    std::vector<std::uint8_t> conditional = sample_image();
    // Only the condition field differs from the good image: EQ instead of always. Such an entry
    // could fall through into the logo data.
    conditional[3] = 0x0A;  // beq
    const Case cases[] = {
        {"empty", {}, "smaller than the cartridge header"},
        {"one byte short", std::vector<std::uint8_t>(0xBF, 0), "smaller than the cartridge header"},
        {"bx entry", not_branch, "not an ARM B/BL"},
        {"conditional branch", conditional, "not an ARM B/BL"},
    };
    for (const Case& c : cases) {
        // Works on a copy, so c.image stays as the reference for the comparison after the refusal.
        std::vector<std::uint8_t> image = c.image;
        const auto outcome = fix_header(image);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_NE(outcome.error.find(c.error_part), std::string::npos)
            << c.name << ": " << outcome.error;
        EXPECT_EQ(image, c.image) << c.name;
    }
}

TEST(FixHeader, NotesABlankLogoAreaButWritesNoLogo) {
    std::vector<std::uint8_t> image = sample_image();
    // An area filled with 0xFF counts as blank. It earns one note, yet the fix succeeds and the
    // bytes stay as they are.
    for (std::size_t i = 4; i < 0xA0; ++i) image[i] = 0xFF;
    const auto outcome = fix_header(image);
    ASSERT_TRUE(outcome.ok);
    ASSERT_EQ(outcome.notes.size(), 1u);
    for (std::size_t i = 4; i < 0xA0; ++i) ASSERT_EQ(image[i], 0xFF);
}

class FixFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/gbafix-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        // The stream closes when the function returns, so the bytes are written out before the
        // fixer opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::vector<std::uint8_t> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir_;
};

TEST_F(FixFileTest, FixesInPlaceKeepingModeAndLeavesNoTemporaryFile) {
    const std::string path = write("cart.gba", sample_image());
    // 0640 differs from the 0644 a new file commonly gets, so a replacement that lost the mode
    // would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const auto outcome = fix_file(path);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const auto fixed = read(path);
    ASSERT_EQ(fixed.size(), 0x100u);
    EXPECT_EQ(fixed[0xB2], 0x96);
    EXPECT_EQ(header_sum_with_complement(fixed), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Counts the directory's entries; the cartridge itself must be the only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(FixFileTest, ReportsUnreadableAndTooSmallFilesAndKeepsThem) {
    const auto missing = fix_file((dir_ / "missing.gba").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;

    const auto directory = fix_file(dir_.string());
    EXPECT_FALSE(directory.ok);
    EXPECT_NE(directory.error.find("not a regular file"), std::string::npos) << directory.error;

    // 64 bytes are fewer than the header's 192. The content is compared afterwards, because a
    // refusal must not shorten or rewrite the file.
    const std::vector<std::uint8_t> tiny(0x40, 0xEA);
    const std::string tiny_path = write("tiny.gba", tiny);
    const auto small = fix_file(tiny_path);
    EXPECT_FALSE(small.ok);
    EXPECT_NE(small.error.find("smaller than the cartridge header"), std::string::npos)
        << small.error;
    EXPECT_EQ(read(tiny_path), tiny);
}

}  // namespace
