@ Single loads and stores of every width and addressing mode in ARM and
@ Thumb state: immediate and register offsets (with each shift), pre- and
@ post-indexing, up and down, writeback (also onto the loaded register),
@ misaligned word and halfword loads with their rotation, sign-extending loads,
@ PC- and SP-relative Thumb forms, and SWP/SWPB.
@ Expected values are worked out by hand from the ARMv4T rules.

    .syntax unified
#include "ostrel_check.inc"

    .section .bss.buf, "aw", %nobits
    .align  4
buf:
    .space  64

    .text
    .arm
    .global main
    .type   main, %function
main:
    bl      ostrel_report_begin
    ldr     r4, =buf

    @ Stores in each addressing mode, checked through plain loads below.
    ldr     r1, =0x11223344
    str     r1, [r4]                @ buf+0
    ldr     r1, =0x55667788
    str     r1, [r4, #4]            @ buf+4
    ldr     r1, =0x99AABBCC
    add     r5, r4, #16
    str     r1, [r5, #-8]           @ buf+8
    ldr     r1, =0xDDEEFF00
    mov     r6, #12
    str     r1, [r4, r6]            @ buf+12
    ldr     r1, =0x80818283
    add     r7, r4, #16
    str     r1, [r7], #4            @ buf+16, r7 = buf+20
    sub     r7, r7, r4
    CHECK   1, r7, 20
    ldr     r1, =0xF0E0D0C0
    add     r7, r4, #16
    str     r1, [r7, #4]!           @ buf+20, r7 = buf+20
    sub     r7, r7, r4
    CHECK   2, r7, 20

    ldr     r5, [r4]
    CHECK   3, r5, 0x11223344
    ldr     r5, [r4, #4]
    CHECK   4, r5, 0x55667788
    ldr     r5, [r4, #8]
    CHECK   5, r5, 0x99AABBCC
    ldr     r5, [r4, #12]
    CHECK   6, r5, 0xDDEEFF00
    ldr     r5, [r4, #16]
    CHECK   7, r5, 0x80818283
    ldr     r5, [r4, #20]
    CHECK   8, r5, 0xF0E0D0C0
    POOL

    @ Register offsets with shifts (the shift sets no flag).
    mov     r6, #2
    ldr     r5, [r4, r6, lsl #2]    @ buf+8
    CHECK   9, r5, 0x99AABBCC
    add     r7, r4, #16
    mov     r6, #8
    ldr     r5, [r7, -r6]           @ buf+8
    CHECK   10, r5, 0x99AABBCC
    mov     r6, #32
    ldr     r5, [r4, r6, lsr #1]    @ buf+16
    CHECK   11, r5, 0x80818283
    add     r7, r4, #20
    mvn     r6, #7                  @ -8
    ldr     r5, [r7, r6, asr #1]    @ buf+20-4
    CHECK   12, r5, 0x80818283
    mov     r6, #2
    ldr     r5, [r4, r6, ror #31]   @ 2 rotated left by one: buf+4
    CHECK   13, r5, 0x55667788
    msr     cpsr_f, #0
    mov     r6, #24
    ldr     r5, [r4, r6, rrx]       @ C=0: 12, buf+12
    CHECK   14, r5, 0xDDEEFF00
    mov     r6, #0x40
    ldr     r5, [r4, r6, lsr #32]   @ offset 0
    CHECK   15, r5, 0x11223344
    add     r7, r4, #5
    mov     r6, #0x80000000
    ldr     r5, [r7, r6, asr #32]   @ offset -1: buf+4
    CHECK   16, r5, 0x55667788
    msr     cpsr_f, #FLAG_C
    mov     r6, #9
    add     r7, r4, #0x80000000
    ldr     r5, [r7, r6, rrx]       @ C=1: 0x80000004, so buf+4 with the carry
    CHECK   17, r5, 0x55667788
    POOL

    @ Post-indexing and writeback.
    add     r7, r4, #4
    ldr     r5, [r7], #4
    sub     r7, r7, r4
    CHECK   20, r5, 0x55667788
    CHECK   (20 + SECOND_OUT), r7, 8
    add     r7, r4, #4
    ldr     r5, [r7, #4]!
    sub     r7, r7, r4
    CHECK   21, r5, 0x99AABBCC
    CHECK   (21 + SECOND_OUT), r7, 8
    add     r7, r4, #16
    mov     r6, #8
    ldr     r5, [r7], -r6
    sub     r7, r7, r4
    CHECK   22, r5, 0x80818283
    CHECK   (22 + SECOND_OUT), r7, 8
    mov     r7, r4
    mov     r6, #4
    ldr     r5, [r7], r6, lsl #1
    sub     r7, r7, r4
    CHECK   23, r5, 0x11223344
    CHECK   (23 + SECOND_OUT), r7, 8
    add     r7, r4, #20
    mov     r6, #4
    ldr     r5, [r7, -r6, lsl #2]!  @ buf+4
    sub     r7, r7, r4
    CHECK   24, r5, 0x55667788
    CHECK   (24 + SECOND_OUT), r7, 4
    @ A load onto its own base keeps the loaded value.
    add     r7, r4, #8
    .word   0xE4977004              @ ldr r7, [r7], #4
    CHECK   25, r7, 0x99AABBCC
    add     r7, r4, #8
    .word   0xE5B77004              @ ldr r7, [r7, #4]!
    CHECK   26, r7, 0xDDEEFF00
    @ A store of its own base stores the old value, then writes back.
    add     r7, r4, #24
    .word   0xE4877004              @ str r7, [r7], #4
    sub     r6, r7, r4
    ldr     r5, [r4, #24]
    sub     r5, r5, r4
    CHECK   27, r5, 24
    CHECK   (27 + SECOND_OUT), r6, 28
    POOL

    @ Misaligned word loads rotate; misaligned word stores go to the
    @ aligned word.
    add     r7, r4, #1
    ldr     r5, [r7]
    CHECK   30, r5, 0x44112233
    ldr     r5, [r4, #2]
    CHECK   31, r5, 0x33441122
    add     r7, r4, #3
    ldr     r5, [r7]
    CHECK   32, r5, 0x22334411
    ldr     r1, =0xCAFEBABE
    add     r7, r4, #26
    str     r1, [r7]
    ldr     r5, [r4, #24]
    CHECK   33, r5, 0xCAFEBABE
    ldr     r5, [r4, #28]
    CHECK   34, r5, 0
    @ STR of R15 stores the instruction's address + 12.
    adr     r6, 1f
1:  str     pc, [r4, #40]
    ldr     r5, [r4, #40]
    sub     r5, r5, r6
    CHECK   35, r5, 12
    POOL

    @ Bytes: zero-extending loads, stores of the low byte only.
    ldrb    r5, [r4]
    CHECK   40, r5, 0x44
    ldrb    r5, [r4, #3]
    CHECK   41, r5, 0x11
    ldr     r1, =0x123456AB
    strb    r1, [r4, #1]
    ldr     r5, [r4]
    CHECK   42, r5, 0x1122AB44
    add     r7, r4, #7
    ldrb    r5, [r7], #-3           @ byte 0x55, r7 = buf+4
    sub     r8, r7, r4
    CHECK   43, r5, 0x55
    CHECK   (43 + SECOND_OUT), r8, 4
    mov     r6, #2
    ldrb    r5, [r7, r6, lsl #1]!   @ buf+8: 0xCC
    sub     r8, r7, r4
    CHECK   44, r5, 0xCC
    CHECK   (44 + SECOND_OUT), r8, 8
    ldrsb   r5, [r4, #16]
    CHECK   45, r5, 0xFFFFFF83
    add     r7, r4, #20
    ldrsb   r5, [r7, #-1]
    CHECK   46, r5, 0xFFFFFF80
    ldrsb   r5, [r4, #5]
    CHECK   47, r5, 0x77
    POOL

    @ Halfwords.
    ldrh    r5, [r4, #4]
    CHECK   50, r5, 0x7788
    ldrh    r5, [r4, #6]
    CHECK   51, r5, 0x5566
    ldr     r1, =0xFFFF1234
    strh    r1, [r4, #6]
    ldr     r5, [r4, #4]
    CHECK   52, r5, 0x12347788
    ldrsh   r5, [r4, #16]
    CHECK   53, r5, 0xFFFF8283
    ldrsh   r5, [r4, #4]
    CHECK   54, r5, 0x7788
    ldrh    r5, [r4, #5]            @ odd: the halfword at buf+4 rotated by 8
    CHECK   55, r5, 0x88000077
    ldrsh   r5, [r4, #17]           @ odd: the sign-extended byte at buf+17
    CHECK   56, r5, 0xFFFFFF82
    ldr     r1, =0x00005A5A
    strh    r1, [r4, #9]            @ odd: stored at buf+8
    ldr     r5, [r4, #8]
    CHECK   57, r5, 0x99AA5A5A
    add     r7, r4, #2
    ldrh    r5, [r7, #2]!
    sub     r8, r7, r4
    CHECK   58, r5, 0x7788
    CHECK   (58 + SECOND_OUT), r8, 4
    ldrh    r5, [r7], #-2
    sub     r8, r7, r4
    CHECK   59, r5, 0x7788
    CHECK   (59 + SECOND_OUT), r8, 2
    mov     r6, #14
    ldrh    r5, [r4, r6]            @ buf+14: 0xDDEE
    CHECK   60, r5, 0xDDEE
    add     r7, r4, #20
    mov     r6, #2
    ldrsh   r5, [r7, -r6]           @ buf+18: 0x8081
    CHECK   61, r5, 0xFFFF8081
    add     r7, r4, #16
    ldrsb   r5, [r7], #2
    sub     r8, r7, r4
    CHECK   62, r5, 0xFFFFFF83
    CHECK   (62 + SECOND_OUT), r8, 18
    ldr     r1, =0xABCD
    strh    r1, [r7, #-2]!          @ buf+16
    sub     r8, r7, r4
    ldr     r5, [r4, #16]
    CHECK   63, r5, 0x8081ABCD
    CHECK   (63 + SECOND_OUT), r8, 16
    mov     r6, #4
    ldrh    r5, [r7], -r6           @ buf+16, then r7 = buf+12
    sub     r8, r7, r4
    CHECK   64, r5, 0xABCD
    CHECK   (64 + SECOND_OUT), r8, 12
    ldr     r1, =0x4321
    strh    r1, [r7, r6]!           @ buf+16, r7 = buf+16
    sub     r8, r7, r4
    ldr     r5, [r4, #16]
    CHECK   65, r5, 0x80814321
    CHECK   (65 + SECOND_OUT), r8, 16
    mov     r6, #3
    ldrsb   r5, [r7, r6]!           @ buf+19: 0x80
    sub     r8, r7, r4
    CHECK   66, r5, 0xFFFFFF80
    CHECK   (66 + SECOND_OUT), r8, 19
    mov     r6, #7
    ldrsh   r5, [r7, -r6]           @ buf+12: 0xFF00
    CHECK   67, r5, 0xFFFFFF00
    add     r7, r4, #28
    mov     r1, #0x5C
    strb    r1, [r7], #1            @ buf+28, r7 = buf+29
    strb    r1, [r7, #2]!           @ buf+31, r7 = buf+31
    sub     r8, r7, r4
    ldr     r5, [r4, #28]
    CHECK   68, r5, 0x5C00005C
    CHECK   (68 + SECOND_OUT), r8, 31
    POOL

    @ SWP and SWPB: the old memory value to Rd, Rm to memory.
    ldr     r1, =0x01020304
    str     r1, [r4, #32]
    add     r7, r4, #32
    ldr     r1, =0xA5A5A5A5
    swp     r5, r1, [r7]
    ldr     r6, [r4, #32]
    CHECK   70, r5, 0x01020304
    CHECK   (70 + SECOND_OUT), r6, 0xA5A5A5A5
    ldr     r5, =0x0BADF00D
    swp     r5, r5, [r7]
    ldr     r6, [r4, #32]
    CHECK   71, r5, 0xA5A5A5A5
    CHECK   (71 + SECOND_OUT), r6, 0x0BADF00D
    add     r7, r4, #33
    ldr     r1, =0x777777EE
    swpb    r5, r1, [r7]
    ldr     r6, [r4, #32]
    CHECK   72, r5, 0xF0
    CHECK   (72 + SECOND_OUT), r6, 0x0BADEE0D
    add     r7, r4, #34
    ldr     r1, =0x13572468
    swp     r5, r1, [r7]            @ misaligned: rotated read, aligned write
    ldr     r6, [r4, #32]
    CHECK   73, r5, 0xEE0D0BAD
    CHECK   (73 + SECOND_OUT), r6, 0x13572468
    POOL

    bl      thumb_memory_tests
    bl      ostrel_report_end
    .size   main, . - main

@ Thumb forms, run on a fresh part of the buffer (buf+40 .. buf+63).
    .thumb
    .align  2
    .thumb_func
    .type   thumb_memory_tests, %function
thumb_memory_tests:
    push    {r4-r7, lr}
    ldr     r4, =buf + 40

    @ PC-relative loads read from (address + 4) & ~3 at any halfword.
    .align  2
    ldr     r5, =0x0F1E2D3C         @ word-aligned instruction
    ldr     r6, =0x4B5A6978         @ next halfword
    CHECK   100, r5, 0x0F1E2D3C
    CHECK   101, r6, 0x4B5A6978

    @ Immediate offsets (formats 9 and 10).
    ldr     r1, =0x11223344
    str     r1, [r4]
    ldr     r1, =0x55667788
    str     r1, [r4, #4]
    ldr     r5, [r4, #4]
    CHECK   102, r5, 0x55667788
    ldrb    r5, [r4, #3]
    CHECK   103, r5, 0x11
    movs    r1, #0xAB
    strb    r1, [r4, #2]
    ldr     r5, [r4]
    CHECK   104, r5, 0x11AB3344
    ldrh    r5, [r4, #6]
    CHECK   105, r5, 0x5566
    ldr     r1, =0xFFFF9876
    strh    r1, [r4, #4]
    ldr     r5, [r4, #4]
    CHECK   106, r5, 0x55669876
    POOL

    @ Register offsets (formats 7 and 8).
    ldr     r1, =0xCAFEF00D
    movs    r6, #8
    str     r1, [r4, r6]            @ buf+48
    ldr     r5, [r4, r6]
    CHECK   110, r5, 0xCAFEF00D
    movs    r6, #9
    ldr     r5, [r4, r6]            @ misaligned: rotated by 8
    CHECK   111, r5, 0x0DCAFEF0
    movs    r6, #10
    ldrb    r5, [r4, r6]
    CHECK   112, r5, 0xFE
    movs    r6, #11
    ldrsb   r5, [r4, r6]
    CHECK   113, r5, 0xFFFFFFCA
    movs    r6, #8
    ldrsh   r5, [r4, r6]
    CHECK   114, r5, 0xFFFFF00D
    movs    r6, #9
    ldrsh   r5, [r4, r6]            @ odd: sign-extended byte 0xF0
    CHECK   115, r5, 0xFFFFFFF0
    movs    r6, #11
    ldrh    r5, [r4, r6]            @ odd: halfword 0xCAFE rotated by 8
    CHECK   116, r5, 0xFE0000CA
    movs    r6, #12
    ldr     r1, =0x24681357
    strh    r1, [r4, r6]
    movs    r6, #13
    movs    r1, #0x99
    strb    r1, [r4, r6]
    ldr     r5, [r4, #12]
    CHECK   117, r5, 0x00009957
    POOL

    @ SP-relative (format 11).
    sub     sp, #8
    ldr     r1, =0x31415926
    str     r1, [sp, #4]
    ldr     r5, [sp, #4]
    add     sp, #8
    CHECK   120, r5, 0x31415926

    pop     {r4-r7}
    pop     {r0}
    bx      r0
    .size   thumb_memory_tests, . - thumb_memory_tests
