// A real console bus and picture unit made the active machine, with every
// piece of core state the exception paths touch put back to its start value
// and this library installed in the core's slots.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gba/console/gba_console.h"
#include "runtime/bridge/exec_services.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/translated_code.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

class ExecMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_ = std::make_unique<gba::GbaConsole>();
        runtime_set_active_console(console_.get());
        runtime_reset_stacks_for_bus(&console_->bus);
        runtime_execution_context_reset();
        g_cpu.cpsr = 0x1F;
        g_runtime_force_interp_all = 0;
        runtime_set_present_hook({});
    }
    void TearDown() override {
        runtime_set_session_context(nullptr);
        g_runtime_swi_hook = nullptr;
        g_runtime_force_interp_all = 0;
        runtime_set_active_console(nullptr);
    }
    gba::GbaBus& bus() { return console_->bus; }
    // The devices run the CPU's interrupt sampling delay on their own, so a
    // request raised before stands on the line when the CPU next samples it.
    void let_request_stand() {
        runtime_advance_devices(console_->bus, console_->ppu, gba::GbaIo::kIrqSampleDelay);
    }

    std::unique_ptr<gba::GbaConsole> console_;
};
