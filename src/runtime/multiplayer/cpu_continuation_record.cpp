// Layout, all u32: the register file (45 words), the call-return entries,
// the IRQ continuation frames (eight words each), the SWI-return ledger (two
// words each), each list after its count, then the CARRIED rows of the
// execution context in their order.
#include "runtime/multiplayer/cpu_continuation_record.h"

#include <stdexcept>

namespace gbaostrel {

namespace {

constexpr uint32_t kMaxReturnEntries = 1024;
constexpr uint32_t kMaxIrqFrames = 1024;
constexpr uint32_t kMaxSwiEntries = 64;
// Bit (mode) set for user, FIQ, IRQ, supervisor, abort, undefined, system.
constexpr uint32_t kValidModes = 0x888F0000u;

[[noreturn]] void fail(const char* text) { throw std::invalid_argument(text); }

// The low five bits pick the bit to test, so the shift stays below 32. A cpsr of 0xD3 gives 0x13,
// bit 19, which is set and passes; 0x14 selects a clear bit and fails.
void check_mode(uint32_t cpsr) {
    if (((kValidModes >> (cpsr & 0x1F)) & 1) == 0) fail("invalid CPU mode");
}

void check_count(uint32_t count, uint32_t bound, const char* text) {
    if (count > bound) fail(text);
}

// Compares the depths with the list sizes, so both directions run it last, once everything has
// been handled. With five return entries, a frame with saved floor 2 and saved depth 5 passes; a
// saved depth of 6 fails.
void check_depths(const CpuContinuation& c) {
    const size_t n = c.call_return_entries.size();
    if (c.floor > n || c.irq_depth != c.irq_frames.size()) {
        fail("inconsistent execution continuation");
    }
    for (const IrqContinuation& f : c.irq_frames) {
        if (f.saved_floor > f.saved_depth || f.saved_depth > n) {
            fail("inconsistent IRQ return floor");
        }
    }
}

// Writer and reader both walk the registers through this one function, which keeps their order
// identical. Moving a line here changes the stored layout, and existing records would then load
// into the wrong registers.
template <typename Visit>
void visit_registers(GuestCpuState& s, Visit&& visit) {
    for (uint32_t& v : s.R) visit(v);
    visit(s.cpsr);
    for (uint32_t& v : s.banked_sp) visit(v);
    for (uint32_t& v : s.banked_lr) visit(v);
    for (uint32_t& v : s.spsr) visit(v);
    for (uint32_t& v : s.usr_r8_r12) visit(v);
    for (uint32_t& v : s.fiq_r8_r12) visit(v);
}

template <typename Visit>
void visit_frame(IrqContinuation& f, Visit&& visit) {
    for (uint32_t* v : {&f.r0, &f.r1, &f.r2, &f.r3, &f.r12, &f.saved_floor, &f.saved_depth,
                        &f.saved_irq_return_depth}) {
        visit(*v);
    }
}

}  // namespace

void write_cpu_continuation(SimStateWriter& w, const CpuContinuation& c) {
    // The visitor takes mutable references and `c` is const, so the walk runs over a copy.
    GuestCpuState regs = c.cpu;
    visit_registers(regs, [&](uint32_t v) { w.write_u32(v); });
    // Checked only after the words are appended, at the same point as in the reader; a refusal
    // leaves them in `w`.
    check_mode(c.cpu.cpsr);
    const auto n = static_cast<uint32_t>(c.call_return_entries.size());
    w.write_u32(n);
    check_count(n, kMaxReturnEntries, "excessive guest return depth");
    for (uint32_t e : c.call_return_entries) w.write_u32(e);
    const auto m = static_cast<uint32_t>(c.irq_frames.size());
    w.write_u32(m);
    check_count(m, kMaxIrqFrames, "excessive IRQ depth");
    for (IrqContinuation f : c.irq_frames) visit_frame(f, [&](uint32_t v) { w.write_u32(v); });
    const auto k = static_cast<uint32_t>(c.swi_ledger.size());
    w.write_u32(k);
    check_count(k, kMaxSwiEntries, "excessive SWI depth");
    for (uint64_t e : c.swi_ledger) {
        // Low half first: 0x0000000208000100 is stored as 0x08000100, then 2.
        w.write_u32(static_cast<uint32_t>(e));
        w.write_u32(static_cast<uint32_t>(e >> 32));
    }
// The kind column of each table row is pasted onto the macro name. SAVED and LOCAL rows expand to
// nothing, so only CARRIED rows take up space in the record.
#define WRITE_CARRIED_SAVED(member)
#define WRITE_CARRIED_CARRIED(member) w.write_u32(c.member);
#define WRITE_CARRIED_LOCAL(member)
#define WRITE_CARRIED(kind, type, member, global) WRITE_CARRIED_##kind(member)
    RUNTIME_EXECUTION_CONTEXT(WRITE_CARRIED)
#undef WRITE_CARRIED
#undef WRITE_CARRIED_LOCAL
#undef WRITE_CARRIED_CARRIED
#undef WRITE_CARRIED_SAVED
    check_depths(c);
}

void read_cpu_continuation(SimStateReader& r, CpuContinuation& c) {
    visit_registers(c.cpu, [&](uint32_t& v) { v = r.read_u32(); });
    check_mode(c.cpu.cpsr);
    const uint32_t n = r.read_u32();
    // The bound is tested before the resize, so a damaged count such as 0xFFFFFFFF is refused
    // instead of driving a huge allocation.
    check_count(n, kMaxReturnEntries, "excessive guest return depth");
    c.call_return_entries.resize(n);
    for (uint32_t& e : c.call_return_entries) e = r.read_u32();
    const uint32_t m = r.read_u32();
    check_count(m, kMaxIrqFrames, "excessive IRQ depth");
    c.irq_frames.resize(m);
    for (IrqContinuation& f : c.irq_frames) visit_frame(f, [&](uint32_t& v) { v = r.read_u32(); });
    const uint32_t k = r.read_u32();
    check_count(k, kMaxSwiEntries, "excessive SWI depth");
    c.swi_ledger.resize(k);
    for (uint64_t& e : c.swi_ledger) {
        // The low half gets its own statement because the operands of `|` have no fixed evaluation
        // order; two reads in one expression could swap the halves.
        const uint64_t return_pc = r.read_u32();
        e = return_pc | (static_cast<uint64_t>(r.read_u32()) << 32);
    }
#define READ_CARRIED_SAVED(member)
#define READ_CARRIED_CARRIED(member) c.member = r.read_u32();
#define READ_CARRIED_LOCAL(member)
#define READ_CARRIED(kind, type, member, global) READ_CARRIED_##kind(member)
    RUNTIME_EXECUTION_CONTEXT(READ_CARRIED)
#undef READ_CARRIED
#undef READ_CARRIED_LOCAL
#undef READ_CARRIED_CARRIED
#undef READ_CARRIED_SAVED
    check_depths(c);
}

}  // namespace gbaostrel
