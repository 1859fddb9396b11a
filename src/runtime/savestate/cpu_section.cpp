// CPU0: the SAVED rows of the execution context (execution_context_list.h),
// in their order: the guest register file (45 words), the call-return
// stack's guest return addresses and the SWI-return ledger.
#include <cstring>

#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/yield_poll.h"
#include "runtime/exceptions/context_rows.h"
#include "runtime/exceptions/exception_state.h"
#include "runtime/savestate/snapshot_container.h"

namespace {

constexpr uint32_t kRegisterWords = 45;
constexpr uint32_t kMaxCallEntries = 1024;
constexpr uint32_t kMaxLedgerEntries = 64;

static_assert(sizeof(GuestCpuState) == kRegisterWords * 4, "CPU0 holds the whole register file");
static_assert(RUNTIME_CALL_RETURN_CAPACITY >= kMaxCallEntries);
static_assert(RUNTIME_SWI_LEDGER_CAPACITY == kMaxLedgerEntries);

// The register file as words in its field order (R0-R15, cpsr, the banks).
void put_row(SnapshotWriter& w, const GuestCpuState& cpu) {
    uint32_t words[kRegisterWords];
    std::memcpy(words, &cpu, sizeof cpu);
    for (uint32_t word : words) snapshot_put_u32(w, word);
}

// n, then the n return addresses, bottom first.
void put_row(SnapshotWriter& w, const std::vector<uint32_t>& entries) {
    snapshot_put_u32(w, static_cast<uint32_t>(entries.size()));
    for (uint32_t entry : entries) snapshot_put_u32(w, entry);
}

// m, then each entry as return_pc, swi_pc, oldest first.
void put_row(SnapshotWriter& w, const std::vector<uint64_t>& ledger) {
    snapshot_put_u32(w, static_cast<uint32_t>(ledger.size()));
    for (uint64_t entry : ledger) {
        snapshot_put_u32(w, static_cast<uint32_t>(entry));        // return_pc
        snapshot_put_u32(w, static_cast<uint32_t>(entry >> 32));  // swi_pc
    }
}

bool get_row(SnapshotReader& r, GuestCpuState& cpu) {
    uint32_t words[kRegisterWords];
    for (uint32_t& word : words) word = r.read_u32();
    std::memcpy(&cpu, words, sizeof cpu);
    return true;  // a short register file shows in the count that follows
}

bool get_row(SnapshotReader& r, std::vector<uint32_t>& entries) {
    const uint32_t n = r.read_u32();
    if (!r.ok || n > kMaxCallEntries || r.remaining() < size_t{n} * 4) return false;
    entries.resize(n);
    for (uint32_t& entry : entries) entry = r.read_u32();
    return true;
}

bool get_row(SnapshotReader& r, std::vector<uint64_t>& ledger) {
    const uint32_t m = r.read_u32();
    if (!r.ok || m > kMaxLedgerEntries || r.remaining() < size_t{m} * 8) return false;
    ledger.resize(m);
    for (uint64_t& entry : ledger) {
        const uint64_t return_pc = r.read_u32();
        const uint64_t swi_pc = r.read_u32();
        entry = return_pc | swi_pc << 32;
    }
    return true;
}

// Guest addresses a saved program counter, return address or SWI address
// may hold: the BIOS, both work RAMs, video RAM and the cartridge's ROM
// windows. Anything else would send the resumed machine into open bus.
bool executable_address(uint32_t address) {
    switch (address >> 24) {
        case 0x00:
            return address < 0x4000;
        case 0x02:
        case 0x03:
        case 0x06:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
            return true;
        default:
            return false;
    }
}

bool valid_mode(uint32_t cpsr) {
    switch (cpsr & CPSR_MODE_MASK) {
        case ARM_MODE_USER:
        case ARM_MODE_FIQ:
        case ARM_MODE_IRQ:
        case ARM_MODE_SUPERVISOR:
        case ARM_MODE_ABORT:
        case ARM_MODE_UNDEFINED:
        case ARM_MODE_SYSTEM:
            return true;
        default:
            return false;
    }
}

// The register file names a mode, its program counter suits the state (word
// aligned in ARM state, halfword aligned in Thumb state) and lies in memory
// that holds code; so do every return address and SWI address.
bool plausible(const CpuContinuation& c) {
    const uint32_t pc = c.cpu.R[15];
    const uint32_t alignment = (c.cpu.cpsr & CPSR_T_BIT) != 0 ? 1u : 3u;
    if (!valid_mode(c.cpu.cpsr) || (pc & alignment) != 0 || !executable_address(pc)) return false;
    for (uint32_t entry : c.call_return_entries) {
        if (!executable_address(entry)) return false;
    }
    for (uint64_t entry : c.swi_ledger) {
        if (!executable_address(static_cast<uint32_t>(entry)) ||
            !executable_address(static_cast<uint32_t>(entry >> 32))) {
            return false;
        }
    }
    return true;
}

// Only the SAVED rows belong to CPU0.
#define CPU0_ROW(kind, type, member, global) CPU0_ROW_##kind(member, global)
#define CPU0_ROW_CARRIED(member, global)
#define CPU0_ROW_LOCAL(member, global)

}  // namespace

void write_cpu_section(SnapshotWriter& w) {
    CpuContinuation live;
#define CPU0_ROW_SAVED(member, global)              \
    gbaostrel::exec::row_take(live.member, global); \
    put_row(w, live.member);
    RUNTIME_EXECUTION_CONTEXT(CPU0_ROW)
#undef CPU0_ROW_SAVED
}

bool read_cpu_section(SnapshotReader& r, bool apply) {
    CpuContinuation staged;
#define CPU0_ROW_SAVED(member, global) \
    if (!get_row(r, staged.member)) return false;
    RUNTIME_EXECUTION_CONTEXT(CPU0_ROW)
#undef CPU0_ROW_SAVED
    if (!r.ok || r.remaining() != 0 || !plausible(staged)) return false;
    if (!apply) return true;

#define CPU0_ROW_SAVED(member, global) gbaostrel::exec::row_load(global, staged.member);
    RUNTIME_EXECUTION_CONTEXT(CPU0_ROW)
#undef CPU0_ROW_SAVED
    runtime_poll_gate_refresh();
    return true;
}
