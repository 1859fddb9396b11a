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
#define GBAOSTREL_TAIL_CALL(fn) \
    do {                        \
        fn();                   \
        return;                 \
    } while (0)

#endif
