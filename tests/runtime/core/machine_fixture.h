// A real console bus and picture unit made the active machine for a test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"

class ActiveMachine : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<gba::GbaBus>();
        ppu_ = std::make_unique<gba::GbaPpu>();
        bus_->io.ppu = ppu_.get();
        bus_->io.bus = bus_.get();
        runtime_set_active_bus(bus_.get());
        runtime_set_active_ppu(ppu_.get());
        runtime_execution_context_reset();
        g_cpu.cpsr = 0x1F;
        runtime_set_present_hook({});
    }
    void TearDown() override {
        runtime_set_vblank_hook({});
        runtime_set_frame_start_hook({});
        runtime_set_active_bus(nullptr);
        runtime_set_active_ppu(nullptr);
    }
    gba::GbaBus& bus() { return *bus_; }
    gba::GbaPpu& ppu() { return *ppu_; }

    std::unique_ptr<gba::GbaBus> bus_;
    std::unique_ptr<gba::GbaPpu> ppu_;
};
