// The machine and channel set-ups the DMA tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "gba/bus/gba_bus.h"

namespace dma_test {

// A machine whose DMA goes through its own bus, as the session wires it.
inline std::unique_ptr<gba::GbaBus> make_machine() {
    auto bus = std::make_unique<gba::GbaBus>();
    bus->io.bus = bus.get();
    return bus;
}

// CNT_H for a sound FIFO: sound timing, words, repeat, fixed destination.
constexpr uint16_t kFifoWords = 0xB640;

// Channel 1 set for FIFO A, reading IWRAM, and its request made at device
// cycle `at`.
inline void arm_fifo_a(gba::GbaBus& bus, uint64_t at) {
    bus.write32(0x040000BC, 0x03000100);
    bus.write32(0x040000C0, 0x040000A0);
    bus.write16(0x040000C6, kFifoWords);
    bus.io.device_cycles = at;
    bus.io.dma().request_sound_fifo(1);
}

// Tests that make one machine's I/O block the stepped one leave none behind.
class SteppedIoTest : public ::testing::Test {
protected:
    void SetUp() override { gba::set_dma_stepped_io(nullptr); }
    void TearDown() override { gba::set_dma_stepped_io(nullptr); }
};

}  // namespace dma_test
