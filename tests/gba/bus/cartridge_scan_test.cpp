// Setting up a cartridge's devices from a kept scan of its image gives what
// a rescan gives, and a scan of other bytes is never applied.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace {

std::vector<uint8_t> image(size_t size, bool clock) {
    std::vector<uint8_t> rom(size, 0);
    if (clock) std::memcpy(&rom[size - 8], "SIIRTC_V", 8);  // the very last bytes
    return rom;
}

TEST(CartridgeScan, AKeptScanSetsUpTheDevicesARescanWould) {
    struct Case {
        const char* what;
        bool clock;
    };
    for (const Case c : {Case{"clock signature", true}, Case{"no signature", false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> rom = image(0x10000, c.clock);
        const gba::GbaCartridgeScan scan = gba::scan_cartridge(rom.data(), rom.size());
        EXPECT_EQ(scan.rtc_signature, c.clock);
        auto rescanned = std::make_unique<gba::GbaBus>();
        auto kept = std::make_unique<gba::GbaBus>();
        rescanned->load_rom(rom.data(), rom.size());
        kept->load_rom(rom.data(), rom.size(), scan);
        EXPECT_EQ(kept->rtc.rtc_present, rescanned->rtc.rtc_present);
        EXPECT_EQ(kept->rtc.rtc_present, c.clock);
        EXPECT_EQ(kept->rom, rom.data());
        EXPECT_EQ(kept->rom_size, rom.size());
    }
}

TEST(CartridgeScan, AScanOfOtherBytesIsIgnored) {
    const std::vector<uint8_t> with_clock = image(0x10000, true);
    const std::vector<uint8_t> without = image(0x10000, false);
    const gba::GbaCartridgeScan other = gba::scan_cartridge(without.data(), without.size());
    auto bus = std::make_unique<gba::GbaBus>();
    bus->load_rom(with_clock.data(), with_clock.size(), other);
    EXPECT_TRUE(bus->rtc.rtc_present) << "another image's scan was applied";
    // The same bytes, a shorter length: not the scanned image either.
    const gba::GbaCartridgeScan shorter = gba::scan_cartridge(with_clock.data(), 0x8000);
    bus->load_rom(with_clock.data(), with_clock.size(), shorter);
    EXPECT_TRUE(bus->rtc.rtc_present);
}

}  // namespace
