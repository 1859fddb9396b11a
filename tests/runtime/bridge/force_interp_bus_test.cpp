// The data bus of the bridge and forced interpretation answers the
// interpreter's timing questions as the console's own bus does: it reads the
// same wait tables through the same rules, inline, instead of asking the
// console bus through a virtual call.
#include "runtime/bridge/force_interp_bus.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "gba/bus/gba_bus.h"

namespace {

constexpr uint32_t kAddresses[] = {0x00000100u, 0x02000000u, 0x0203FFFEu, 0x03000000u, 0x04000000u,
                                   0x05000000u, 0x06000000u, 0x07000000u, 0x08000000u, 0x09FFFFFEu,
                                   0x0A000000u, 0x0C000000u, 0x0D000000u, 0x0E000000u, 0x0F000000u,
                                   0x10000000u, 0xFFFFFFFCu};

// WAITCNT values: reset, every cartridge and SRAM wait changed, the slowest
// settings, each with and without the prefetch buffer.
constexpr uint16_t kWaitcnts[] = {0x0000, 0x4317, 0x0317, 0x5B5A, 0x4003, 0x471F};

TEST(ForceInterpBus, TimingAnswersEqualTheConsoleBusInEveryRegionAndSetting) {
    gba::GbaBus console;
    ForceInterpBus data(&console);
    armv4t::Bus& reference = console;
    for (const uint16_t waitcnt : kWaitcnts) {
        console.waits_in_use->set_waitcnt(waitcnt);
        SCOPED_TRACE(testing::Message() << "WAITCNT 0x" << std::hex << waitcnt);
        for (const uint32_t a : kAddresses) {
            for (const bool seq : {false, true}) {
                for (const uint8_t width : {uint8_t{1}, uint8_t{2}, uint8_t{4}}) {
                    EXPECT_EQ(data.mem_cycles(a, width, seq), reference.mem_cycles(a, width, seq))
                        << std::hex << a << " width " << unsigned{width} << " seq " << seq;
                }
                for (const bool thumb : {false, true}) {
                    EXPECT_EQ(data.fetch_waits(a, thumb, seq), reference.fetch_waits(a, thumb, seq))
                        << std::hex << a << " thumb " << thumb << " seq " << seq;
                }
            }
        }
    }
}

// The prefetch buffer keeps state: the same calls through either bus give the
// same answers and leave the buffer at the same place, for every query the
// interpreter makes of it.
TEST(ForceInterpBus, PrefetchQueriesMoveTheBufferAsTheConsoleBusDoes) {
    enum class Kind { kAdjust, kCartridgeAccess, kFetch, kRefill };
    struct Call {
        Kind kind;
        uint32_t cycles;
        uint32_t pc;
        bool thumb;
    };
    constexpr Call kCalls[] = {
        {Kind::kAdjust, 6, 0x08000100, true},  {Kind::kFetch, 0, 0x08000100, true},
        {Kind::kAdjust, 1, 0x08000102, true},  {Kind::kAdjust, 20, 0x08000104, true},
        {Kind::kFetch, 0, 0x08000104, true},   {Kind::kCartridgeAccess, 0, 0x08000106, true},
        {Kind::kFetch, 1, 0x08000106, true},   {Kind::kAdjust, 3, 0x08000200, false},
        {Kind::kRefill, 0, 0x08000300, false}, {Kind::kAdjust, 2, 0x03000000, true},
        {Kind::kFetch, 0, 0x08000304, false},  {Kind::kAdjust, 9, 0x0800010C, true},
        {Kind::kRefill, 0, 0x0800010E, true},
    };
    gba::GbaBus through_data;
    gba::GbaBus through_console;
    through_data.waits_in_use->set_waitcnt(0x4014);
    through_console.waits_in_use->set_waitcnt(0x4014);
    ForceInterpBus data(&through_data);
    armv4t::Bus& reference = through_console;
    for (const Call& c : kCalls) {
        int64_t got = 0, want = 0;
        switch (c.kind) {
            case Kind::kAdjust:
                got = data.prefetch_adjust(c.cycles, c.pc, c.thumb);
                want = reference.prefetch_adjust(c.cycles, c.pc, c.thumb);
                break;
            case Kind::kCartridgeAccess:
                got = data.prefetch_cartridge_access(c.pc);
                want = reference.prefetch_cartridge_access(c.pc);
                break;
            case Kind::kFetch:
                got = data.prefetch_fetch_waits(c.pc, c.thumb, c.cycles != 0);
                want = reference.prefetch_fetch_waits(c.pc, c.thumb, c.cycles != 0);
                break;
            case Kind::kRefill:
                got = data.refill_waits(c.pc, c.thumb);
                want = reference.refill_waits(c.pc, c.thumb);
                break;
        }
        EXPECT_EQ(got, want) << std::hex << c.pc;
        EXPECT_EQ(through_data.waits_in_use->prefetch_state,
                  through_console.waits_in_use->prefetch_state);
    }
}

}  // namespace
