// A real console bus and picture unit made the active machine for a test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gba/console/gba_console.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"

// Gives each test a fresh console and makes it the one the runtime's global functions act on. CPSR
// is set to 0x1F (System mode, ARM state, interrupts unmasked) only after the context reset.
// TearDown clears the active pointer while console_ still owns the console, so that pointer is not
// left dangling.
class ActiveMachine : public ::testing::Test {
protected:
    void SetUp() override {
        console_ = std::make_unique<gba::GbaConsole>();
        runtime_set_active_console(console_.get());
        runtime_execution_context_reset();
        g_cpu.cpsr = 0x1F;
        runtime_set_present_hook({});
    }
    void TearDown() override {
        runtime_set_vblank_hook({});
        runtime_set_frame_start_hook({});
        runtime_set_active_console(nullptr);
    }
    gba::GbaBus& bus() { return console_->bus; }
    gba::GbaPpu& ppu() { return console_->ppu; }

    std::unique_ptr<gba::GbaConsole> console_;
};
