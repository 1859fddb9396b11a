/* Dispatch by guest address: the tables of the translated code, the lookup
 * with its caches, the native RAM block search, the call-return stack that
 * pairs translated calls with their waiting host frames, and the yields of
 * multi-machine sessions. Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_DISPATCH_H
#define GBAOSTREL_RUNTIME_CORE_DISPATCH_H

#include <stdint.h>

#include "runtime/core/dispatch_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
/* GNU __thread: no dynamic initialisation, so C++ users need no TLS wrapper. */
#define GBAOSTREL_THREAD_LOCAL __thread
#else
#define GBAOSTREL_THREAD_LOCAL _Thread_local
#endif

/* ---- lookup ---- */
extern uint32_t g_runtime_resume_pc;
/* 0 while nothing but the dispatch tables can answer a lookup; its parts and
 * setters are in dispatch_gate.h. */
extern uint32_t g_runtime_dispatch_gate;
#ifndef __TINYC__
extern GBAOSTREL_THREAD_LOCAL uint32_t g_runtime_native_ram_base;
#endif
/* The same value through a call, for compilers without thread-local storage. */
uint32_t runtime_native_ram_base(void);

typedef const uint8_t* (*RuntimeMemoryViewFn)(uint32_t addr, uint32_t len);
typedef void (*RuntimeWatchHookFn)(uint32_t pc, uint32_t thumb);
typedef int (*RuntimeForceInterpHookFn)(uint32_t pc, uint32_t thumb, void* cpu);
typedef int (*RuntimeRamDispatchHookFn)(uint32_t pc, uint32_t thumb);

typedef struct RuntimeWatchPcs {
    uint32_t count;
    uint32_t pcs[4];
} RuntimeWatchPcs;

extern RuntimeWatchHookFn g_runtime_watch_hook;
extern RuntimeWatchPcs g_runtime_watch_pcs;
/* Forced interpretation of single instructions: (pc, thumb, &g_cpu). */
extern RuntimeForceInterpHookFn g_runtime_force_interp_hook;
extern RuntimeRamDispatchHookFn g_runtime_ram_dispatch_hook;
extern RuntimeMemoryViewFn g_runtime_memory_view;

const NativeDispatchEntry* runtime_dispatch_lookup(uint32_t target);
const NativeDispatchEntry* runtime_dispatch_table_find(const NativeDispatchEntry* table,
                                                       uint32_t count, uint32_t pc, uint32_t thumb);
const NativeRamInsnKey* runtime_native_ram_find(uint32_t pc, uint32_t thumb, uint32_t* base_out);
int runtime_has_native_code(uint32_t pc, uint32_t thumb);
void runtime_register_native_ram(const NativeRamBlock* blocks, uint32_t block_count,
                                 const NativeRamInsnKey* index, uint32_t index_count);
void runtime_register_function_names(const GuestFunctionName* table, uint32_t count);
void runtime_register_bios_function_names(const GuestFunctionName* table, uint32_t count);
void runtime_register_data_symbols(const GuestDataSymbol* table, uint32_t count);
const char* runtime_symbolize_code(uint32_t pc, uint32_t* offset_out);
const char* runtime_symbolize_data(uint32_t addr, uint32_t* offset_out);
int runtime_native_ram_instruction_matches(uint32_t addr, uint32_t expected, uint32_t len);
int runtime_native_ram_instruction_matches_masked(uint32_t addr, uint32_t expected, uint32_t len,
                                                  uint32_t mask);
uint32_t runtime_native_arm_immediate(uint32_t addr);

/* ---- dispatch and the call-return stack ---- */
#define RUNTIME_CALL_RETURN_CAPACITY 1024u

typedef struct RuntimeCallReturnStack {
    uint32_t hostless_top;
    uint32_t floor;
    uint32_t depth;
    uint32_t entries[RUNTIME_CALL_RETURN_CAPACITY];
} RuntimeCallReturnStack;

extern RuntimeCallReturnStack g_runtime_call_return_stack;
extern uint64_t g_runtime_call_evictions;

void runtime_dispatch(uint32_t target);
void runtime_dispatch_exchange(uint32_t target);
void runtime_call_push_return(uint32_t return_pc);
int runtime_call_should_return(uint32_t pc);
void runtime_call_cancel_return(uint32_t return_pc);
uint32_t runtime_call_depth(void);
uint32_t runtime_call_floor(void);
uint32_t* runtime_call_entries(void);
void runtime_call_restore(const uint32_t* entries, uint32_t count);
void runtime_bx_lr(void);
void runtime_bx_r12(void);

/* ---- multi-machine yields ---- */
void runtime_set_yield_allowed(uint8_t allowed);
int runtime_request_yield(void);
uint8_t runtime_yield_pending(void);

#ifdef __cplusplus
}

struct CpuContinuation;

void runtime_set_session_context(CpuContinuation* context);
bool runtime_has_session_context();
CpuContinuation* runtime_session_context();

namespace gbaostrel {
// Thrown to leave guest code at once in multi-machine mode; carries nothing.
struct RuntimeDispatchYield {};
}  // namespace gbaostrel
#endif

#endif
