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
// same corrections and leave the buffer at the same place.
TEST(ForceInterpBus, PrefetchCorrectionsMoveTheBufferAsTheConsoleBusDoes) {
    struct Call {
        uint32_t cycles;
        uint32_t pc;
        bool thumb;
    };
    constexpr Call kCalls[] = {{6, 0x08000100, true},  {1, 0x08000102, true},
                               {20, 0x08000104, true}, {3, 0x08000200, false},
                               {2, 0x03000000, true},  {9, 0x0800010C, true}};
    gba::GbaBus through_data;
    gba::GbaBus through_console;
    through_data.waits_in_use->set_waitcnt(0x4014);
    through_console.waits_in_use->set_waitcnt(0x4014);
    ForceInterpBus data(&through_data);
    armv4t::Bus& reference = through_console;
    for (const Call& c : kCalls) {
        EXPECT_EQ(data.prefetch_adjust(c.cycles, c.pc, c.thumb),
                  reference.prefetch_adjust(c.cycles, c.pc, c.thumb))
            << std::hex << c.pc;
        EXPECT_EQ(through_data.waits_in_use->prefetch_head,
                  through_console.waits_in_use->prefetch_head);
    }
}

}  // namespace
