// The active machine of the core's tests with helpers to place guest data,
// set the argument registers and measure one BIOS call's charge.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "../core/machine_fixture.h"
#include "runtime/bios/hle_bios.h"

class HleBiosTest : public ActiveMachine {
protected:
    static constexpr uint32_t kSrc = 0x02000000;   // EWRAM
    static constexpr uint32_t kDst = 0x02010000;   // EWRAM
    static constexpr uint32_t kVram = 0x06000000;  // takes halfwords only

    // Guest bytes written straight into EWRAM (addr in 0x02000000-0x0203FFFF).
    void put_bytes(uint32_t addr, std::initializer_list<uint8_t> bytes) {
        uint32_t o = addr & 0x3FFFF;
        for (uint8_t b : bytes) bus().ewram[o++ & 0x3FFFF] = b;
    }
    void put_word(uint32_t addr, uint32_t v) {
        put_bytes(addr, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
    }
    void fill_ewram(uint32_t addr, uint32_t length, uint8_t value) {
        std::memset(bus().ewram + (addr & 0x3FFFF), value, length);
    }
    void set_args(uint32_t r0, uint32_t r1, uint32_t r2 = 0, uint32_t r3 = 0) {
        g_cpu.R[0] = r0;
        g_cpu.R[1] = r1;
        g_cpu.R[2] = r2;
        g_cpu.R[3] = r3;
    }
    // Performs the call through hle_swi and returns the cycles it charged.
    uint64_t call(uint32_t swi) {
        const uint64_t start = g_runtime_cycles;
        EXPECT_EQ(hle_swi(swi), 1) << "SWI " << swi;
        return g_runtime_cycles - start;
    }
};
