// CPU0: the guest register file (45 words), the call-return stack's guest
// return addresses and the SWI-return ledger.
#include <cstring>

#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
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
void registers_to_words(const GuestCpuState& cpu, uint32_t* words) {
    std::memcpy(words, &cpu, sizeof cpu);
}

void words_to_registers(const uint32_t* words, GuestCpuState& cpu) {
    std::memcpy(&cpu, words, sizeof cpu);
}

}  // namespace

void write_cpu_section(SnapshotWriter& w) {
    uint32_t words[kRegisterWords];
    registers_to_words(g_cpu, words);
    for (uint32_t word : words) snapshot_put_u32(w, word);

    uint32_t depth = runtime_call_depth();
    if (depth > kMaxCallEntries) depth = kMaxCallEntries;
    const uint32_t* entries = runtime_call_entries();
    snapshot_put_u32(w, depth);
    for (uint32_t i = 0; i < depth; ++i) snapshot_put_u32(w, entries[i]);

    std::vector<uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    snapshot_put_u32(w, static_cast<uint32_t>(ledger.size()));
    for (uint64_t entry : ledger) {
        snapshot_put_u32(w, static_cast<uint32_t>(entry));        // return_pc
        snapshot_put_u32(w, static_cast<uint32_t>(entry >> 32));  // swi_pc
    }
}

bool read_cpu_section(SnapshotReader& r, bool apply) {
    uint32_t words[kRegisterWords];
    for (uint32_t& word : words) word = r.read_u32();

    const uint32_t n = r.read_u32();
    if (!r.ok || n > kMaxCallEntries || r.remaining() < size_t{n} * 4) return false;
    std::vector<uint32_t> calls(n);
    for (uint32_t& entry : calls) entry = r.read_u32();

    const uint32_t m = r.read_u32();
    if (!r.ok || m > kMaxLedgerEntries || r.remaining() < size_t{m} * 8) return false;
    std::vector<uint64_t> ledger(m);
    for (uint64_t& entry : ledger) {
        const uint64_t return_pc = r.read_u32();
        const uint64_t swi_pc = r.read_u32();
        entry = return_pc | swi_pc << 32;
    }
    if (!r.ok || r.remaining() != 0) return false;
    if (!apply) return true;

    words_to_registers(words, g_cpu);
    runtime_call_restore(calls.data(), n);
    runtime_swi_ledger_restore(ledger);
    return true;
}
