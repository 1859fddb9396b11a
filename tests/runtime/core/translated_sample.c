/* Hand-written translated functions in the exact translated form, compiled
 * as C to prove that the translated-code header is C.
 *
 *   08000100  subs r0, #1        (gf_tfunc_08000100: a counted loop)
 *   08000102  bne 0x08000100
 *   08000104  bx lr
 *   08000200  movs r0, #3        (gf_tfunc_08000200: a call)
 *   08000202  bl 0x08000100
 *   08000206  str r0, [r1, #0]   (gf_tfunc_08000206: a store, a load, a jump)
 *   08000208  ldr r2, [r1, #4]
 *   0800020A  bx r3
 */
#include "runtime/core/translated_code.h"

/* Carries a small Thumb program through global CPU state: each step sets R15, polls for a yield,
   optionally records a trace entry, does its work on g_cpu and the bus, then ticks its cycles.
   Control enters through the dispatch table, at a function's start or, with g_runtime_resume_pc
   set, at a label inside it. The call nests runtime_dispatch on the host stack and pairs it with
   an entry on the runtime's call stack, which the callee's bx lr must match to return. A yield is
   a plain C return with R15 left at the instruction still to run. */
void gf_tfunc_08000100(void);
void gf_tfunc_08000200(void);
void gf_tfunc_08000206(void);

/* The third field is 0 on the row of a function's first instruction and 1 on rows inside it. Inner
   rows name the containing function, whose resume switch must have a case for that address. */
const NativeDispatchEntry g_runtime_game_dispatch_table[] = {
    {0x08000100u, 1, 0, gf_tfunc_08000100}, {0x08000102u, 1, 1, gf_tfunc_08000100},
    {0x08000104u, 1, 1, gf_tfunc_08000100}, {0x08000200u, 1, 0, gf_tfunc_08000200},
    {0x08000202u, 1, 1, gf_tfunc_08000200}, {0x08000204u, 1, 1, gf_tfunc_08000200},
    {0x08000206u, 1, 0, gf_tfunc_08000206}, {0x08000208u, 1, 1, gf_tfunc_08000206},
    {0x0800020Au, 1, 1, gf_tfunc_08000206},
};
/* Must equal the number of rows above. */
const uint32_t g_runtime_game_dispatch_count = 9;

void gf_tfunc_08000100(void) {
    if (g_runtime_resume_pc != 0) {
        uint32_t _resume = g_runtime_resume_pc;
        /* Cleared before the jump, or the next translated function entered would take the stale
           address as its own resume point. An address without a case here runs from the top, entry
           hook included. */
        g_runtime_resume_pc = 0;
        switch (_resume) {
            case 0x08000102u:
                goto L_08000102;
            case 0x08000104u:
                goto L_08000104;
            default:
                break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000100u);
/* The label sits below the entry hook, so a taken bne repeats the loop without reporting a new
   entry. */
L_08000100:
    /* 08000100  subs r0, #1 */
    g_cpu.R[15] = 0x08000100u;
    /* R15 already names this instruction and nothing has been changed or charged, so a later
       dispatch to R15 can run it in full. */
    if (runtime_should_yield()) return;
    /* Recorded after the poll, so an instruction held back by a yield is not traced until it runs. */
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000100 = 1 + (uint32_t)g_runtime_waits.s16[8];
        uint32_t _rn_08000100 = g_cpu.R[0];
        uint32_t _op2_08000100 = 1u;
        uint32_t _r_08000100 = _rn_08000100 - _op2_08000100;
        arm_set_nzcv_sub(_rn_08000100, _op2_08000100, _r_08000100);
        g_cpu.R[0] = _r_08000100;
        /* The cast lets a negative adjustment subtract through unsigned wrap-around. */
        _cyc_08000100 = _cyc_08000100 + (uint32_t)runtime_prefetch_fetch(0x08000100u, 1u, 1u);
        /* Advanced before the tick, so work done inside the tick sees the next instruction's
           address. */
        g_cpu.R[15] = 0x08000102u;
        runtime_tick(_cyc_08000100);
    }
L_08000102:
    /* 08000102  bne 0x08000100 */
    g_cpu.R[15] = 0x08000102u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000102 = 1 + (uint32_t)g_runtime_waits.s16[8];
        /* Condition 1 is NE, which passes while Z is clear. From R0 = 3 the branch is taken at 2
           and 1, and falls through at 0. */
        if (arm_cond_passes(1)) {
            /* Replaces the sequential cost instead of adding to it. With n16 = 4 and s16 = 2, a
               taken branch costs 3 + 4 + 2 + 2 = 11, a failed one 1 + 2 = 3 before the buffer's
               adjustment. */
            _cyc_08000102 = 3;
            g_cpu.R[15] = 0x08000100u;
            _cyc_08000102 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8] +
                             (uint32_t)g_runtime_waits.s16[8];
            g_runtime_waits.prefetch_state = GBA_PREFETCH_STEADY;
            if (runtime_trace_enabled())
                runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000102u, 0x08000100u, 0, 0);
            runtime_tick(_cyc_08000102);
            goto L_08000100;
        } else {
            _cyc_08000102 = _cyc_08000102 + (uint32_t)runtime_prefetch_fetch(0x08000102u, 1u, 1u);
        }
        g_cpu.R[15] = 0x08000104u;
        runtime_tick(_cyc_08000102);
    }
L_08000104:
    /* 08000104  bx lr */
    g_cpu.R[15] = 0x08000104u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000104 = 3;
        uint32_t _bxt_08000104 = g_cpu.R[14];
        g_cpu.R[15] = _bxt_08000104 & ~1u;
        /* Bit 0 of the target moves to bit 5, the T flag: 0x08000207 gives R15 = 0x08000206 in
           Thumb state. */
        g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | ((_bxt_08000104 & 1u) << 5);
        _cyc_08000104 += runtime_refill_cycles(_bxt_08000104 & ~1u, _bxt_08000104 & 1u);
        runtime_tick(_cyc_08000104);
        /* A match pops the call's entry and returns to the C caller waiting in its dispatch.
           Without one, the target is dispatched from here, with bit 0 still selecting the state. */
        if (runtime_call_should_return(g_cpu.R[15])) return;
        GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000104);
    }
}

void gf_tfunc_08000200(void) {
    if (g_runtime_resume_pc != 0) {
        uint32_t _resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0;
        switch (_resume) {
            case 0x08000202u:
                goto L_08000202;
            case 0x08000204u:
                goto L_08000204;
            default:
                break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000200u);
    /* 08000200  movs r0, #3 */
    g_cpu.R[15] = 0x08000200u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000200 = 1 + (uint32_t)g_runtime_waits.s16[8];
        uint32_t _op2_08000200 = 3u;
        uint32_t _r_08000200 = _op2_08000200;
        /* Passing the current carry back in leaves C unchanged, as a move of an immediate
           requires. */
        arm_set_nzc_logic(_r_08000200, cpsr_c());
        g_cpu.R[0] = _r_08000200;
        _cyc_08000200 = _cyc_08000200 + (uint32_t)runtime_prefetch_fetch(0x08000200u, 1u, 1u);
        g_cpu.R[15] = 0x08000202u;
        runtime_tick(_cyc_08000200);
    }
L_08000202:
    /* 08000202  bl 0x08000100 (first half) */
    g_cpu.R[15] = 0x08000202u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000202 = 1 + (uint32_t)g_runtime_waits.s16[8];
        /* The address 0x08000202 + 4 plus the offset's high part, -0x1000. The second half adds
           0xEFA to reach 0x08000100. */
        g_cpu.R[14] = 0x07FFF206u;
        _cyc_08000202 = _cyc_08000202 + (uint32_t)runtime_prefetch_fetch(0x08000202u, 1u, 1u);
        g_cpu.R[15] = 0x08000204u;
        runtime_tick(_cyc_08000202);
    }
L_08000204:
    /* 08000204  bl 0x08000100 (second half) */
    g_cpu.R[15] = 0x08000204u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000204 = 3;
        uint32_t _blt_08000204 = (g_cpu.R[14] + 0xEFAu) & ~1u;
        /* Overwrites the partial target, so the target must be computed first. Bit 0 makes the
           callee's bx lr come back in Thumb state. */
        g_cpu.R[14] = 0x08000207u;
        g_cpu.R[15] = _blt_08000204;
        /* Pushed before the dispatch and without bit 0, since the callee compares it with its
           masked R15. */
        runtime_call_push_return(0x08000206u);
        _cyc_08000204 += runtime_refill_cycles(_blt_08000204, 1);
        runtime_tick(_cyc_08000204);
        /* The call is charged before the callee runs; zeroing keeps the tick after the return from
           charging it again. */
        _cyc_08000204 = 0;
        runtime_dispatch(_blt_08000204);
        /* A callee that yielded, say at 0x08000100, leaves R15 there. The unused entry is then
           removed and this function returns too, keeping R15 for the resume. */
        if (g_cpu.R[15] != 0x08000206u) {
            runtime_call_cancel_return(0x08000206u);
            return;
        }
        g_cpu.R[15] = 0x08000206u;
        runtime_tick(_cyc_08000204);
    }
    /* fall-through to 0x08000206 */
    g_cpu.R[15] = 0x08000206u;
    /* Goes through dispatch, so the next function's entry hook fires. */
    GBAOSTREL_TAIL_DISPATCH(0x08000206u);
}

void gf_tfunc_08000206(void) {
    if (g_runtime_resume_pc != 0) {
        uint32_t _resume = g_runtime_resume_pc;
        g_runtime_resume_pc = 0;
        switch (_resume) {
            case 0x08000208u:
                goto L_08000208;
            case 0x0800020Au:
                goto L_0800020A;
            default:
                break;
        }
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000206u);
    /* 08000206  str r0, [r1, #0] */
    g_cpu.R[15] = 0x08000206u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000206 = 1 + (uint32_t)g_runtime_waits.n16[8];
        uint32_t _base_08000206 = g_cpu.R[1];
        uint32_t _ea_08000206 = _base_08000206 + 0u;
        /* Priced before the write, so a store that alters the wait states pays the old ones. */
        uint32_t _mc_08000206 = runtime_mem_cycles(_ea_08000206, 4, 0);
        _cyc_08000206 += _mc_08000206;
        _cyc_08000206 += runtime_prefetch_adjust(_mc_08000206, _ea_08000206, 0x08000206u, 1);
        if (runtime_trace_enabled())
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000206u, _ea_08000206 & ~3u,
                                g_cpu.R[0], 4);
        /* The low two address bits are dropped, so an unaligned store writes the aligned word. */
        bus_write_u32(_ea_08000206 & ~3u, g_cpu.R[0]);
        /* The last argument is 0 because the data access breaks the sequential run, matching the
           n16 charge above. */
        _cyc_08000206 = _cyc_08000206 + (uint32_t)runtime_prefetch_fetch(0x08000206u, 1u, 0u);
        g_cpu.R[15] = 0x08000208u;
        runtime_tick(_cyc_08000206);
    }
L_08000208:
    /* 08000208  ldr r2, [r1, #4] */
    g_cpu.R[15] = 0x08000208u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_08000208 = 2 + (uint32_t)g_runtime_waits.n16[8];
        uint32_t _base_08000208 = g_cpu.R[1];
        uint32_t _ea_08000208 = _base_08000208 + 4u;
        uint32_t _mc_08000208 = runtime_mem_cycles(_ea_08000208, 4, 0);
        uint32_t _v_08000208;
        uint32_t _rot_08000208 = 8u * (_ea_08000208 & 3u);
        _cyc_08000208 += _mc_08000208;
        /* The extra 1 is the load's internal cycle, also counted in its base of 2. */
        _cyc_08000208 += runtime_prefetch_adjust(_mc_08000208 + 1, _ea_08000208, 0x08000208u, 1);
        _v_08000208 = bus_read_u32(_ea_08000208 & ~3u);
        /* An unaligned load rotates the aligned word: at 0x03000105, 0xCAFEF00D becomes
           0x0DCAFEF0. The test for zero avoids a shift by 32, which C leaves undefined. */
        if (_rot_08000208)
            _v_08000208 = (_v_08000208 >> _rot_08000208) | (_v_08000208 << (32 - _rot_08000208));
        g_cpu.R[2] = _v_08000208;
        _cyc_08000208 = _cyc_08000208 + (uint32_t)runtime_prefetch_fetch(0x08000208u, 1u, 0u);
        g_cpu.R[15] = 0x0800020Au;
        runtime_tick(_cyc_08000208);
    }
L_0800020A:
    /* 0800020A  bx r3 */
    g_cpu.R[15] = 0x0800020Au;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    {
        uint32_t _cyc_0800020A = 3;
        uint32_t _bxt_0800020A = g_cpu.R[3];
        g_cpu.R[15] = _bxt_0800020A & ~1u;
        g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | ((_bxt_0800020A & 1u) << 5);
        _cyc_0800020A += runtime_refill_cycles(_bxt_0800020A & ~1u, _bxt_0800020A & 1u);
        runtime_tick(_cyc_0800020A);
        /* Unlike bx lr, this makes no return check, so the call stack stays as it is. */
        GBAOSTREL_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_0800020A);
    }
}
