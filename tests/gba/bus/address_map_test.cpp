/*
 * Splits sample 32-bit bus addresses into a region number and an offset inside that region, and
 * compares both with a table. The addresses sit at region edges and in mirrors, where a wrong mask
 * or a wrong fold shows. A second test checks the region names, including the answer for a number
 * without a name.
 */
#include "gba/bus/address_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MapCase {
    uint32_t address;
    uint32_t region;
    uint32_t offset;
};

TEST(AddressMap, ClassifiesAndMirrorsEveryRegion) {
    // Offsets are taken after mirroring. 0x02040001 is 0x40001 past the EWRAM base and wraps at
    // 256 KiB to 1. VRAM repeats every 128 KiB but holds 96 KiB, so 0x06018000 steps back by
    // 0x8000 to 0x10000. Open-bus rows expect offset 0 whatever the address.
    const MapCase cases[] = {
        {0x00000000, gba::kRegionBios, 0x0},      {0x00003FFF, gba::kRegionBios, 0x3FFF},
        {0x00004000, gba::kRegionOpenBus, 0},     {0x01FFFFFF, gba::kRegionOpenBus, 0},
        {0x02000000, gba::kRegionEwram, 0},       {0x0203FFFC, gba::kRegionEwram, 0x3FFFC},
        {0x02FFFFFC, gba::kRegionEwram, 0x3FFFC}, {0x02040001, gba::kRegionEwram, 1},
        {0x03007FFF, gba::kRegionIwram, 0x7FFF},  {0x03FF8004, gba::kRegionIwram, 4},
        {0x04000130, gba::kRegionIo, 0x130},      {0x04010800, gba::kRegionIo, 0x10800},
        {0x05000400, gba::kRegionPalette, 0},     {0x050003FE, gba::kRegionPalette, 0x3FE},
        {0x06000000, gba::kRegionVram, 0},        {0x06010000, gba::kRegionVram, 0x10000},
        {0x06017FFF, gba::kRegionVram, 0x17FFF},  {0x06018000, gba::kRegionVram, 0x10000},
        {0x0601FFFE, gba::kRegionVram, 0x17FFE},  {0x06020004, gba::kRegionVram, 4},
        {0x07000400, gba::kRegionOam, 0},         {0x08000000, gba::kRegionRom, 0},
        {0x0A000010, gba::kRegionRom, 0x10},      {0x0DFFFFFF, gba::kRegionRom, 0x1FFFFFF},
        {0x0E000000, gba::kRegionSave, 0},        {0x0FFFFFFF, gba::kRegionSave, 0x1FFFFFF},
        {0x10000000, gba::kRegionOpenBus, 0},     {0xFFFFFFFF, gba::kRegionOpenBus, 0},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(gba::classify_address(c.address), c.region);
        EXPECT_EQ(gba::region_offset(c.address), c.offset);
    }
}

TEST(AddressMap, NamesRegions) {
    EXPECT_EQ(std::string(gba::region_name(gba::kRegionBios)), "BIOS");
    EXPECT_EQ(std::string(gba::region_name(gba::kRegionOpenBus)), "OPENBUS");
    EXPECT_EQ(std::string(gba::region_name(gba::kRegionUnknown)), "UNKNOWN");
    EXPECT_EQ(std::string(gba::region_name(11)), "??");
}

}  // namespace
