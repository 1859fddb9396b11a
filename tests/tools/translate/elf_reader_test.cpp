// The ELF reader on one of our cartridges' ELFs (built by the cartridge
// rules) and on damaged copies of it: every damage gives a clear refusal.
#include "elf_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "gba/image/binary_file.h"
#include "plan_sources.h"

namespace {

using translate::ElfInfo;
using translate::parse_elf;

// Gives an empty vector when the ELF was not built; the tests then skip instead of failing.
std::vector<uint8_t> mixed_elf() {
    std::string error;
    return read_binary_file(std::string(GBAOSTREL_BUILD_DIR) + "/testroms/cpu_c_mixed.elf", &error);
}

// Copies bytes because `o` need not be aligned for a uint32_t. The value goes in host byte order,
// which matches the file on a little-endian host. The caller must leave four bytes from `o` on.
void put32(std::vector<uint8_t>& b, size_t o, uint32_t v) { std::memcpy(&b[o], &v, 4); }
uint32_t get32(const std::vector<uint8_t>& b, size_t o) {
    uint32_t v;
    std::memcpy(&v, &b[o], 4);
    return v;
}

TEST(ElfReader, ReadsFunctionsMappingSymbolsAndRamSections) {
    const std::vector<uint8_t> file = mixed_elf();
    if (file.empty()) GTEST_SKIP() << "cartridges are not part of this build";
    const ElfInfo elf = parse_elf(file, "cpu_c_mixed.elf");
    EXPECT_EQ(elf.entry, 0x08000000u);
    bool memcpy_thumb = false;
    for (const auto& f : elf.functions) {
        // A Thumb function's ELF symbol value has bit 0 set; the reader must move that bit into
        // `thumb` and leave an even address.
        if (f.name == "memcpy") memcpy_thumb = f.thumb && (f.address & 1u) == 0;
    }
    EXPECT_TRUE(memcpy_thumb) << "memcpy is a Thumb function; bit 0 is the state, not the address";
    bool arm_at_entry = false;
    for (const auto& m : elf.mapping) {
        if (m.address == 0x08000000u) arm_at_entry = m.kind == translate::MappingKind::Arm;
    }
    EXPECT_TRUE(arm_at_entry) << "crt0 starts in ARM state";
    bool iwram = false;
    for (const auto& s : elf.sections) {
        if (s.name == ".iwram") {
            iwram = true;
            // Code in this section runs from internal RAM but is stored in ROM, so its two
            // addresses must be kept apart.
            EXPECT_EQ(s.run_address, 0x03000000u);
            EXPECT_GE(s.load_address, 0x08000000u) << "copied from its load address in ROM";
            EXPECT_TRUE(s.executable);
        }
    }
    EXPECT_TRUE(iwram);
}

struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
    const char* message;
};

// The offsets are those of the 32-bit ELF header: 4 is the class, 5 the byte order, 18 the
// machine, 32 the section table's file offset and 50 the index of the section name table. A length
// of 40 cuts into the 52-byte header itself. Cutting 100 bytes past the table's start leaves room
// for two whole 40-byte entries.
const Damage kDamages[] = {
    {"truncated header", [](std::vector<uint8_t>& b) { b.resize(40); }, "ELF header"},
    {"bad magic", [](std::vector<uint8_t>& b) { b[1] = 'X'; }, "not an ELF file"},
    {"64-bit", [](std::vector<uint8_t>& b) { b[4] = 2; }, "not a 32-bit"},
    {"big-endian", [](std::vector<uint8_t>& b) { b[5] = 2; }, "not a little-endian"},
    {"other machine", [](std::vector<uint8_t>& b) { b[18] = 3; }, "not an ARM"},
    {"section table past the end", [](std::vector<uint8_t>& b) { put32(b, 32, 0xFFFFFF00u); },
     "section header table"},
    {"cut inside the sections", [](std::vector<uint8_t>& b) { b.resize(get32(b, 32) + 100); },
     "outside the file"},
    {"no section names",
     [](std::vector<uint8_t>& b) {
         b[50] = 0xEE;
         b[51] = 0x00;
     },
     "section name table"},
};

TEST(ElfReader, RefusesDamagedFiles) {
    const std::vector<uint8_t> good = mixed_elf();
    if (good.empty()) GTEST_SKIP() << "cartridges are not part of this build";
    for (const Damage& d : kDamages) {
        // Each damage starts from a fresh copy, so one case's message cannot come from another's
        // damage.
        std::vector<uint8_t> bad = good;
        d.apply(bad);
        try {
            parse_elf(bad, "x.elf");
            ADD_FAILURE() << d.what << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos)
                << d.what << ": " << e.what();
            // rfind with position 0 matches only at the start, so this requires the file name as a
            // prefix of the message.
            EXPECT_EQ(std::string(e.what()).rfind("x.elf: ", 0), 0u) << d.what;
        }
    }
}

// Damaged files of every kind are refused or read, never read outside the
// file (the sanitizer build checks that), and what is read plans and cuts
// against the cartridge image without leaving it.
TEST(ElfReader, RandomDamageIsRefusedOrReadWithinBounds) {
    const std::vector<uint8_t> good = mixed_elf();
    std::string error;
    const std::vector<uint8_t> rom =
        read_binary_file(std::string(GBAOSTREL_BUILD_DIR) + "/testroms/cpu_c_mixed.gba", &error);
    if (good.empty() || rom.empty()) GTEST_SKIP() << "cartridges are not part of this build";
    const translate::CodeImageBytes image{rom.data(), rom.size(), 0x08000000u};
    // Taken from the undamaged file, so damage to the header cannot move the range that later
    // damage is aimed at.
    const uint32_t shoff = get32(good, 32);
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed: every run makes the same damage, so a
    // failure can be repeated. Its low bits have short periods, which is why callers shift them
    // away.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    int read = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 4; ++k) {
            // Headers, section table and the symbol data are where damage bites.
            const uint32_t where = (next() >> 8) % 3;
            // The first 64 bytes cover the header; the second range goes from the section table to
            // the end of the file; the third is the whole file.
            const size_t o = where == 0   ? (next() >> 8) % 64
                             : where == 1 ? shoff + (next() >> 8) % (bad.size() - shoff)
                                          : (next() >> 8) % bad.size();
            bad[o] = static_cast<uint8_t>(next() >> 16);
        }
        // A runtime_error from parsing, planning or cutting counts as a refusal. An exception of
        // another type is not caught here and fails the test.
        try {
            const ElfInfo elf = parse_elf(bad, "x.elf");
            const translate::ImagePlan plan = translate::plan_from_elf(image, elf, false, "x.elf");
            for (const auto& f : translate::cut_functions(plan)) {
                // Order matters: the length in the last check is unsigned and would wrap if end
                // were below start. The 64-bit sum keeps a load address near the top of the
                // address space from wrapping back into range.
                ASSERT_LE(f.start, f.end);
                ASSERT_GE(f.load, image.base);
                ASSERT_LE(uint64_t{f.load} + (f.end - f.start), image.base + image.size);
            }
            ++read;
        } catch (const std::runtime_error&) {
        }
    }
    // Without this, a reader that refused everything would pass, as the bounds checks would not
    // run at all.
    EXPECT_GT(read, 0) << "some damage leaves a readable file";
}

}  // namespace
