// One machine's whole execution context, swapped in and out by the
// linked-machine session between slices. The dispatcher reads the session's
// RAM notification slot from the installed context.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/guest_cpu.h"

struct IrqContinuation {
    uint32_t r0, r1, r2, r3, r12;
    uint32_t saved_floor;
    uint32_t saved_depth;
    uint32_t saved_irq_return_depth;
};

struct CpuContinuation {
    GuestCpuState cpu{};
    std::vector<uint32_t> call_return_entries;
    std::vector<IrqContinuation> irq_frames;
    std::vector<uint64_t> swi_ledger;
    uint32_t floor = 0;
    uint32_t irq_depth = 0;
    uint32_t irq_return_depth = 0;
    uint32_t resume_pc = 0;
    uint32_t irq_from_halt = 0;
    uint64_t irq_entries = 0;
    int (*value_hook)(uint32_t pc, uint32_t kind, uint32_t* value) = nullptr;
    int (*read_hook)(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value,
                     uint32_t* out) = nullptr;
    int (*ram_dispatch_hook)(uint32_t pc, uint32_t thumb) = nullptr;
    // Filled by the linked-machine session; capture and restore leave it alone.
    void (*ram_notification)(uint32_t pc) = nullptr;
    int (*force_interp_hook)(uint32_t pc, uint32_t thumb, void* cpu) = nullptr;
    void (*fn_entry_hook)(uint32_t start_pc) = nullptr;
    int (*swi_hook)(uint32_t swi_number) = nullptr;

    // Copy the core's state into this context / validate and load it.
    void capture();
    void restore();
};
