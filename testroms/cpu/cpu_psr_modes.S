@ Status-register transfers and processor modes: MRS/MSR on the CPSR and the
@ SPSRs with field masks, the banked R13/R14 of every exception mode and the
@ FIQ R8-R12, exception returns (MOVS PC, LR; SUBS PC, LR, #4 into Thumb
@ state; LDM with R15 and ^) and user-bank LDM/STM. No exception is taken.
@ Observations are stored in `obs` while the modes change (the report
@ helper needs a stack) and compared with `expected` afterwards: case 100 + i
@ is entry i.
@ Expected values are worked out by hand from the ARMv4T rules.

    .syntax unified
#include "ostrel_check.inc"

    .section .bss.obs, "aw", %nobits
    .align  2
obs:
    .space  4 * 64
scratch:
    .space  16

@ OBS i, reg: obs[i] = reg (r7 holds obs).
    .macro OBS index, reg
    str     \reg, [r7, #(4 * \index)]
    .endm

    .text
    .arm
    .global main
    .type   main, %function
main:
    bl      ostrel_report_begin
    mov     r4, sp                  @ System stack, restored before any call
    ldr     r7, =obs

    @ CPSR after start-up: System mode, ARM state, I and F clear.
    mrs     r0, cpsr
    and     r0, r0, #0xFF
    OBS     0, r0
    @ MSR of the flags field alone.
    msr     cpsr_f, #0xA0000000
    mrs     r0, cpsr
    OBS     1, r0
    @ MSR of the control field with a register: the flags stay.
    ldr     r1, =0x5000001F
    msr     cpsr_c, r1
    mrs     r0, cpsr
    OBS     2, r0
    @ Both fields.
    msr     cpsr_fc, r1
    mrs     r0, cpsr
    OBS     3, r0

    @ Banked registers. System values first.
    ldr     sp, =0x51515151
    ldr     lr, =0x52525252
    ldr     r8, =0x08080808
    ldr     r12, =0x0C0C0C0C
    msr     cpsr_c, #0xD3           @ Supervisor
    OBS     4, sp                   @ as crt0 left it
    OBS     5, r8                   @ shared with System
    ldr     sp, =0x33333333
    ldr     lr, =0x34343434
    msr     cpsr_c, #0xD2           @ IRQ
    OBS     6, sp                   @ as crt0 left it
    ldr     sp, =0x22222222
    ldr     lr, =0x23232323
    msr     cpsr_c, #0xD1           @ FIQ: R8-R14 banked
    ldr     r8, =0x88888888
    ldr     r12, =0xCCCCCCCC
    ldr     sp, =0x11111111
    ldr     lr, =0x11112222
    msr     cpsr_c, #0xD7           @ Abort
    OBS     7, r8                   @ shared again
    OBS     8, r12
    ldr     sp, =0x17171717
    ldr     lr, =0x17172222
    msr     cpsr_c, #0xDB           @ Undefined
    ldr     sp, =0x1B1B1B1B
    ldr     lr, =0x1B1B2222
    msr     cpsr_c, #0xDF           @ System
    OBS     9, sp
    OBS     10, lr
    OBS     11, r8
    msr     cpsr_c, #0xD1
    OBS     12, r8
    OBS     13, r12
    OBS     14, sp
    OBS     15, lr
    msr     cpsr_c, #0xD3
    OBS     16, sp
    OBS     17, lr
    msr     cpsr_c, #0xD2
    OBS     18, sp
    OBS     19, lr
    msr     cpsr_c, #0xD7
    OBS     20, sp
    OBS     21, lr
    msr     cpsr_c, #0xDB
    OBS     22, sp
    OBS     23, lr
    mrs     r0, cpsr
    and     r0, r0, #0xFF
    OBS     24, r0
    POOL

    @ Put back the stacks the report helper and later code rely on.
    msr     cpsr_c, #0xD2
    ldr     sp, =0x03007FA0
    msr     cpsr_c, #0xD3
    ldr     sp, =0x03007FE0

    @ SPSR transfers in Supervisor mode, with field masks, and a separate
    @ SPSR in IRQ mode.
    ldr     r0, =0x9000001F
    msr     spsr_fc, r0
    mrs     r1, spsr
    OBS     25, r1
    msr     spsr_f, #0x40000000
    mrs     r1, spsr
    OBS     26, r1
    ldr     r0, =0xF00000D2
    msr     spsr_c, r0
    mrs     r1, spsr
    OBS     27, r1
    msr     cpsr_c, #0xD2
    ldr     r0, =0x2000001F
    msr     spsr_fc, r0
    msr     cpsr_c, #0xD3
    mrs     r1, spsr
    OBS     28, r1
    msr     cpsr_c, #0xD2
    mrs     r1, spsr
    OBS     29, r1
    POOL

    @ MOVS PC, LR from Supervisor mode: CPSR = SPSR, System registers back.
    msr     cpsr_c, #0xDF
    mov     sp, r4
    ldr     lr, =0x52525252
    msr     cpsr_c, #0xD3
    ldr     r0, =0x6000001F
    msr     spsr_fc, r0
    adr     lr, 1f
    movs    pc, lr
1:  mrs     r0, cpsr
    OBS     30, r0
    sub     r0, sp, r4
    OBS     31, r0
    OBS     32, lr

    @ SUBS PC, LR, #4 from IRQ mode into Thumb state.
    msr     cpsr_c, #0xD2
    ldr     r0, =0x0000003F         @ System, Thumb
    msr     spsr_fc, r0
    adr     lr, thumb_entry + 4
    mov     r0, #0
    subs    pc, lr, #4
    .thumb
    .align  2
thumb_entry:
    movs    r0, #0x5A               @ only reached in Thumb state
    adr     r1, back_to_arm
    bx      r1
    .arm
    .align  2
back_to_arm:
    OBS     33, r0
    mrs     r1, cpsr
    OBS     34, r1
    POOL

    @ LDM with R15 and ^ from Supervisor mode restores the CPSR.
    msr     cpsr_c, #0xD3
    ldr     r0, =0x8000001F
    msr     spsr_fc, r0
    ldr     r6, =scratch
    mov     r0, #0x77
    adr     r1, 2f
    stmia   r6, {r0, r1}
    mov     r0, #0
    ldmia   r6, {r0, pc}^
    mov     r0, #0                  @ skipped
2:  mrs     r1, cpsr
    OBS     35, r1
    OBS     36, r0

    @ STM ^ from Supervisor mode stores the User/System R13 and R14;
    @ LDM ^ without R15 loads them.
    msr     cpsr_c, #0xD3
    stmia   r6, {sp, lr}^
    ldr     r0, [r6]
    sub     r0, r0, r4
    OBS     37, r0
    ldr     r0, [r6, #4]
    OBS     38, r0
    ldr     r0, =0x61616161
    str     r4, [r6, #8]
    str     r0, [r6, #12]
    add     r1, r6, #8
    ldmia   r1, {sp, lr}^
    nop
    mov     r0, sp
    OBS     39, r0                  @ Supervisor R13 untouched
    msr     cpsr_c, #0xDF
    sub     r0, sp, r4
    OBS     40, r0
    OBS     41, lr

    @ In FIQ mode STM ^ stores the shared R8-R12, not the FIQ copies.
    msr     cpsr_c, #0xD1
    ldr     r6, =scratch
    stmia   r6, {r8, r12}^
    ldr     r0, [r6]
    OBS     42, r0
    ldr     r0, [r6, #4]
    OBS     43, r0
    stmia   r6, {r8, r12}
    ldr     r0, [r6]
    OBS     44, r0
    ldr     r0, [r6, #4]
    OBS     45, r0
    POOL

    @ Back in System mode with the stack restored: compare.
    msr     cpsr_c, #0x1F
    mov     sp, r4
    mov     r5, #0
1:  ldr     r0, =obs
    ldr     r2, [r0, r5, lsl #2]
    ldr     r0, =expected
    ldr     r1, [r0, r5, lsl #2]
    add     r0, r5, #100
    bl      ostrel_check
    add     r5, r5, #1
    cmp     r5, #(expected_end - expected) / 4
    blt     1b
    bl      ostrel_report_end
    .size   main, . - main
    .ltorg

    .section .rodata.expected, "a", %progbits
    .align  2
expected:
    .word   0x1F                    @ 0 start-up mode, I and F clear
    .word   0xA000001F              @ 1 msr cpsr_f
    .word   0xA000001F              @ 2 msr cpsr_c keeps the flags
    .word   0x5000001F              @ 3 msr cpsr_fc
    .word   0x03007FE0              @ 4 Supervisor R13 from crt0
    .word   0x08080808              @ 5 R8 shared outside FIQ
    .word   0x03007FA0              @ 6 IRQ R13 from crt0
    .word   0x08080808              @ 7 R8 back after FIQ
    .word   0x0C0C0C0C              @ 8 R12 back after FIQ
    .word   0x51515151              @ 9 System R13
    .word   0x52525252              @ 10 System R14
    .word   0x08080808              @ 11 System R8
    .word   0x88888888              @ 12 FIQ R8
    .word   0xCCCCCCCC              @ 13 FIQ R12
    .word   0x11111111              @ 14 FIQ R13
    .word   0x11112222              @ 15 FIQ R14
    .word   0x33333333              @ 16 Supervisor R13
    .word   0x34343434              @ 17 Supervisor R14
    .word   0x22222222              @ 18 IRQ R13
    .word   0x23232323              @ 19 IRQ R14
    .word   0x17171717              @ 20 Abort R13
    .word   0x17172222              @ 21 Abort R14
    .word   0x1B1B1B1B              @ 22 Undefined R13
    .word   0x1B1B2222              @ 23 Undefined R14
    .word   0xDB                    @ 24 Undefined mode, I and F set
    .word   0x9000001F              @ 25 msr spsr_fc
    .word   0x4000001F              @ 26 msr spsr_f
    .word   0x400000D2              @ 27 msr spsr_c
    .word   0x400000D2              @ 28 Supervisor SPSR kept
    .word   0x2000001F              @ 29 IRQ SPSR
    .word   0x6000001F              @ 30 movs pc, lr restores the CPSR
    .word   0                       @ 31 System R13 back
    .word   0x52525252              @ 32 System R14 back
    .word   0x5A                    @ 33 Thumb code ran
    .word   0x1F                    @ 34 bx back to ARM, System, flags 0
    .word   0x8000001F              @ 35 ldm {pc}^ restores the CPSR
    .word   0x77                    @ 36 and loads the other registers
    .word   0                       @ 37 stm ^ stores System R13
    .word   0x52525252              @ 38 and System R14
    .word   0x03007FE0              @ 39 ldm ^ leaves Supervisor R13
    .word   0                       @ 40 System R13 loaded by ldm ^
    .word   0x61616161              @ 41 System R14 loaded by ldm ^
    .word   0x08080808              @ 42 stm ^ in FIQ mode: shared R8
    .word   0x0C0C0C0C              @ 43 and shared R12
    .word   0x88888888              @ 44 plain stm in FIQ mode: FIQ R8
    .word   0xCCCCCCCC              @ 45 and FIQ R12
expected_end:
