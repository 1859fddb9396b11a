@ Block transfers: LDM/STM in the four addressing modes with and without
@ writeback, the base register inside the list, R15 in the list, the empty
@ list, and the Thumb PUSH/POP/LDMIA/STMIA forms.
@ Expected values are worked out by hand from the ARMv4T rules.

    .syntax unified
#include "ostrel_check.inc"

    .section .bss.buf, "aw", %nobits
    .align  4
buf:
    .space  128

    .text
    .arm
    .global main
    .type   main, %function
main:
    bl      ostrel_report_begin
    ldr     r4, =buf
    ldr     r5, =0xA0000000
    ldr     r6, =0xA1111111
    ldr     r7, =0xA2222222
    ldr     r8, =0xA3333333

    @ STMIA without writeback: ascending from the base.
    stmia   r4, {r5-r8}
    ldr     r9, [r4]
    CHECK   1, r9, 0xA0000000
    ldr     r9, [r4, #12]
    CHECK   2, r9, 0xA3333333

    @ STMIB with writeback: first word at base + 4.
    add     r9, r4, #16
    stmib   r9!, {r5, r6}
    sub     r10, r9, r4
    CHECK   3, r10, 24
    ldr     r10, [r4, #20]
    CHECK   4, r10, 0xA0000000
    ldr     r10, [r4, #24]
    CHECK   5, r10, 0xA1111111

    @ STMDA with writeback: lowest register at base - 4n + 4.
    add     r9, r4, #40
    stmda   r9!, {r5, r6}
    sub     r10, r9, r4
    CHECK   6, r10, 32
    ldr     r10, [r4, #36]
    CHECK   7, r10, 0xA0000000
    ldr     r10, [r4, #40]
    CHECK   8, r10, 0xA1111111

    @ STMDB with writeback: lowest register at base - 4n.
    add     r9, r4, #56
    stmdb   r9!, {r5-r7}
    sub     r10, r9, r4
    CHECK   9, r10, 44
    ldr     r10, [r4, #44]
    CHECK   10, r10, 0xA0000000
    ldr     r10, [r4, #52]
    CHECK   11, r10, 0xA2222222
    POOL

    @ The loads mirror the stores.
    ldmia   r4, {r9-r11}
    CHECK   20, r9, 0xA0000000
    CHECK   21, r11, 0xA2222222
    add     r9, r4, #16
    ldmib   r9!, {r10, r11}
    sub     r9, r9, r4
    CHECK   22, r9, 24
    CHECK   23, r10, 0xA0000000
    CHECK   24, r11, 0xA1111111
    add     r9, r4, #40
    ldmda   r9!, {r10, r11}
    sub     r9, r9, r4
    CHECK   25, r9, 32
    CHECK   26, r10, 0xA0000000
    CHECK   27, r11, 0xA1111111
    add     r9, r4, #56
    ldmdb   r9!, {r6, r10, r11}
    sub     r9, r9, r4
    CHECK   28, r9, 44
    CHECK   29, r6, 0xA0000000
    CHECK   30, r10, 0xA1111111
    CHECK   31, r11, 0xA2222222
    add     r9, r4, #4
    ldmia   r9!, {r10}
    sub     r9, r9, r4
    CHECK   32, r9, 8
    CHECK   33, r10, 0xA1111111
    POOL

    @ Base in the list of a store with writeback: the old base when it is
    @ the lowest register, the final base otherwise.
    add     r9, r4, #64
    mov     r10, #0x55
    .word   0xE8A90600              @ stmia r9!, {r9, r10}
    ldr     r11, [r4, #64]
    sub     r11, r11, r4
    CHECK   40, r11, 64
    sub     r11, r9, r4
    CHECK   41, r11, 72
    add     r10, r4, #80
    mov     r9, #0x66
    .word   0xE8AA0600              @ stmia r10!, {r9, r10}
    ldr     r11, [r4, #84]
    sub     r11, r11, r4
    CHECK   42, r11, 88
    ldr     r11, [r4, #80]
    CHECK   43, r11, 0x66
    @ Base in the list of a load with writeback: the loaded value stays.
    ldr     r11, =0x12345678
    str     r11, [r4, #100]
    add     r9, r4, #96
    .word   0xE8B90300              @ ldmia r9!, {r8, r9}
    CHECK   44, r9, 0x12345678
    POOL

    @ R15 in a store list stores the instruction's address + 12.
    add     r9, r4, #104
    mov     r10, #0
    adr     r11, 1f
1:  stmia   r9, {r10, pc}
    ldr     r10, [r4, #108]
    sub     r10, r10, r11
    CHECK   50, r10, 12
    @ R15 in a load list branches.
    adr     r10, 2f
    str     r10, [r4, #112]
    mov     r11, #0x77
    add     r9, r4, #108
    ldmib   r9, {pc}
    mov     r11, #0                 @ skipped
2:  CHECK   51, r11, 0x77
    POOL

    @ Empty list (stores R15 only, the base moves by 0x40).
    add     r9, r4, #116
    adr     r11, 1f
1:  .word   0xE8A90000              @ stmia r9!, {}
    sub     r10, r9, r4
    CHECK   52, r10, 116 + 0x40
    ldr     r10, [r4, #116]
    sub     r10, r10, r11
    CHECK   53, r10, 12
    add     r9, r4, #120 + 0x40
    adr     r11, 1f
1:  .word   0xE9290000              @ stmdb r9!, {}: stores at base - 0x40
    sub     r10, r9, r4
    CHECK   54, r10, 120
    ldr     r10, [r4, #120]
    sub     r10, r10, r11
    CHECK   55, r10, 12
    POOL

    bl      thumb_block_tests
    bl      ostrel_report_end
    .size   main, . - main

    .thumb
    .align  2
    .thumb_func
    .type   thumb_block_tests, %function
thumb_block_tests:
    push    {r4-r7, lr}
    ldr     r4, =buf

    @ PUSH stores the lowest register at the lowest address; POP reverses.
    mov     r7, sp
    ldr     r5, =0xB5B5B5B5
    ldr     r6, =0xB6B6B6B6
    push    {r5, r6}
    mov     r0, sp
    subs    r0, r7, r0
    ldr     r1, [sp]
    ldr     r2, [sp, #4]
    movs    r5, r0
    movs    r6, r1
    mov     r8, r2
    CHECK   60, r5, 8
    CHECK   61, r6, 0xB5B5B5B5
    mov     r5, r8
    CHECK   62, r5, 0xB6B6B6B6
    pop     {r5, r6}
    mov     r0, sp
    subs    r0, r7, r0
    movs    r7, r0
    CHECK   63, r7, 0
    CHECK   64, r6, 0xB6B6B6B6
    POOL

    @ STMIA/LDMIA with writeback.
    ldr     r1, =0xC1C1C1C1
    ldr     r2, =0xC2C2C2C2
    ldr     r3, =0xC3C3C3C3
    movs    r5, r4
    stmia   r5!, {r1-r3}
    subs    r5, r5, r4
    CHECK   65, r5, 12
    movs    r5, r4
    ldmia   r5!, {r1, r2}
    subs    r5, r5, r4
    movs    r6, r2
    CHECK   66, r5, 8
    CHECK   67, r6, 0xC2C2C2C2
    @ Base in a Thumb LDMIA list: the loaded value stays.
    movs    r5, r4
    adds    r5, #4
    .hword  0xCD60                  @ ldmia r5!, {r5, r6}
    CHECK   68, r5, 0xC2C2C2C2
    CHECK   69, r6, 0xC3C3C3C3
    @ Base in a Thumb STMIA list, not lowest: the final base is stored.
    movs    r6, r4
    adds    r6, #32
    movs    r5, #0x5A
    .hword  0xC660                  @ stmia r6!, {r5, r6}
    ldr     r7, [r4, #36]
    subs    r7, r7, r4
    CHECK   70, r7, 40
    POOL

    @ POP {pc} returns without leaving Thumb state.
    bl      1f
    b       2f
1:  push    {lr}
    movs    r5, #0x42
    pop     {pc}
2:  CHECK   71, r5, 0x42

    pop     {r4-r7}
    pop     {r0}
    bx      r0
    .size   thumb_block_tests, . - thumb_block_tests
