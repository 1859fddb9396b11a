/* The native-code check of the interpreter bridge with the run it holds for:
 * the bridge asks after every instruction whether translated code can take
 * over at the next pc, and most of those pcs follow one another inside code
 * that has none. Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_NATIVE_CODE_RUN_H
#define GBAOSTREL_RUNTIME_CORE_NATIVE_CODE_RUN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* runtime_has_native_code (pc, thumb). When the answer is 0, *run_begin and
 * *run_end are set to the run of addresses around pc (bit 0 cleared) in
 * which every address answers 0 in the same state: from the first address
 * past the previous dispatch-table entry (or the start of the table's
 * region) up to the next entry (or the end of the region), exclusive. The
 * run holds as long as no native RAM code is registered; while some is (its
 * answers depend on the bytes in memory) and when the answer is 1, both are
 * pc itself (an empty run). */
int runtime_native_code_run(uint32_t pc, uint32_t thumb, uint32_t* run_begin, uint32_t* run_end);

/* Whether runtime_dispatch (target), with the CPSR as it is now, goes
 * straight to runtime_dispatch_miss with nothing else done on the way: only
 * the tables could answer (the gate word leaves no yield, trace, watched pc,
 * forced-interpretation hook or native RAM code, and the RAM hook only for
 * pcs outside RAM), they have no entry, the recompiler has no healed
 * function there and no execution context is installed. With ask_recompiler
 * 0 the recompiler is not asked: 1 then says only that nothing but a healed
 * function can take the dispatch before the miss. */
int runtime_dispatch_goes_to_miss(uint32_t target, int ask_recompiler);

#ifdef __cplusplus
}
#endif

#endif
