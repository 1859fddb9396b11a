/*
 * Checks how a large cartridge image is seen through a table of 512-byte pages, with the mapper
 * alone and behind the bus. An image goes in through configure or load_rom, which resets the
 * table. Registers 0x04, 0x0C and 0x08 then take the operands, and the write to 0x00 comes last
 * because it runs the command. Results show in the page table, the map count and the saved state.
 */
#include "gba/mapper/matrix_mapper.h"

#include <gtest/gtest.h>

#include <vector>

#include "gba/bus/gba_bus.h"

namespace {

using gba::GbaMatrixMapper;

// Each little-endian halfword holds its offset divided by 512, so the one at 0x20400 is 0x0102.
// The numbers wrap after 32 MiB; size must be even and above 0xAC.
std::vector<uint8_t> image(size_t size, char code) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i += 2) {
        bytes[i] = static_cast<uint8_t>(i >> 9);  // page number in the low byte
        bytes[i + 1] = static_cast<uint8_t>(i >> 17);
    }
    // First byte of the game code in the cartridge header, written last so that the page pattern
    // does not replace it.
    bytes[0xAC] = static_cast<uint8_t>(code);
    return bytes;
}

TEST(MatrixMapper, TurnsOnOnlyForLargeImagesThatAskForIt) {
    struct Case {
        size_t size;
        char code;
        bool on;
    };
    const Case cases[] = {{48u << 20, 'M', true}, {48u << 20, 'A', false}, {32u << 20, 'M', false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = image(c.size, c.code);
        GbaMatrixMapper m;
        m.configure(bytes.data(), bytes.size());
        EXPECT_EQ(m.enabled != 0, c.on) << c.size << " " << c.code;
    }
    GbaMatrixMapper m;
    m.configure(nullptr, 48u << 20);
    EXPECT_EQ(m.enabled, 0);
}

TEST(MatrixMapper, ResetShowsTheFirstPagesOfTheImage) {
    const std::vector<uint8_t> bytes = image(48u << 20, 'M');
    GbaMatrixMapper m;
    m.configure(bytes.data(), bytes.size());
    // Entries are byte offsets into the image. The upper eight start again at 0x200, so the last
    // page ends at 0x1000 + 0x200 = 0x1200.
    EXPECT_EQ(m.pages[0], 0x0000u);
    EXPECT_EQ(m.pages[7], 0x0E00u);
    EXPECT_EQ(m.pages[8], 0x0200u);
    EXPECT_EQ(m.pages[15], 0x1000u);
    EXPECT_EQ(m.highest_physical_end, 0x1200u);
    EXPECT_EQ(m.maps, 0u);
}

TEST(MatrixMapper, MapCommandThroughTheBus) {
    const std::vector<uint8_t> bytes = image(48u << 20, 'M');
    auto bus = std::make_unique<gba::GbaBus>();
    bus->load_rom(bytes.data(), bytes.size());
    bus->write16(0x08800104, 0x0010);
    bus->write16(0x0880010C, 0x0008);
    bus->write16(0x08800108, 0x0000);
    bus->write16(0x08800100, 0x0001);
    EXPECT_EQ(bus->matrix.maps, 1u);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(bus->matrix.pages[k], 0x10u + 0x200u * k);
    }
    EXPECT_EQ(bus->read8(0x08000200), bytes[0x210]);
    // The view points into bytes itself, so the image must outlive the bus.
    EXPECT_EQ(bus->code_view(0x08000200, 16), bytes.data() + 0x210);
    bus->write8(0x08800100, 1);
    EXPECT_EQ(bus->unmapped_count, 1u) << "byte writes do not reach the registers";
}

TEST(MatrixMapper, RefusesAnEightKilobyteMapping) {
    const std::vector<uint8_t> bytes = image(48u << 20, 'M');
    GbaMatrixMapper m;
    m.configure(bytes.data(), bytes.size());
    uint32_t before[16];
    std::copy(std::begin(m.pages), std::end(m.pages), before);
    // 0x10 pages of 512 bytes make 8 KiB; the refused command must leave the table untouched.
    m.write_register(0x0C, 0x10);
    m.write_register(0x04, 0x4000);
    m.write_register(0x00, 1);
    EXPECT_EQ(m.maps, 0u);
    EXPECT_TRUE(std::equal(std::begin(m.pages), std::end(m.pages), before));
}

TEST(MatrixMapper, TranslateChecksTheImageBounds) {
    GbaMatrixMapper m;
    m.configure(nullptr, 8u << 20);
    uint64_t t = 0;
    // The image ends at 0x800000: two bytes from 0x7FFFFE just fit, from 0x7FFFFF they run one
    // past.
    EXPECT_TRUE(m.translate(0x7FFFFE, 2, &t));
    EXPECT_EQ(t, 0x7FFFFEu);
    EXPECT_FALSE(m.translate(0x7FFFFF, 2, &t));
    EXPECT_FALSE(m.translate(0, 0, &t));
    EXPECT_FALSE(m.translate(0, 1, nullptr));
}

TEST(MatrixMapper, StateRoundTripsAndRejectsAnotherImage) {
    const std::vector<uint8_t> bytes = image(48u << 20, 'M');
    GbaMatrixMapper m;
    m.configure(bytes.data(), bytes.size());
    m.write_register(0x04, 0x10);
    m.write_register(0x0C, 8);
    m.write_register(0x08, 0);
    m.write_register(0x00, 0x11);
    SnapshotWriter w;
    m.save_state(w);
    ASSERT_EQ(w.size(), GbaMatrixMapper::kStateSize);

    GbaMatrixMapper same;
    same.configure(bytes.data(), bytes.size());
    SnapshotReader r(w);
    ASSERT_TRUE(same.load_state(r));
    SnapshotWriter again;
    same.save_state(again);
    EXPECT_EQ(again, w);

    const std::vector<uint8_t> other_bytes = image(40u << 20, 'M');
    GbaMatrixMapper other;
    other.configure(other_bytes.data(), other_bytes.size());
    SnapshotReader r2(w);
    // A state from another image size loads without error but leaves the mapper off, with its own
    // size kept.
    ASSERT_TRUE(other.load_state(r2));
    EXPECT_EQ(other.enabled, 0);
    EXPECT_EQ(other.maps, 0u);
    EXPECT_EQ(other.rom_size, other_bytes.size());

    SnapshotReader shortr(w.data(), w.size() - 1);
    GbaMatrixMapper untouched;
    untouched.configure(bytes.data(), bytes.size());
    EXPECT_FALSE(untouched.load_state(shortr));
    EXPECT_EQ(untouched.pages[8], 0x200u);
}

}  // namespace
