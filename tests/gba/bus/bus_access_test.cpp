/*
 * Drives the GBA bus through reads and writes of different widths and checks what each memory
 * answers: mirrors, byte-write rules, open bus, save media, wait states and cartridge devices. A
 * test usually takes a fresh bus from make_bus, sets up state directly in its fields, makes the
 * access and then compares the result. That bus lists accesses with nothing behind them in its
 * unmapped vector, so a test can also demand that an access was reported or that it was not. An
 * observer hooked to the bus is tested last, as it can see a write and stop it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_test_support.h"
#include "gba/image/bios_image.h"

namespace {

using gba_test::make_bus;

TEST(BusMemory, MirrorsReachTheSameBytes) {
    auto bus = make_bus();
    // Each pair writes through one address and reads through another that folds to the same
    // offset: 0x0203FFFC and 0x02FFFFFC both leave 0x3FFFC modulo 256 KiB.
    bus->write32(0x0203FFFC, 0xCAFEF00D);
    EXPECT_EQ(bus->read32(0x02FFFFFC), 0xCAFEF00Du);
    bus->write16(0x03007FFE, 0x1234);
    EXPECT_EQ(bus->read16(0x03FFFFFE), 0x1234u);
    // This pair holds for the tiled modes. In a bitmap mode 0x06018000 has no memory behind it and
    // would read 0.
    bus->write32(0x06010000, 0x11223344);
    EXPECT_EQ(bus->read32(0x06018000), 0x11223344u) << "upper VRAM mirrors object VRAM";
    bus->write16(0x0601FFFE, 0xBEEF);
    EXPECT_EQ(bus->read16(0x06017FFE), 0xBEEFu);
    bus->write16(0x05000002, 0x7FFF);
    EXPECT_EQ(bus->read16(0x05000402), 0x7FFFu);
    bus->write16(0x07000006, 0x0123);
    EXPECT_EQ(bus->read16(0x07FFFC06), 0x0123u);
    EXPECT_TRUE(bus->unmapped.empty());
}

// Palette and background VRAM take a byte into both halves of the halfword, object VRAM and OAM
// drop it, and work RAM stores just the addressed byte. In EWRAM, 0xAB at an odd address therefore
// reads back as 0xAB00.
TEST(BusMemory, ByteWritesFollowEachVideoMemoryBusWidth) {
    struct Case {
        const char* what;
        uint16_t dispcnt;
        uint32_t address;
        uint16_t expected;  // halfword at address & ~1 after writing 0xAB
    };
    // The border between background and object VRAM moves with the mode: 0x06010001 is object
    // memory in mode 0, while in mode 3 the bitmap still covers 0x06013FFE and object memory
    // starts at 0x06014000.
    const Case cases[] = {
        {"palette", 0, 0x05000011, 0xABAB},
        {"background VRAM, tiled mode", 0, 0x0600FFFF, 0xABAB},
        {"object VRAM, tiled mode", 0, 0x06010001, 0x0000},
        {"bitmap VRAM, mode 3", 3, 0x06013FFE, 0xABAB},
        {"object VRAM, mode 3", 3, 0x06014000, 0x0000},
        {"OAM", 0, 0x07000001, 0x0000},
        {"EWRAM", 0, 0x02000001, 0xAB00},
        {"IWRAM", 0, 0x03000000, 0x00AB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bus for each case keeps the halfword at zero beforehand, which is what lets an
        // expected 0x0000 mean that the byte was dropped.
        auto bus = make_bus();
        // The display mode has to be in place before the byte write, because it decides which rule
        // applies to the address.
        bus->write16(0x04000000, c.dispcnt);
        bus->write8(c.address, 0xAB);
        EXPECT_EQ(bus->read16(c.address & ~1u), c.expected);
    }
}

// The upper 32 KiB of each VRAM window repeat object VRAM, except that in the
// bitmap modes the repeat of the bitmap's last 16 KiB (0x18000-0x1BFFF) has
// nothing behind it. Each case fills VRAM with a pattern, makes one access in
// the given mode and compares what it read, or where its write landed.
TEST(BusMemory, UpperVramWindowInEachMode) {
    enum Access { kRead, kWrite };
    struct Case {
        uint16_t mode;
        uint32_t address;
        uint32_t width;
        Access access;
        int64_t backing;  // VRAM offset behind the address, -1 for none
    };
    std::vector<Case> cases;
    // Six modes, nine spots, two widths and two kinds of access give 216 cases. The backing offset
    // follows from two folds: 0x0603C010 loses 0x20000 for the window and 0x8000 for the mirror,
    // leaving 0x14010.
    for (uint16_t mode = 0; mode <= 5; ++mode) {
        const bool bitmap = mode >= 3;
        const struct {
            uint32_t address;
            int64_t backing;
        } spots[] = {
            {0x06010000, 0x10000},
            {0x06017FFC, 0x17FFC},
            {0x06018000, bitmap ? -1 : 0x10000},
            {0x0601A468, bitmap ? -1 : 0x12468},
            {0x0601BFFC, bitmap ? -1 : 0x13FFC},
            {0x0601C000, 0x14000},
            {0x0601FFFC, 0x17FFC},
            {0x06038000, bitmap ? -1 : 0x10000},  // the next 128 KiB window
            {0x0603C010, 0x14010},
        };
        for (const auto& spot : spots) {
            for (uint32_t width : {2u, 4u}) {
                for (Access access : {kRead, kWrite}) {
                    cases.push_back({mode, spot.address, width, access, spot.backing});
                }
            }
        }
    }
    // The low bit is set so that no pattern byte is 0, which keeps the 0 read from unbacked space
    // apart from real memory. The o >> 8 term is needed because o * 7 alone repeats every 256
    // bytes and would hide an access that landed a page away.
    const auto pattern = [](uint32_t o) { return static_cast<uint8_t>((o * 7 + (o >> 8)) | 1); };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << (c.access == kRead ? " read" : " write") << c.width * 8
                     << " at 0x" << std::hex << c.address);
        auto bus = make_bus();
        // VRAM is filled through the array and not through the bus, so the starting contents do
        // not depend on the mirror rules under test.
        for (uint32_t o = 0; o < gba::GbaBus::kVramSize; ++o) bus->vram[o] = pattern(o);
        bus->write16(0x04000000, c.mode);
        const uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        if (c.access == kRead) {
            uint32_t expected = 0;
            // Builds the little-endian value byte by byte. With a backing of -1 the loop does not
            // run and the expected value stays 0.
            for (uint32_t i = 0; c.backing >= 0 && i < c.width; ++i) {
                expected |= static_cast<uint32_t>(pattern(static_cast<uint32_t>(c.backing) + i))
                            << (8 * i);
            }
            const uint32_t got = c.width == 4 ? bus->read32(c.address) : bus->read16(c.address);
            EXPECT_EQ(got & mask, expected);
        } else {
            const uint32_t value = 0xA55AC33Cu & mask;
            if (c.width == 4) {
                bus->write32(c.address, value);
            } else {
                bus->write16(c.address, static_cast<uint16_t>(value));
            }
            // The whole of VRAM is compared, so a write that lands in a second place also fails.
            // Inside the written span, lane picks the byte: lane 1 of 0xA55AC33C is 0xC3. The test
            // for backing >= 0 is needed because with -1 byte 0 would get lane 1 and count as
            // written.
            for (uint32_t o = 0; o < gba::GbaBus::kVramSize; ++o) {
                const int64_t lane = static_cast<int64_t>(o) - c.backing;
                const uint8_t want = c.backing >= 0 && lane >= 0 && lane < c.width
                                         ? static_cast<uint8_t>(value >> (8 * lane))
                                         : pattern(o);
                if (bus->vram[o] != want) {
                    ADD_FAILURE() << "VRAM byte 0x" << std::hex << o << " is 0x" << +bus->vram[o]
                                  << ", wanted 0x" << +want;
                    // One wrong byte is enough to fail the case; going on would add a failure for
                    // each further mismatch.
                    break;
                }
            }
        }
        // Unbacked VRAM is still part of the VRAM region, so touching it is not reported as an
        // unmapped access.
        EXPECT_TRUE(bus->unmapped.empty());
    }
}

// A byte write keeps its own rule in the mirror: bitmap bytes land in both
// halves of the halfword, object bytes are dropped, and in the bitmap modes
// the unbacked part takes none.
TEST(BusMemory, ByteWritesToTheUpperVramWindow) {
    struct Case {
        uint16_t mode;
        uint32_t address;
        uint32_t halfword;  // VRAM offset of the halfword to look at
        uint16_t expected;  // after writing 0xAB
    };
    const Case cases[] = {
        {0, 0x06018001, 0x10000, 0x0000},  // object VRAM in the tiled modes
        {0, 0x0601C000, 0x14000, 0x0000},
        {3, 0x06018001, 0x10000, 0x0000},  // unbacked, not the bitmap below
        {4, 0x0601BFFE, 0x13FFE, 0x0000},
        {3, 0x0601C000, 0x14000, 0x0000},  // object VRAM in the bitmap modes
        {5, 0x06013FFF, 0x13FFE, 0xABAB},  // the bitmap itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " at 0x" << std::hex << c.address);
        auto bus = make_bus();
        bus->write16(0x04000000, c.mode);
        bus->write8(c.address, 0xAB);
        uint16_t got = 0;
        // The halfword is taken straight from the array. Through the bus, 0x06018000 in mode 3
        // reads 0 even if the byte had leaked into the bitmap at 0x10000.
        std::memcpy(&got, bus->vram + c.halfword, 2);
        EXPECT_EQ(got, c.expected);
        // The mask picks out 0x18000-0x1BFFF of a window: 0x0601BFFE & 0x1C000 is 0x18000.
        // Elsewhere the low byte of the expected halfword serves for odd addresses too, since both
        // halves are equal in these cases.
        EXPECT_EQ(bus->read8(c.address), (c.address & 0x1C000) == 0x18000 && c.mode >= 3
                                             ? 0u
                                             : static_cast<uint32_t>(c.expected & 0xFF));
    }
}

// While bios_readable is set, reads return image bytes and a word read is remembered in
// last_bios_word. Once it is cleared, the address merely picks a lane of bios_latch: with
// 0xE3A02004, address 0x13 gives byte 3, 0xE3, and address 0x02 gives the upper half, 0xE3A0.
TEST(BusBios, ProtectedReadsSeeTheLatch) {
    auto bios = std::make_unique<gba::GbaBiosImage>();
    bios->loaded = 1;
    for (int i = 0; i < 16384; ++i) {
        bios->bytes[i] = static_cast<uint8_t>(i * 7);
    }
    auto bus = make_bus();
    // The bus gets a plain pointer while the unique_ptr keeps ownership, so the image is declared
    // before the bus and outlives it.
    bus->bios = bios.get();
    bus->bios_latch = 0xE3A02004;
    bus->bios_readable = 1;
    EXPECT_EQ(bus->read8(0x10), static_cast<uint8_t>(0x10 * 7));
    EXPECT_EQ(bus->read32(0x20), bios->read32(0x20));
    EXPECT_EQ(bus->last_bios_word, bios->read32(0x20));

    bus->bios_readable = 0;
    EXPECT_EQ(bus->read8(0x10), 0x04);
    EXPECT_EQ(bus->read8(0x13), 0xE3);
    EXPECT_EQ(bus->read16(0x02), 0xE3A0);
    EXPECT_EQ(bus->read32(0x100), 0xE3A02004u);
    bus->write32(0x0, 0);  // ignored, not reported
    EXPECT_TRUE(bus->unmapped.empty());
}

// Every memory filled with bytes that differ from halfword to halfword, so a
// wrong half or a wrong offset shows.
struct OpenBusFixture {
    OpenBusFixture() : rom(0x1000), bios(std::make_unique<gba::GbaBiosImage>()), bus(make_bus()) {
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 3 + 1);
        bios->loaded = 1;
        for (int i = 0; i < 16384; ++i) bios->bytes[i] = static_cast<uint8_t>(i * 5 + 2);
        bus->bios = bios.get();
        bus->load_rom(rom.data(), rom.size());
        for (uint32_t i = 0; i < 0x400; i += 4) {
            for (const uint32_t base :
                 {0x02000000u, 0x03000000u, 0x05000000u, 0x06000000u, 0x07000000u}) {
                // The low halfword of each word is its offset and the upper one is the offset plus
                // 2 with a tag for the memory in its top byte. The EWRAM word at 0x104 becomes
                // 0x21060104, the IWRAM one 0x31060104. 0x400 bytes also fill palette RAM and OAM
                // completely.
                bus->write32(base + i, (base >> 20) * 0x01000000u + i * 0x00010001u + 0x00020000u);
            }
        }
    }
    // Expected values come from ordinary bus reads, so these tests rest on those being right. The
    // halfword is widened to 32 bits so that multiplying by 0x10001 can double it.
    uint32_t h(uint32_t address) { return bus->read16(address); }
    uint32_t w(uint32_t address) { return bus->read32(address); }

    // Members are destroyed in reverse order, so the bus goes first, while the BIOS image it
    // points to still exists.
    std::vector<uint8_t> rom;
    std::unique_ptr<gba::GbaBiosImage> bios;
    std::unique_ptr<gba_test::RecordingBus> bus;
};

TEST(BusOpenBus, ThePrefetchedOpcodeOfEachKindOfMemory) {
    OpenBusFixture f;
    f.bus->fetch_latch = 0xE12FFF19;
    struct Case {
        const char* what;
        uint32_t pc;
        bool thumb;
        uint32_t expected;
    };
    // ARM code prefetches from pc+8 and Thumb code from pc+4. IWRAM is 32 bits wide, so a Thumb
    // fetch replaces one half and the other keeps the fetch before it: pc 0x03000100 gives 0x0104
    // below 0x3102, that is 0x31020104. Past the image each halfword is its address divided by 2:
    // 0x08001008 gives 0x0804 and the next 0x0805.
    const Case cases[] = {
        {"ARM in the cartridge: the word at pc+8", 0x08000100, false, f.w(0x08000108)},
        {"Thumb in the cartridge: the halfword at pc+4 twice", 0x08000100, true,
         f.h(0x08000104) * 0x10001u},
        {"ARM past the image end: the empty-bus pattern", 0x08001000, false, 0x08050804u},
        {"ARM in the BIOS, read protection aside", 0x00000100, false, f.bios->read32(0x108)},
        {"Thumb in the BIOS: the whole word, aligned pc", 0x00000100, true, f.bios->read32(0x104)},
        {"Thumb in the BIOS: the whole word, odd halfword", 0x00000102, true,
         f.bios->read32(0x104)},
        {"ARM in EWRAM", 0x02000100, false, f.w(0x02000108)},
        {"Thumb in EWRAM (16-bit bus)", 0x02000102, true, f.h(0x02000106) * 0x10001u},
        {"ARM in IWRAM", 0x03000100, false, f.w(0x03000108)},
        {"Thumb in IWRAM, aligned pc: the previous fetch above", 0x03000100, true,
         f.h(0x03000104) | f.h(0x03000102) << 16},
        {"Thumb in IWRAM, odd halfword: the previous fetch below", 0x03000102, true,
         f.h(0x03000104) | f.h(0x03000106) << 16},
        {"Thumb in palette RAM", 0x05000010, true, f.h(0x05000014) * 0x10001u},
        {"Thumb in VRAM", 0x06000020, true, f.h(0x06000024) * 0x10001u},
        {"Thumb in OAM: the whole word", 0x07000102, true, f.w(0x07000104)},
        {"ARM in unmapped space: what its fetches see", 0x10000000, false, 0xE12FFF19u},
        {"Thumb in unmapped space", 0x00004000, true, 0xE12FFF19u},
        {"code in the I/O registers fetches nothing modelled", 0x04000000, false, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.bus->open_bus_value(c.pc, c.thumb), c.expected);
    }
}

TEST(BusOpenBus, UnmappedReadsSeeThePrefetchOfTheReadingInstruction) {
    OpenBusFixture f;
    // exec_pc and exec_thumb describe the instruction doing the read and must be set first, since
    // the open-bus value is worked out from them during the access.
    f.bus->exec_pc = 0x03000100;
    const uint32_t iwram_prefetch = f.w(0x03000108);
    EXPECT_EQ(f.bus->read32(0x00004000), iwram_prefetch);
    ASSERT_EQ(f.bus->unmapped.size(), 1u);
    EXPECT_FALSE(f.bus->unmapped[0].is_write);
    EXPECT_EQ(f.bus->unmapped[0].value, iwram_prefetch);

    f.bus->exec_pc = 0x08000100;
    f.bus->exec_thumb = 1;
    EXPECT_EQ(f.bus->read32(0x01000000), f.h(0x08000104) * 0x10001u);
    EXPECT_EQ(f.bus->read16(0x10000002), f.h(0x08000104));

    f.bus->exec_thumb = 0;
    // The low address bits choose the lane: 0x10000003 takes the top byte of the word at
    // 0x08000108, which is 0x22 with this image.
    EXPECT_EQ(f.bus->read8(0x10000003), f.w(0x08000108) >> 24);
    EXPECT_EQ(f.bus->unmapped.back().value, f.w(0x08000108)) << "reported before the shift";
}

// An ARM fetch gets the whole latch, and a Thumb fetch the half chosen by address bit 1: 0xE12F at
// 0x10000000 and 0x4748 at 0x10000002. Each of these fetches is also reported, the Thumb ones with
// width 2.
TEST(BusOpenBus, FetchesFromUnmappedSpaceSeeTheLatch) {
    auto bus = make_bus();
    bus->fetch_latch = 0x4748E12F;
    EXPECT_EQ(bus->fetch_unmapped(0xE12FFF18, false), 0x4748E12Fu);
    EXPECT_EQ(bus->fetch_unmapped(0x10000000, true), 0xE12Fu);
    EXPECT_EQ(bus->fetch_unmapped(0x10000002, true), 0x4748u);
    ASSERT_EQ(bus->unmapped.size(), 3u);
    EXPECT_EQ(bus->unmapped[0].address, 0xE12FFF18u);
    EXPECT_EQ(bus->unmapped[2].width, 2);
}

// With nothing driving the bus, a halfword reads as the low 16 bits of its address divided by 2.
// 0x08800000 gives 0x0000 and 0x08800002 gives 0x0001, hence the word 0x00010000. The byte at
// 0x08800203 is the high half of 0x0101.
TEST(BusCartridge, ReadsPastTheImageSeeTheEmptyBusPattern) {
    std::vector<uint8_t> rom(0x800000, 0x5A);
    auto bus = make_bus();
    bus->load_rom(rom.data(), rom.size());
    EXPECT_EQ(bus->read32(0x087FFFFC), 0x5A5A5A5Au);
    EXPECT_EQ(bus->read32(0x08800000), 0x00010000u);
    EXPECT_EQ(bus->read16(0x08800002), 0x0001u);
    EXPECT_EQ(bus->read8(0x08800003), 0x00);
    EXPECT_EQ(bus->read8(0x08800203), 0x01);
    EXPECT_EQ(bus->read16(0x0A800002), 0x0001u) << "wait-state mirrors";
}

TEST(BusCartridge, WritesWithoutADeviceAreReported) {
    auto bus = make_bus();
    bus->write16(0x08000000, 0x1234);
    ASSERT_EQ(bus->unmapped.size(), 1u);
    EXPECT_TRUE(bus->unmapped[0].is_write);
    EXPECT_EQ(bus->unmapped[0].width, 2);
    EXPECT_EQ(bus->read16(0x08000000), 0x0000u);
}

TEST(BusCartridge, OwnReportCountsUnmappedAccesses) {
    // A plain GbaBus is used here instead of the recording one, so that the count kept by the bus
    // itself is tested.
    auto bus = std::make_unique<gba::GbaBus>();
    bus->write8(0x08000000, 1);
    bus->read8(0x0E000000);  // no save media
    bus->read32(0xF0000000);
    EXPECT_EQ(bus->unmapped_count, 3u);
}

TEST(BusSave, WithoutSaveMediaReadsFloatHighAndAreReported) {
    auto bus = make_bus();
    EXPECT_EQ(bus->read8(0x0E000000), 0xFF);
    EXPECT_EQ(bus->read16(0x0E001234), 0xFFFFu);
    EXPECT_EQ(bus->read32(0x0F000000), 0xFFFFFFFFu);
    ASSERT_EQ(bus->unmapped.size(), 3u);
    EXPECT_FALSE(bus->unmapped[0].is_write);
}

// The save bus is 8 bits wide, so a wider read sees one byte in each lane. Offset 0x8010 wraps at
// 32 KiB to 0x10.
TEST(BusSave, SramRepeatsItsByteOnWiderReads) {
    auto bus = make_bus();
    bus->save.init_sram(32768);
    bus->write8(0x0E000010, 0xAB);
    EXPECT_EQ(bus->read8(0x0E000010), 0xAB);
    EXPECT_EQ(bus->read16(0x0E000010), 0xABABu);
    EXPECT_EQ(bus->read32(0x0E000010), 0xABABABABu);
    EXPECT_EQ(bus->read8(0x0E008010), 0xAB) << "32 KiB SRAM mirrors";
    EXPECT_TRUE(bus->unmapped.empty());
}

// A wide store writes a single byte, the value shifted right by 8 times the low address bits:
// 0x11223344 at 0x0E000031 stores 0x33.
TEST(BusSave, WiderStoresPutTheByteOfTheAddressedLane) {
    struct Case {
        uint32_t address;
        uint32_t width;
        uint32_t value;
        uint8_t expected;  // byte stored at address
    };
    const Case cases[] = {
        {0x0E000020, 2, 0xAABB, 0xBB},     {0x0E000021, 2, 0xAABB, 0xAA},
        {0x0E000030, 4, 0x11223344, 0x44}, {0x0E000031, 4, 0x11223344, 0x33},
        {0x0E000032, 4, 0x11223344, 0x22}, {0x0E000033, 4, 0x11223344, 0x11},
    };
    for (const Case& c : cases) {
        // Cases use neighbouring addresses such as 0x20 and 0x21, so a shared bus would break the
        // check that the neighbour still holds 0xFF.
        auto bus = make_bus();
        bus->save.init_sram(32768);
        if (c.width == 2)
            bus->write16(c.address, static_cast<uint16_t>(c.value));
        else
            bus->write32(c.address, c.value);
        EXPECT_EQ(bus->read8(c.address), c.expected)
            << std::hex << c.address << " width " << c.width;
        EXPECT_EQ(bus->read16(c.address), c.expected * 0x0101u) << std::hex << c.address;
        EXPECT_EQ(bus->read8(c.address ^ 1), 0xFF) << "the neighbour byte is untouched";
    }
}

// The top byte carries the EWRAM wait setting: 0x0E gives 1 wait, against 2 before any write. 0xFF
// is stored in the register but leaves the wait at 2. A write to byte 2 changes the register
// alone, and 0x04010803 reaches the same register through a mirror 64 KiB up.
TEST(BusMemoryControl, WaitChangesOnlyWhenTheTopByteIsWritten) {
    struct Case {
        uint32_t address;
        uint8_t value;
        uint32_t expected_register;
        uint8_t expected_wait;
    };
    const Case cases[] = {
        {0x04000803, 0x0E, 0x0E000020, 1},
        {0x04000803, 0xFF, 0xFF000020, 2},
        {0x04000802, 0x55, 0x0D550020, 2},
        {0x04010803, 0x0E, 0x0E000020, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << int(c.value));
        auto bus = make_bus();
        bus->write8(c.address, c.value);
        EXPECT_EQ(bus->memory_control, c.expected_register);
        EXPECT_EQ(bus->waits.n16[2], c.expected_wait);
        EXPECT_EQ(bus->read32(0x04000800), c.expected_register);
    }
    auto bus = make_bus();
    bus->write8(0x04000803, 0x0E);
    // EWRAM has a 16-bit bus, so a word takes two accesses of 1 wait each plus the cycle between
    // them, 3 in total.
    EXPECT_EQ(bus->waits.n32[2], 3);
    EXPECT_EQ(bus->waits.s32[2], 3);
}

TEST(BusWaitcnt, WritesDecodeAndDropTheUnusedBits) {
    auto bus = make_bus();
    // 0xA000 sets just bits 13 and 15, which are not kept, so the register reads 0 and the
    // first-access wait stays at 4.
    bus->write16(0x04000204, 0xA000);
    EXPECT_EQ(bus->read16(0x04000204), 0x0000u);
    EXPECT_EQ(bus->waits.n16[8], 4);
    // The two byte writes combine to 0x4317: bits 2-3 are 1, which means 3 waits for a first
    // access, and bit 14 turns prefetch on.
    bus->write8(0x04000205, 0x43);
    bus->write8(0x04000204, 0x17);
    EXPECT_EQ(bus->waits.n16[8], 3);
    EXPECT_EQ(bus->waits.prefetch_enabled, 1u);
    bus->write32(0x04000204, 0x00004000);
    EXPECT_EQ(bus->waits.n16[8], 4);
    // A sequential halfword costs 2 waits plus the access itself; a first access would cost 5 with
    // the 4 waits checked above.
    EXPECT_EQ(bus->mem_cycles(0x08000000, 2, true), 3u);
}

// A span that lies in one piece is returned as a pointer into the memory itself. One that wraps at
// the end of EWRAM is joined in a copy: 16 bytes from 0x3FFF8 are the last 8 followed by the first
// 8, so view[15] is ewram[7]. Null is an ordinary answer that callers must handle, here for a
// wrapping span of 65 bytes, a length of 0 or a span leaving its region.
TEST(BusCodeView, WrapsShortSpansThroughAScratchCopy) {
    auto bus = make_bus();
    for (uint32_t i = 0; i < 8; ++i) {
        bus->ewram[0x3FFF8 + i] = static_cast<uint8_t>(0xA0 + i);
        bus->ewram[i] = static_cast<uint8_t>(0xB0 + i);
    }
    EXPECT_EQ(bus->code_view(0x02000010, 32), bus->ewram + 0x10);
    const uint8_t* view = bus->code_view(0x0203FFF8, 16);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view, bus->ewram + 0x3FFF8);
    EXPECT_EQ(view[0], 0xA0);
    EXPECT_EQ(view[15], 0xB7);
    EXPECT_EQ(bus->code_view(0x0203FFF8, 65), nullptr);
    EXPECT_EQ(bus->code_view(0x02FFFFF8, 16), nullptr) << "leaves the 16 MiB region";
    EXPECT_EQ(bus->code_view(0x03000000, 0), nullptr);
    EXPECT_EQ(bus->code_view(0x08000000, 4), nullptr) << "no view without the page mapper";
}

// The source comes first and the destination second. Bytes 0-3 and 2-5 of IWRAM share two bytes,
// and 0x7FFE plus 4 ends at 0x8002, beyond the 0x8000 bytes of IWRAM; both are refused.
TEST(BusCopyRam, CopiesOnlyWholeNonOverlappingRamSpans) {
    auto bus = make_bus();
    bus->iwram[0] = 0x42;
    EXPECT_TRUE(bus->copy_ram(0x03000000, 0x02000000, 4));
    EXPECT_EQ(bus->ewram[0], 0x42);
    EXPECT_FALSE(bus->copy_ram(0x03000000, 0x03000002, 4)) << "overlap";
    EXPECT_FALSE(bus->copy_ram(0x03007FFE, 0x02000000, 4)) << "runs past IWRAM";
    EXPECT_FALSE(bus->copy_ram(0x06000000, 0x02000000, 4)) << "not RAM";
}

}  // namespace

namespace {

TEST(BusCartridge, GpioRegistersReachThePortOnlyWithADevice) {
    std::vector<uint8_t> rom(0x10000, 0xEE);
    auto plain = make_bus();
    plain->load_rom(rom.data(), rom.size());
    plain->write16(0x080000C8, 1);
    EXPECT_EQ(plain->read16(0x080000C8), 0xEEEEu) << "no clock: ROM bytes";
    EXPECT_EQ(plain->unmapped.size(), 1u);

    const char signature[] = "SIIRTC_V";
    // The signature has to be in the image before load_rom, after which the clock device is
    // enabled. The copy leaves out the terminating zero, and the odd offset shows that the text
    // need not be aligned.
    std::copy(signature, signature + 8, rom.begin() + 0x5001);
    auto bus = make_bus();
    bus->load_rom(rom.data(), rom.size());
    ASSERT_TRUE(bus->gpio.has_enabled_device());
    EXPECT_EQ(bus->read16(0x080000C6), 0xEEEEu) << "not readable yet";
    // Bit 0 of the control register at 0xC8 makes the port readable. Until then 0xC6 returns ROM
    // bytes, and afterwards the direction value, which is also the upper half of the word at 0xC4.
    bus->write16(0x080000C8, 1);
    bus->write16(0x080000C6, 0x0005);
    EXPECT_EQ(bus->read16(0x080000C8), 1u);
    EXPECT_EQ(bus->read16(0x080000C6), 5u);
    EXPECT_EQ(bus->read32(0x080000C4) >> 16, 5u);
    EXPECT_EQ(bus->read16(0x080000CA), 0xEEEEu) << "outside the port";
    EXPECT_TRUE(bus->unmapped.empty());
}

TEST(BusSave, FlashCommandsArriveThroughTheSaveRegion) {
    auto bus = make_bus();
    bus->save.init_flash(65536);
    // Order matters: the two unlock writes must come before command 0x90, which makes offsets 0
    // and 1 return the manufacturer and device codes in place of stored data.
    bus->write8(0x0E005555, 0xAA);
    bus->write8(0x0E002AAA, 0x55);
    bus->write8(0x0E005555, 0x90);
    EXPECT_EQ(bus->read8(0x0E000000), 0xC2);
    EXPECT_EQ(bus->read8(0x0E000001), 0x1C);
    EXPECT_TRUE(bus->unmapped.empty());
}

TEST(BusSave, EepromAnswersInTheTopCartridgeRegion) {
    std::vector<uint8_t> rom(0x1000, 0x33);
    auto bus = make_bus();
    bus->load_rom(rom.data(), rom.size());
    bus->save.init_eeprom(512);
    EXPECT_EQ(bus->read16(0x0D000000), 1u) << "an idle EEPROM reads ready";
    EXPECT_EQ(bus->read16(0x0C000000), 0x3333u) << "below 0x0D the ROM still answers";
    bus->write16(0x0D000000, 1);
    EXPECT_TRUE(bus->unmapped.empty());
}

}  // namespace

namespace {

// Records each write offered by the bus and each I/O read address. The value returned from
// on_write decides whether the bus goes on with the write, so setting consume blocks writes while
// they are still recorded.
class Observer : public gba::GbaBusObserver {
public:
    bool on_write(uint32_t kind, uint32_t offset, uint32_t address, uint8_t width,
                  uint32_t old_value, uint32_t new_value) override {
        seen.push_back({kind, offset, address, width, old_value, new_value});
        return consume;
    }
    void on_io_read(uint32_t address) override { io_reads.push_back(address); }

    struct Write {
        uint32_t kind, offset, address;
        uint8_t width;
        uint32_t old_value, new_value;
    };
    std::vector<Write> seen;
    std::vector<uint32_t> io_reads;
    bool consume = false;
};

TEST(BusObserver, SeesWritesBeforeThemAndMayConsumeThem) {
    auto bus = make_bus();
    Observer observer;
    bus->observer = &observer;
    // Written through a mirror, so the recorded offset must be the folded 0x10 and not 0x40010.
    bus->write32(0x02040010, 0x11111111);
    observer.consume = true;
    bus->write16(0x02000012, 0x2222);
    EXPECT_EQ(bus->read32(0x02000010), 0x11111111u) << "a consumed write does not happen";
    bus->write8(0x04000208, 1);
    bus->read16(0x04000006);
    ASSERT_EQ(observer.seen.size(), 3u);
    EXPECT_EQ(observer.seen[0].kind, gba::kObservedEwram);
    EXPECT_EQ(observer.seen[0].offset, 0x10u);
    EXPECT_EQ(observer.seen[1].old_value, 0x1111u);
    EXPECT_EQ(observer.seen[1].new_value, 0x2222u);
    EXPECT_EQ(observer.seen[2].kind, gba::kObservedOther);
    EXPECT_EQ(observer.seen[2].old_value, 0u);
    EXPECT_EQ(observer.io_reads, std::vector<uint32_t>{0x04000006});
    EXPECT_FALSE(bus->copy_ram(0x02000000, 0x03000000, 4)) << "no tool copies behind an observer";
}

// An opcode fetch from the unbacked part reads 0 as a load does, and the
// observer is offered the write as one that no memory takes.
TEST(BusMemory, UnbackedVramIsWhatTheObserverAndCodeFetchesSee) {
    // In mode 3 nothing backs 0x06018000. The 0x12 placed at VRAM offset 0x10000 would show up if
    // a fetch or the observer's old value were wrongly folded onto the bitmap. ARM prefetch adds
    // 8, so pc 0x06017FF8 looks at 0x06018000 and pc 0x0600FFF8 at 0x06010000.
    auto bus = make_bus();
    bus->write16(0x04000000, 3);
    bus->vram[0x10000] = 0x12;
    EXPECT_EQ(bus->open_bus_value(0x06017FF8, false), 0u)
        << "the ARM opcode prefetched from 0x06018000 reads the same nothing";
    EXPECT_EQ(bus->open_bus_value(0x0600FFF8, false), 0x12u) << "the bitmap itself is there";
    Observer observer;
    bus->observer = &observer;
    bus->write16(0x06018000, 0x3456);
    bus->write16(0x06010000, 0x789A);
    ASSERT_EQ(observer.seen.size(), 2u);
    EXPECT_EQ(observer.seen[0].kind, gba::kObservedOther) << "no memory behind the write";
    EXPECT_EQ(observer.seen[0].old_value, 0u);
    EXPECT_EQ(observer.seen[1].kind, gba::kObservedVram);
    EXPECT_EQ(observer.seen[1].old_value, 0x12u);
}

}  // namespace
