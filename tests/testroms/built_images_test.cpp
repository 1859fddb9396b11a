/*
 * Checks the images the build leaves on disk without running them. Each cartridge named in a
 * comma-separated build definition is read from the build directory and put through the header
 * check. The BIOS tests share a fixture that loads the image afresh for every test, then read it
 * word by word and follow its ARM branches from the exception vectors into the handlers. They
 * compare instruction encodings, so a change to the handler code can fail them even if it behaves
 * the same.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gba/image/bios_image.h"
#include "gba/image/rom_header.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> cartridge_names() {
    std::vector<std::string> names;
    std::stringstream list(OSTREL_CARTRIDGES);
    // An empty definition gives no names, which the test refuses, since its loop would otherwise
    // pass without checking anything.
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

TEST(BuiltCartridges, PassTheHeaderCheck) {
    const auto names = cartridge_names();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string path = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/" + name + ".gba";
        const std::vector<uint8_t> image = read_file(path);
        // A missing file reads as empty and ends the test here, with its path in the message.
        ASSERT_GE(image.size(), 0xC0u) << path;
        const RomHeaderCheck check = check_rom_header(image.data(), image.size());
        EXPECT_TRUE(check.ok) << name << ": " << check.problem;
        EXPECT_TRUE(check.complement_ok) << name;
        EXPECT_TRUE(check.logo_plausible) << name;
        EXPECT_EQ(check.entry_target, 0x080000C0u) << name;
        EXPECT_EQ(check.title, "GBAOSTREL") << name;
    }
}

class OurBios : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test reads an image
        // that did not load.
        ASSERT_TRUE(bios_.load(OSTREL_BIOS_PATH, "", &error)) << error;
    }
    uint32_t word(uint32_t offset) const { return bios_.read32(offset); }
    // Target of the ARM branch at `offset`.
    uint32_t branch_target(uint32_t offset) const {
        const uint32_t w = word(offset);
        // Shifting left by 8 drops the condition and opcode, and the signed shift back extends the
        // 24-bit offset. For example, 0xEA000006 at 0x18 gives 0x18 + 8 + 6 * 4 = 0x38; the 8 is
        // the ARM pipeline's lead.
        const int32_t imm = static_cast<int32_t>(w << 8) >> 8;
        return offset + 8 + static_cast<uint32_t>(imm * 4);
    }
    // Offset of the first `value` in [from, from + 4 * limit), or 0xFFFFFFFF.
    uint32_t find(uint32_t value, uint32_t from, uint32_t limit) const {
        for (uint32_t i = 0; i < limit; ++i) {
            if (word(from + 4 * i) == value) return from + 4 * i;
        }
        return 0xFFFFFFFFu;
    }

    gba::GbaBiosImage bios_;
};

constexpr uint32_t kBxLr = 0xE12FFF1E;
constexpr uint32_t kBxR12 = 0xE12FFF1C;
// This form and the next write PC with the S bit set, which also restores CPSR from SPSR, as a
// return from an exception must.
constexpr uint32_t kMovsPcLr = 0xE1B0F00E;
constexpr uint32_t kSubsPcLr4 = 0xE25EF004;

TEST_F(OurBios, DigestFileMatchesTheImage) {
    std::ifstream in(OSTREL_BIOS_SHA1_PATH);
    // Reads up to the first white space, so a file name after the digest does no harm.
    std::string recorded;
    in >> recorded;
    EXPECT_EQ(recorded, bios_.digest_hex);
    EXPECT_EQ(recorded.size(), 40u);
}

TEST_F(OurBios, VectorsAreBranches) {
    // Top byte 0xEA is an unconditional B without link; all eight vectors must have it.
    for (uint32_t vector = 0; vector < 0x20; vector += 4) {
        EXPECT_EQ(word(vector) >> 24, 0xEAu) << "vector " << vector;
    }
}

TEST_F(OurBios, IrqHandlerHasTheRetailShape) {
    const uint32_t handler = branch_target(0x18);
    EXPECT_EQ(word(handler), 0xE92D500Fu);       // stmfd sp!, {r0-r3, r12, lr}
    EXPECT_EQ(word(handler + 4), 0xE3A00301u);   // mov r0, #0x04000000
    // PC reads 8 ahead, so LR becomes handler + 16, the ldmfd below.
    EXPECT_EQ(word(handler + 8), 0xE28FE000u);   // add lr, pc, #0: lr = the epilogue
    EXPECT_EQ(word(handler + 12), 0xE510F004u);  // ldr pc, [r0, #-4]
    EXPECT_EQ(word(handler + 16), 0xE8BD500Fu);  // ldmfd sp!, {r0-r3, r12, lr}
    EXPECT_EQ(word(handler + 20), kSubsPcLr4);
}

TEST_F(OurBios, SwiHandlerCallsThroughBxR12AndReturnsWithMovs) {
    const uint32_t handler = branch_target(0x08);
    // Searches 64 words at most; the first match ends the range scanned for calls.
    const uint32_t ret = find(kMovsPcLr, handler, 64);
    ASSERT_NE(ret, 0xFFFFFFFFu);
    // An ARM BL inside the handler whose target is a lone BX R12.
    bool found_bl = false;
    for (uint32_t at = handler; at < ret; at += 4) {
        if ((word(at) >> 24) == 0xEBu) {
            found_bl = true;
            EXPECT_EQ(word(branch_target(at)), kBxR12);
        }
    }
    EXPECT_TRUE(found_bl);
    // The limit counts words: 0x1000 of them are the whole 16 KiB.
    EXPECT_NE(find(kBxLr, 0, 0x1000), 0xFFFFFFFFu);
}

}  // namespace
