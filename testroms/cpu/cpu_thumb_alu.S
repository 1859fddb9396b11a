@ Thumb data processing: shifts by immediate, three-register and immediate
@ add/subtract, the eight-bit immediate forms, every ALU operation, the high
@ register forms, PC and SP arithmetic, and conditional branches over all flag
@ values. Flags are set and read through two small ARM helpers entered with
@ BX PC, which leave every other register and flag alone.
@ Expected values are worked out by hand from the ARMv4T rules.

    .syntax unified
#include "ostrel_check.inc"

@ TALU id, insn, r0_in, r1_in, r2_in, flags_in, r0_out, flags_out, mask
@   checks r0 and (NZCV & mask) after insn.
    .macro TALU id, insn, r0in, r1in, r2in, fin, res, fout, mask=FLAGS_ALL
    ldr     r0, =\r0in
    ldr     r1, =\r1in
    ldr     r2, =\r2in
    ldr     r7, =\fin
    bl      set_flags
    \insn
    bl      read_flags
    movs    r5, r0
    CHECK   \id, r5, \res
    ldr     r6, =\mask
    ands    r7, r6
    CHECK   (\id + FLAGS_OUT), r7, \fout
    POOL
    .endm

@ TCOND id, cond, mask: b<cond> for all sixteen NZCV values; bit f of the
@ result is set when the branch was taken with NZCV = f.
    .macro TCOND id, cond, mask
    movs    r4, #0
    movs    r6, #0
1:  movs    r7, r6
    lsls    r7, r7, #28
    bl      set_flags
    b\cond  2f
    b       3f
2:  movs    r5, #1
    lsls    r5, r5, r6
    orrs    r4, r4, r5
3:  adds    r6, r6, #1
    cmp     r6, #16
    blt     1b
    CHECK   \id, r4, \mask
    POOL
    .endm

    .text
    .thumb
    .align  2
    .thumb_func
@ set_flags: NZCV = r7 (bits 28-31). Changes nothing else.
set_flags:
    bx      pc
    nop
    .arm
    msr     cpsr_f, r7
    bx      lr

    .thumb
    .align  2
    .thumb_func
@ read_flags: r7 = CPSR. Changes nothing else.
read_flags:
    bx      pc
    nop
    .arm
    mrs     r7, cpsr
    bx      lr

    .thumb
    .align  2
    .global main
    .thumb_func
    .type   main, %function
main:
    bl      ostrel_report_begin

    @ ALU operations (format 4): logical ones set N and Z only, register
    @ shifts use the bottom byte with the out-of-range rules, arithmetic sets
    @ all four.
    TALU    1, "ands r0, r1", 0xF0F0F0F0, 0x0FF00FF0, 0, 0x30000000, 0x00F000F0, 0x30000000
    TALU    2, "ands r0, r1", 0x0F, 0xF0, 0, 0xC0000000, 0, 0x40000000
    TALU    3, "eors r0, r1", 0xFFFF0000, 0x0F0F0F0F, 0, 0x20000000, 0xF0F00F0F, 0xA0000000
    TALU    4, "lsls r0, r1", 0x80000001, 1, 0, 0, 2, 0x20000000
    TALU    5, "lsls r0, r1", 1, 32, 0, 0, 0, 0x60000000
    TALU    6, "lsls r0, r1", 0xFFFFFFFF, 33, 0, 0x20000000, 0, 0x40000000
    TALU    7, "lsls r0, r1", 0x80000000, 0, 0, 0x20000000, 0x80000000, 0xA0000000
    TALU    8, "lsls r0, r1", 0x80000001, 0x101, 0, 0, 2, 0x20000000
    TALU    9, "lsrs r0, r1", 0x80000000, 32, 0, 0, 0, 0x60000000
    TALU    10, "lsrs r0, r1", 0x80000000, 33, 0, 0x20000000, 0, 0x40000000
    TALU    11, "lsrs r0, r1", 3, 1, 0, 0, 1, 0x20000000
    TALU    12, "asrs r0, r1", 0x80000000, 32, 0, 0, 0xFFFFFFFF, 0xA0000000
    TALU    13, "asrs r0, r1", 0x40000000, 33, 0, 0x20000000, 0, 0x40000000
    TALU    14, "asrs r0, r1", 0x80000000, 0, 0, 0x20000000, 0x80000000, 0xA0000000
    TALU    15, "rors r0, r1", 0x12345678, 4, 0, 0, 0x81234567, 0xA0000000
    TALU    16, "rors r0, r1", 0x80000000, 32, 0, 0, 0x80000000, 0xA0000000
    TALU    17, "rors r0, r1", 0x7FFFFFFF, 64, 0, 0x20000000, 0x7FFFFFFF, 0
    TALU    18, "rors r0, r1", 3, 33, 0, 0, 0x80000001, 0xA0000000
    TALU    19, "adcs r0, r1", 0xFFFFFFFF, 0, 0, 0x20000000, 0, 0x60000000
    TALU    20, "adcs r0, r1", 0x7FFFFFFF, 0, 0, 0x20000000, 0x80000000, 0x90000000
    TALU    21, "sbcs r0, r1", 5, 5, 0, 0, 0xFFFFFFFF, 0x80000000
    TALU    22, "sbcs r0, r1", 0x80000000, 0, 0, 0, 0x7FFFFFFF, 0x30000000
    TALU    23, "sbcs r0, r1", 5, 3, 0, 0x20000000, 2, 0x20000000
    TALU    24, "tst r0, r1", 0xF0, 0x0F, 0, 0x30000000, 0xF0, 0x70000000
    TALU    25, "negs r0, r1", 0xDEADBEEF, 1, 0, 0x20000000, 0xFFFFFFFF, 0x80000000
    TALU    26, "negs r0, r1", 0xDEADBEEF, 0, 0, 0, 0, 0x60000000
    TALU    27, "negs r0, r1", 0xDEADBEEF, 0x80000000, 0, 0, 0x80000000, 0x90000000
    TALU    28, "cmp r0, r1", 0x80000000, 0x7FFFFFFF, 0, 0, 0x80000000, 0x30000000
    TALU    29, "cmn r0, r1", 1, 0xFFFFFFFF, 0, 0, 1, 0x60000000
    TALU    30, "orrs r0, r1", 0xF0000000, 0x0F, 0, 0x60000000, 0xF000000F, 0xA0000000
    TALU    31, "muls r0, r1, r0", 0xFFFFFFFF, 1, 0, 0x10000000, 0xFFFFFFFF, 0x90000000, 0xD0000000
    TALU    32, "muls r0, r1, r0", 0x10000, 0x10000, 0, 0, 0, 0x40000000, 0xD0000000
    TALU    33, "muls r0, r1, r0", 0x12345678, 0x9ABCDEF0, 0, 0, 0x242D2080, 0, 0xD0000000
    TALU    34, "bics r0, r1", 0xFFFFFFFF, 0xFFFF, 0, 0, 0xFFFF0000, 0x80000000
    TALU    35, "mvns r0, r1", 0, 0, 0, 0x40000000, 0xFFFFFFFF, 0x80000000
    TALU    36, "mvns r0, r1", 0, 0xFFFFFFFF, 0, 0x20000000, 0, 0x60000000

    @ Shifts by immediate (format 1): LSL #0 keeps C, LSR/ASR #32 are
    @ encoded as #0.
    TALU    40, "lsls r0, r1, #0", 0, 0x80000001, 0, 0x20000000, 0x80000001, 0xA0000000
    TALU    41, "lsls r0, r1, #31", 0, 3, 0, 0, 0x80000000, 0xA0000000
    TALU    42, "lsrs r0, r1, #1", 0, 3, 0, 0, 1, 0x20000000
    TALU    43, "lsrs r0, r1, #32", 0, 0x80000000, 0, 0, 0, 0x60000000
    TALU    44, "asrs r0, r1, #32", 0, 0x80000000, 0, 0, 0xFFFFFFFF, 0xA0000000
    TALU    45, "asrs r0, r1, #31", 0, 0x80000000, 0, 0x20000000, 0xFFFFFFFF, 0x80000000
    TALU    46, "lsrs r0, r1, #31", 0, 0x80000000, 0, 0x20000000, 1, 0
    TALU    47, "asrs r0, r1, #4", 0, 0x87654321, 0, 0, 0xF8765432, 0x80000000

    @ Add and subtract (format 2) and eight-bit immediates (format 3).
    TALU    50, "adds r0, r1, r2", 0, 0xFFFFFFFF, 1, 0, 0, 0x60000000
    TALU    51, "adds r0, r1, r2", 0, 0x7FFFFFFF, 1, 0, 0x80000000, 0x90000000
    TALU    52, "subs r0, r1, r2", 0, 3, 5, 0x20000000, 0xFFFFFFFE, 0x80000000
    TALU    53, "subs r0, r1, r2", 0, 0x80000000, 1, 0, 0x7FFFFFFF, 0x30000000
    TALU    54, "adds r0, r1, #7", 0, 0xFFFFFFF9, 0, 0, 0, 0x60000000
    TALU    55, "subs r0, r1, #1", 0, 0, 0, 0, 0xFFFFFFFF, 0x80000000
    TALU    56, "subs r0, r1, #0", 0, 0, 0, 0, 0, 0x60000000
    TALU    60, "movs r0, #0", 0x1234, 0, 0, 0xB0000000, 0, 0x70000000
    TALU    61, "movs r0, #255", 0x1234, 0, 0, 0x40000000, 255, 0
    TALU    62, "cmp r0, #255", 255, 0, 0, 0, 255, 0x60000000
    TALU    63, "cmp r0, #1", 0, 0, 0, 0, 0, 0x80000000
    TALU    64, "adds r0, #255", 0xFFFFFF01, 0, 0, 0, 0, 0x60000000
    TALU    65, "subs r0, #1", 0x80000000, 0, 0, 0, 0x7FFFFFFF, 0x30000000

    @ High registers (format 5): ADD and MOV leave the flags, CMP sets them.
    TALU    70, "mov r8, r1; add r0, r8", 0xFFFFFFFF, 1, 0, 0x90000000, 0, 0x90000000
    TALU    71, "mov r8, r1; cmp r0, r8", 2, 2, 0, 0, 2, 0x60000000
    TALU    72, "mov r8, r1; cmp r8, r0", 0x7FFFFFFF, 0x80000000, 0, 0, 0x7FFFFFFF, 0x30000000
    TALU    73, "mov r9, r1; mov r0, r9", 0, 0x80000000, 0, 0x50000000, 0x80000000, 0x50000000
    TALU    74, "mov r10, r1; mov r11, r10; add r11, r11; mov r0, r11", 0, 0x40000001, 0, 0, 0x80000002, 0

    @ PC reads: the instruction's address + 4; ADD Rd, PC, #imm first clears
    @ bit 1 of that value.
    .align  2
1:  mov     r0, pc              @ r0 = 1b + 4
    add     r1, pc, #0          @ at 1b + 2: (1b + 6) & ~3 = 1b + 4
    mov     r2, pc              @ at 1b + 4: 1b + 8
    add     r3, pc, #4          @ at 1b + 6: ((1b + 10) & ~3) + 4 = 1b + 12
    subs    r4, r1, r0
    subs    r5, r2, r0
    subs    r6, r3, r0
    CHECK   80, r4, 0
    CHECK   81, r5, 4
    CHECK   82, r6, 8
    @ ADD Rd, PC (high-register form) adds the unaligned address + 4.
    .align  2
1:  mov     r0, pc              @ 1b + 4
    movs    r1, #0
    nop
    add     r1, pc              @ at 1b + 6: 1b + 10
    subs    r4, r1, r0
    CHECK   86, r4, 6

    @ SP arithmetic (formats 12 and 13).
    mov     r4, sp
    add     sp, #16
    mov     r5, sp
    subs    r5, r5, r4
    sub     sp, #16
    add     r6, sp, #8
    subs    r6, r6, r4
    mov     r7, sp
    subs    r7, r7, r4
    CHECK   83, r5, 16
    CHECK   84, r6, 8
    CHECK   85, r7, 0
    POOL

    @ Conditional branches over all flag values.
    TCOND   90, eq, 0xF0F0
    TCOND   91, ne, 0x0F0F
    TCOND   92, cs, 0xCCCC
    TCOND   93, cc, 0x3333
    TCOND   94, mi, 0xFF00
    TCOND   95, pl, 0x00FF
    TCOND   96, vs, 0xAAAA
    TCOND   97, vc, 0x5555
    TCOND   98, hi, 0x0C0C
    TCOND   99, ls, 0xF3F3
    TCOND   100, ge, 0xAA55
    TCOND   101, lt, 0x55AA
    TCOND   102, gt, 0x0A05
    TCOND   103, le, 0xF5FA

    bl      ostrel_report_end
    .size   main, . - main
