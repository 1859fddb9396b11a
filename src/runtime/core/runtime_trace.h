/* Diagnostic rings of the core: the runtime trace of control-flow and memory
 * events, the per-instruction register trace ("GFP1" files and CSV), and the
 * IRQ and SWI logs. Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_RUNTIME_TRACE_H
#define GBAOSTREL_RUNTIME_CORE_RUNTIME_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RUNTIME_TRACE_DISPATCH = 1,
    RUNTIME_TRACE_EXCHANGE = 2,
    RUNTIME_TRACE_SWI = 3,
    RUNTIME_TRACE_MEM_WRITE = 4,
    RUNTIME_TRACE_BRANCH = 5,
    RUNTIME_TRACE_IRQ = 6,
    RUNTIME_TRACE_CALL = 7,
    RUNTIME_TRACE_MEM_READ = 8,
    RUNTIME_TRACE_CODE_MISMATCH = 9
};

#define RUNTIME_TRACE_RING_SIZE 4096u
#define RUNTIME_INSN_FP_RING_SIZE 0x800000u
#define RUNTIME_IRQ_LOG_SIZE 0x20000u
#define RUNTIME_SWI_LOG_SIZE 0x20000u

typedef struct RuntimeTraceEntry {
    uint32_t seq;
    uint64_t cycles;
    uint32_t kind;
    uint32_t pc;
    uint32_t cpsr;
    uint32_t addr;
    uint32_t value;
    uint32_t aux;
    uint32_t r0, r1, r2, r3, r4, r5, r12, sp, lr;
} RuntimeTraceEntry;

typedef struct RuntimeTraceRing {
    uint32_t seq;
    uint32_t valid;
    uint32_t head;
    RuntimeTraceEntry ring[RUNTIME_TRACE_RING_SIZE];
} RuntimeTraceRing;

typedef struct InsnFingerprint {
    uint64_t cycles;
    uint32_t pc;
    uint32_t cpsr;
    uint32_t R[16];
} InsnFingerprint;

typedef struct InsnFingerprintRing {
    InsnFingerprint* records; /* allocated zeroed on first use */
    uint32_t head;
    uint32_t count;
} InsnFingerprintRing;

typedef struct IrqLogEntry {
    uint64_t cycles;
    uint32_t src;
    uint32_t ret;
    uint32_t cpsr;
    uint32_t from_halt;
} IrqLogEntry;

typedef struct SwiLogEntry {
    uint64_t cycles;
    uint32_t imm;
    uint32_t ret;
    uint32_t r0, r1, r2, lr;
    uint32_t iwflags;
} SwiLogEntry;

extern int g_runtime_trace_on;
/* Read in place; set through runtime_set_insn_trace, which keeps the poll
 * gate (yield_poll.h) in step. */
extern int g_runtime_insn_trace;
extern RuntimeTraceRing g_runtime_trace_ring;
extern InsnFingerprintRing g_runtime_insn_fp_ring;

void runtime_set_insn_trace(int on);
void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);
void runtime_trace_dump(uint32_t n);
uint32_t runtime_trace_copy(RuntimeTraceEntry* out, uint32_t n);
void runtime_trace_configure(void);
/* Name of an event kind as the dumps print it ("unknown" for others). */
const char* runtime_trace_kind_name(uint32_t kind);

void runtime_insn_fp(void);
void runtime_insn_fp_reset(void);
uint32_t runtime_insn_fp_count(void);
uint32_t runtime_insn_fp_dump(const char* path);
uint32_t runtime_insn_fp_dump_csv(const char* path, uint32_t n);
uint32_t runtime_insn_fp_cycles_at(uint32_t pc, uint32_t n, uint64_t* out);

void runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr);
uint32_t runtime_irq_log_count(void);
uint32_t runtime_irq_log_copy(IrqLogEntry* out, uint32_t n);
uint32_t runtime_irq_log_dump(const char* path);
void runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                            uint32_t lr, uint32_t iwflags);
uint32_t runtime_swi_log_dump(const char* path);

#ifdef __cplusplus
}
#endif

#endif
