// The instruction trace (binary "GFP1" and CSV files) and the IRQ and SWI logs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_poll.h"

// Static storage starts it zeroed, so null records with a count of 0 mean that nothing has been
// traced yet.
InsnFingerprintRing g_runtime_insn_fp_ring;

namespace {

// A ring of fixed capacity that overwrites its oldest entry once full. The storage is allocated by
// the first next_slot, so a log that is never written costs no memory.
template <typename Entry>
struct LogRing {
    Entry* entries = nullptr;
    // Index of the next slot to write; once the ring is full it is also the oldest entry.
    uint32_t head = 0;
    uint32_t count = 0;
    uint32_t capacity = 0;

    // The returned slot already counts as an entry and may still hold an old one, so the caller
    // must fill all of it at once. On a failed allocation it returns null with head and count
    // unchanged, and the next call tries again.
    Entry* next_slot() {
        if (entries == nullptr) {
            entries = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
            if (entries == nullptr) return nullptr;
        }
        Entry* slot = &entries[head];
        head = (head + 1) % capacity;
        if (count < capacity) ++count;
        return slot;
    }
    // i-th of the `m` newest entries, oldest first.
    const Entry& newest(uint32_t m, uint32_t i) const {
        // Needs m <= count and i < m. Capacity is added first so that the index does not go below
        // zero: with capacity 131072, head 2 and m 5, i = 0 gives 131069, i = 3 wraps to 0 and i =
        // 4 gives 1, the newest.
        return entries[(head + capacity - m + i) % capacity];
    }
};

LogRing<IrqLogEntry> g_irq_log{nullptr, 0, 0, RUNTIME_IRQ_LOG_SIZE};
LogRing<SwiLogEntry> g_swi_log{nullptr, 0, 0, RUNTIME_SWI_LOG_SIZE};
// The environment is read once, at the first recorded SWI, and the answer is kept.
int g_swi_log_state = -1;  // -1 unread, 0 off, 1 on

const InsnFingerprint& fp_newest(uint32_t m, uint32_t i) {
    const InsnFingerprintRing& r = g_runtime_insn_fp_ring;
    return r.records[(r.head + RUNTIME_INSN_FP_RING_SIZE - m + i) % RUNTIME_INSN_FP_RING_SIZE];
}

// Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

extern "C" {

void runtime_insn_fp(void) {
    InsnFingerprintRing& r = g_runtime_insn_fp_ring;
    if (r.records == nullptr) {
        r.records = static_cast<InsnFingerprint*>(
            std::calloc(RUNTIME_INSN_FP_RING_SIZE, sizeof(InsnFingerprint)));
        if (r.records == nullptr) {
            // Without this, every traced instruction would retry an allocation of 0x800000 records
            // of 80 bytes, 640 MiB.
            runtime_set_insn_trace(0);
            return;
        }
    }
    InsnFingerprint& f = r.records[r.head];
    f.cycles = g_runtime_cycles;
    f.pc = g_cpu.R[15];
    f.cpsr = g_cpu.cpsr;
    std::memcpy(f.R, g_cpu.R, sizeof f.R);
    r.head = (r.head + 1) % RUNTIME_INSN_FP_RING_SIZE;
    if (r.count < RUNTIME_INSN_FP_RING_SIZE) ++r.count;
}

// The records stay allocated for the next trace; a count of 0 is enough to hide the old ones from
// the dumps.
void runtime_insn_fp_reset(void) {
    g_runtime_insn_fp_ring.head = 0;
    g_runtime_insn_fp_ring.count = 0;
}

uint32_t runtime_insn_fp_count(void) { return g_runtime_insn_fp_ring.count; }

uint32_t runtime_insn_fp_dump(const char* path) {
    const InsnFingerprintRing& r = g_runtime_insn_fp_ring;
    if (path == nullptr || r.records == nullptr || r.count == 0) return 0;
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 0;
    unsigned char header[16];
    std::memcpy(header, "GFP1", 4);
    // Size of one record: 8 bytes of cycles, 4 of pc, 4 of cpsr and 16 registers of 4. It must
    // change together with rec below.
    put_u32(header + 4, 80);
    put_u64(header + 8, r.count);
    std::fwrite(header, 1, sizeof header, f);
    for (uint32_t i = 0; i < r.count; ++i) {
        const InsnFingerprint& e = fp_newest(r.count, i);
        unsigned char rec[80];
        put_u64(rec, e.cycles);
        put_u32(rec + 8, e.pc);
        put_u32(rec + 12, e.cpsr);
        for (int k = 0; k < 16; ++k) put_u32(rec + 16 + 4 * k, e.R[k]);
        std::fwrite(rec, 1, sizeof rec, f);
    }
    std::fclose(f);
    return r.count;
}

uint32_t runtime_insn_fp_dump_csv(const char* path, uint32_t n) {
    const InsnFingerprintRing& r = g_runtime_insn_fp_ring;
    if (path == nullptr || r.records == nullptr || r.count == 0) return 0;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return 0;
    // n = 0 means everything. With 5000 records, n = 100 writes the newest 100, and idx 0 is the
    // oldest of those.
    const uint32_t m = (n == 0 || n >= r.count) ? r.count : n;
    std::fputs("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n", f);
    for (uint32_t i = 0; i < m; ++i) {
        const InsnFingerprint& e = fp_newest(m, i);
        std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(e.cycles), e.pc,
                     e.cpsr);
        for (int k = 0; k < 16; ++k) std::fprintf(f, ",0x%08X", e.R[k]);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return m;
}

// Scans from the oldest record and stops after n matches, so n keeps the earliest hits, not the
// latest as in the CSV dump. out needs room for n values.
uint32_t runtime_insn_fp_cycles_at(uint32_t pc, uint32_t n, uint64_t* out) {
    const InsnFingerprintRing& r = g_runtime_insn_fp_ring;
    if (r.records == nullptr || out == nullptr) return 0;
    uint32_t found = 0;
    for (uint32_t i = 0; i < r.count && found < n; ++i) {
        const InsnFingerprint& e = fp_newest(r.count, i);
        if (e.pc == pc) out[found++] = e.cycles;
    }
    return found;
}

void runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr) {
    IrqLogEntry* e = g_irq_log.next_slot();
    if (e == nullptr) return;
    *e = IrqLogEntry{g_runtime_cycles, src, ret, cpsr, g_runtime_irq_from_halt};
}

uint32_t runtime_irq_log_count(void) { return g_irq_log.count; }

// Copies the newest entries, oldest first; an n above the count is cut to the count.
uint32_t runtime_irq_log_copy(IrqLogEntry* out, uint32_t n) {
    if (out == nullptr || g_irq_log.entries == nullptr) return 0;
    const uint32_t m = n < g_irq_log.count ? n : g_irq_log.count;
    for (uint32_t i = 0; i < m; ++i) out[i] = g_irq_log.newest(m, i);
    return m;
}

uint32_t runtime_irq_log_dump(const char* path) {
    if (path == nullptr || g_irq_log.entries == nullptr || g_irq_log.count == 0) return 0;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return 0;
    // seq is the row number within this dump, so after the ring has wrapped, 0 is the oldest entry
    // still held.
    std::fputs("seq,cycles,src,ret,cpsr,from_halt\n", f);
    const uint32_t m = g_irq_log.count;
    for (uint32_t i = 0; i < m; ++i) {
        const IrqLogEntry& e = g_irq_log.newest(m, i);
        std::fprintf(f, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", i,
                     static_cast<unsigned long long>(e.cycles), e.src, e.ret, e.cpsr, e.from_halt);
    }
    std::fclose(f);
    return m;
}

void runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                            uint32_t lr, uint32_t iwflags) {
    if (g_swi_log_state < 0) g_swi_log_state = gbaostrel::core::env_is_set("GBAOSTREL_SWI_LOG");
    if (g_swi_log_state == 0) return;
    SwiLogEntry* e = g_swi_log.next_slot();
    if (e == nullptr) {
        // A failed allocation turns this log off for the rest of the process, while the IRQ log
        // tries again at its next record.
        g_swi_log_state = 0;
        return;
    }
    *e = SwiLogEntry{g_runtime_cycles, imm, ret, r0, r1, r2, lr, iwflags};
}

uint32_t runtime_swi_log_dump(const char* path) {
    // With the log switched off the entries are never allocated, so the dump returns 0 and creates
    // no file.
    if (path == nullptr || g_swi_log.entries == nullptr || g_swi_log.count == 0) return 0;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return 0;
    std::fputs("seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n", f);
    const uint32_t m = g_swi_log.count;
    for (uint32_t i = 0; i < m; ++i) {
        const SwiLogEntry& e = g_swi_log.newest(m, i);
        std::fprintf(f, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", i,
                     static_cast<unsigned long long>(e.cycles), e.imm, e.ret, e.r0, e.r1, e.r2,
                     e.lr, e.iwflags);
    }
    std::fclose(f);
    return m;
}

}  // extern "C"
