/* Tail macros of translated code and of the recompiler's overlays: each ends
 * the function with a tail call, so the host stack does not grow. The names
 * they call (runtime_dispatch, runtime_dispatch_exchange,
 * runtime_swi_dispatch) are functions in translated units and table slots in
 * overlays. Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_TRANSLATED_TAILS_H
#define GBAOSTREL_RUNTIME_CORE_TRANSLATED_TAILS_H

#define GBAOSTREL_TAIL_DISPATCH(target) \
    do {                                \
        runtime_dispatch(target);       \
        return;                         \
    } while (0)
#define GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(target) \
    do {                                              \
        runtime_dispatch_exchange(target);            \
        return;                                       \
    } while (0)
#define GBAOSTREL_TAIL_SWI(comment)    \
    do {                               \
        runtime_swi_dispatch(comment); \
        return;                        \
    } while (0)
/* A fall-through into fn, the translated function that starts at the pc
 * just written to R15: while nothing but the dispatch tables can answer a
 * lookup (runtime_dispatch_tables_only, which each unit's header gives), fn
 * is what runtime_dispatch of that pc would run; otherwise the whole
 * dispatch. */
#define GBAOSTREL_TAIL_FALL_THROUGH(fn)       \
    do {                                      \
        if (runtime_dispatch_tables_only()) { \
            fn();                             \
            return;                           \
        }                                     \
        runtime_dispatch(g_cpu.R[15]);        \
        return;                               \
    } while (0)
#define GBAOSTREL_TAIL_CALL(fn) \
    do {                        \
        fn();                   \
        return;                 \
    } while (0)

#endif
