@ Branches and state changes: BX between ARM and Thumb in both directions,
@ BX LR / BX R12 returns, ARM BL and its link value, Thumb BL (short, long
@ forward and long backward) and its link value with bit 0 set, MOV PC and
@ LDR PC in ARM state, MOV PC and BX PC in Thumb state, and a Thumb function
@ called from ARM through a linker veneer.
@ Expected values are worked out by hand from the ARMv4T rules.

    .syntax unified
#include "ostrel_check.inc"

    .text
    .arm
    .global main
    .type   main, %function
main:
    bl      ostrel_report_begin

    @ BX to an odd address enters Thumb; BX to an even one comes back.
    mov     r5, #0
    adr     r0, t_enter + 1
    bx      r0
    .thumb
    .align  2
t_enter:
    movs    r5, #1                  @ a Thumb encoding: only right in Thumb state
    adr     r1, a_back
    bx      r1
    .arm
    .align  2
a_back:
    mrs     r6, cpsr
    and     r6, r6, #0x20
    CHECK   1, r5, 1
    CHECK   2, r6, 0

    @ ARM BL links the address of the next instruction.
    bl      arm_leaf_lr
1:  adr     r6, 1b
    sub     r5, r5, r6
    CHECK   3, r5, 0

    @ A Thumb function entered with BX and left with BX LR to ARM.
    adr     r0, t_leaf_two
    add     r0, r0, #1
    mov     r5, #0
    mov     lr, pc
    bx      r0
    mrs     r6, cpsr
    and     r6, r6, #0x20
    CHECK   4, r5, 2
    CHECK   5, r6, 0

    @ BX R12 into Thumb, back with BX R12 to ARM.
    adr     r12, t_r12
    add     r12, r12, #1
    mov     r5, #0
    adr     r0, 2f
    bx      r12
2:  CHECK   6, r5, 3

    @ MOV PC, Rm and LDR PC stay in ARM state.
    mov     r5, #0
    adr     r0, 3f
    mov     pc, r0
    mov     r5, #0x100              @ skipped
3:  add     r5, r5, #4
    ldr     pc, =4f
    mov     r5, #0x100              @ skipped
4:  add     r5, r5, #1
    CHECK   7, r5, 5
    POOL

    @ Thumb code called from ARM through the linker's veneer (plain BL).
    bl      thumb_branch_tests
    mov     r5, r0
    mov     r6, r1
    mov     r7, r2
    mov     r8, r3
    CHECK   10, r5, 0xFFFFFFFD      @ short BL: LR = return | 1, minus return + 4
    CHECK   11, r6, 0xFFFFFFFD      @ long forward BL, the same
    CHECK   12, r7, 0xFFFFFFFD      @ long backward BL, the same
    CHECK   13, r8, 0x3C            @ MOV PC / BX PC / B path markers
    bl      ostrel_report_end
    .size   main, . - main

arm_leaf_lr:
    mov     r5, lr
    bx      lr
    .ltorg

    .thumb
    .align  2
    .thumb_func
t_leaf_two:
    movs    r5, #2
    bx      lr

    .align  2
    .thumb_func
t_r12:
    movs    r5, #3
    mov     r12, r0
    bx      r12

    .align  2
    .thumb_func
t_leaf_lr:
    mov     r0, lr
    bx      lr

@ Backward target of the long BL made in far_forward.
    .align  2
    .thumb_func
t_near_back:
    mov     r0, lr
    bx      lr

@ Returns in r0-r2 the link value of three BLs minus (return address + 4),
@ and in r3 a bit mask of the paths taken.
    .align  2
    .global thumb_branch_tests
    .thumb_func
    .type   thumb_branch_tests, %function
thumb_branch_tests:
    push    {r4-r7, lr}
    bl      t_leaf_lr
1:  mov     r1, pc                  @ 1b + 4
    subs    r4, r0, r1
    bl      far_forward             @ r0 = its link value, r1 = the backward one (relative)
2:  mov     r2, pc                  @ 2b + 4
    subs    r5, r0, r2
    movs    r6, r1

    movs    r7, #0
    @ MOV PC, Rm in Thumb state: bit 0 ignored, still Thumb.
    adr     r0, 5f
    adds    r0, r0, #1
    mov     pc, r0
    movs    r7, #0xFF               @ skipped
    .align  2
5:  adds    r7, r7, #0x04
    @ BX PC from a word-aligned address enters ARM at + 4.
    .align  2
    bx      pc
    nop
    .arm
    add     r7, r7, #0x08
    adr     r0, 3f + 1
    bx      r0
    .thumb
    .align  2
3:  adds    r7, r7, #0x10
    @ Unconditional B over more than 256 bytes.
    b       4f
    .space  512
4:  adds    r7, r7, #0x20
    movs    r0, r4
    movs    r1, r5
    movs    r2, r6
    movs    r3, r7
    pop     {r4-r7}
    pop     {r4}                    @ the caller is ARM: return with BX (r4 is not kept)
    bx      r4
    .size   thumb_branch_tests, . - thumb_branch_tests

@ Far away, so that both halves of the BLs to and from here carry offset bits.
    .section .text.far, "ax", %progbits
    .space  0x12000
    .thumb
    .align  2
    .thumb_func
far_forward:
    mov     r3, lr
    bl      t_near_back
1:  mov     r1, pc                  @ 1b + 4
    subs    r1, r0, r1
    movs    r0, r3
    bx      r3
