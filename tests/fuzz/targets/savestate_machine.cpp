/*
 * Builds one console around a zero-filled cartridge and BIOS, makes it the active console and sets
 * the runtime's global CPU, stacks and call records to fixed values. The context points into that
 * console and the counters, so saves and loads work on the same live machine. A load that is
 * applied therefore changes what later calls start from.
 */
#include "savestate_machine.h"

#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/exceptions/exception_state.h"

namespace fuzz {

SavestateMachine::SavestateMachine()
    : rom_(0x400, 0), bios_(std::make_unique<gba::GbaBiosImage>()) {
    // Little-endian 0xEAFFFFFE: the offset of -2 words cancels ARM's PC + 8, so the branch lands
    // on itself.
    rom_[3] = 0xEA;  // b . at the entry
    rom_[0] = 0xFE;
    rom_[1] = 0xFF;
    rom_[2] = 0xFF;
    bios_->loaded = 1;
    console_ = std::make_unique<gba::GbaConsole>();
    console_->set_bios(bios_.get());
    console_->load_cartridge({rom_.data(), rom_.size()});
    console_->bus.rtc.use_cycle_clock(0, 0);
    runtime_set_active_console(console_.get());
    runtime_reset_stacks_for_bus(&console_->bus);
    runtime_execution_context_reset();
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_sp[0] = 0x03007F00;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000000;
    const uint32_t calls[] = {0x08000120, 0x03000010};
    runtime_call_restore(calls, 2);
    runtime_swi_ledger_restore({0x0000000408000200ull});
}

// Runs before console_ is destroyed, so the runtime keeps no dangling pointer.
SavestateMachine::~SavestateMachine() { runtime_set_active_console(nullptr); }

SnapshotContext SavestateMachine::context() {
    SnapshotContext c;
    c.bus = &console_->bus;
    c.ppu = &console_->ppu;
    c.rom_sha1 = rom_sha1;
    for (int i = 0; i < 3; ++i) c.meta_counters[i] = &counters[i];
    return c;
}

std::vector<uint8_t> SavestateMachine::save() {
    std::vector<uint8_t> bytes;
    // Drops partial output, so callers only test for empty.
    if (!write_snapshot(&bytes, context(), nullptr)) bytes.clear();
    return bytes;
}

SavestateMachine& savestate_machine() {
    static SavestateMachine machine;
    return machine;
}

}  // namespace fuzz
