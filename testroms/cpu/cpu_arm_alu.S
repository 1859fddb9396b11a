@ ARM data processing: every opcode with and without S, flags from the adder
@ and from the shifter, immediate and register shifts at the edge amounts,
@ rotated immediates, PC as an operand, condition codes and the multiplies.
@ Expected values are worked out by hand from the ARMv4T rules.

    .syntax unified
#include "ostrel_check.inc"

@ ALU id, insn, a, b, flags_in, result, flags_out
@   r1 = a, r2 = b, r0 = 0xDEADBEEF (left alone by compares), flags = flags_in;
@   runs insn, then checks r0 against result and NZCV against flags_out.
    .macro ALU id, insn, a, b, fin, res, fout
    ldr     r1, =\a
    ldr     r2, =\b
    ldr     r0, =0xDEADBEEF
    ldr     r3, =\fin
    msr     cpsr_f, r3
    \insn
    mrs     r4, cpsr
    mov     r5, r0
    CHECK   \id, r5, \res
    and     r4, r4, #FLAGS_ALL
    CHECK   (\id + FLAGS_OUT), r4, \fout
    POOL
    .endm

@ SHIFT id, insn, a, amount, flags_in, result, flags_out: like ALU with r2 = amount.
    .macro SHIFT id, insn, a, amount, fin, res, fout
    ALU     \id, "\insn", \a, \amount, \fin, \res, \fout
    .endm

@ MUL3 id, insn, a, b, c, flags_in, result, flags_out, mask
@   r1 = a, r2 = b, r3 = c; checks r0 and (NZCV & mask).
    .macro MUL3 id, insn, a, b, c, fin, res, fout, mask
    ldr     r4, =\fin
    msr     cpsr_f, r4
    ldr     r1, =\a
    ldr     r2, =\b
    ldr     r3, =\c
    ldr     r0, =0xDEADBEEF
    \insn
    mrs     r4, cpsr
    mov     r5, r0
    CHECK   \id, r5, \res
    and     r4, r4, #\mask
    CHECK   (\id + FLAGS_OUT), r4, \fout
    POOL
    .endm

@ MUL64 id, insn, lo_in, hi_in, a, b, flags_in, lo, hi, flags_out
@   r0 = lo_in, r1 = hi_in, r2 = a, r3 = b; checks r0 (lo), r1 (hi) and N, Z
@   (C and V are not defined after a long multiply on this core).
    .macro MUL64 id, insn, lo_in, hi_in, a, b, fin, lo, hi, fout
    ldr     r4, =\fin
    msr     cpsr_f, r4
    ldr     r0, =\lo_in
    ldr     r1, =\hi_in
    ldr     r2, =\a
    ldr     r3, =\b
    \insn
    mrs     r4, cpsr
    mov     r5, r0
    mov     r6, r1
    CHECK   \id, r5, \lo
    CHECK   (\id + SECOND_OUT), r6, \hi
    and     r4, r4, #(FLAG_N | FLAG_Z)
    CHECK   (\id + FLAGS_OUT), r4, \fout
    POOL
    .endm

@ COND id, cond, mask: runs mov<cond> for all sixteen NZCV values; bit f of
@ the result is set when the instruction ran with NZCV = f.
    .macro COND id, cond, mask
    mov     r4, #0
    mov     r6, #0
1:  mov     r7, r6, lsl #28
    msr     cpsr_f, r7
    mov     r8, #0
    mov\cond r8, #1
    orr     r4, r4, r8, lsl r6
    add     r6, r6, #1
    cmp     r6, #16
    blt     1b
    CHECK   \id, r4, \mask
    POOL
    .endm

    .text
    .arm
    .global main
    .type   main, %function
main:
    push    {r4-r11, lr}
    bl      ostrel_report_begin

    @ AND, EOR, ORR, BIC, MOV, MVN: N and Z from the result, C from the
    @ shifter (unchanged for a plain register), V unchanged.
    ALU     1, "ands r0, r1, r2", 0xF0F0F0F0, 0x0FF00FF0, 0x30000000, 0x00F000F0, 0x30000000
    ALU     2, "ands r0, r1, r2", 0x80000000, 0x80000001, 0, 0x80000000, 0x80000000
    ALU     3, "ands r0, r1, r2", 0x0F, 0xF0, 0xC0000000, 0, 0x40000000
    ALU     4, "eors r0, r1, r2", 0xFFFF0000, 0x0F0F0F0F, 0x20000000, 0xF0F00F0F, 0xA0000000
    ALU     5, "eors r0, r1, r1", 0x12345678, 0, 0x90000000, 0, 0x50000000
    ALU     6, "orrs r0, r1, r2", 0xF0000000, 0x0000000F, 0x60000000, 0xF000000F, 0xA0000000
    ALU     7, "orrs r0, r1, r2", 0, 0, 0, 0, 0x40000000
    ALU     8, "bics r0, r1, r2", 0xFFFFFFFF, 0x0000FFFF, 0, 0xFFFF0000, 0x80000000
    ALU     9, "bics r0, r1, r2", 0x0F, 0xFF, 0, 0, 0x40000000
    ALU     10, "movs r0, r1", 0, 0, 0xB0000000, 0, 0x70000000
    ALU     11, "movs r0, r1", 0x80000000, 0, 0, 0x80000000, 0x80000000
    ALU     12, "mvns r0, r1", 0, 0, 0x40000000, 0xFFFFFFFF, 0x80000000
    ALU     13, "mvns r0, r1", 0xFFFFFFFF, 0, 0, 0, 0x40000000

    @ SUB, RSB, ADD, ADC, SBC, RSC: C is the adder's carry (no borrow for
    @ subtraction), V the signed overflow.
    ALU     20, "subs r0, r1, r2", 5, 3, 0, 2, 0x20000000
    ALU     21, "subs r0, r1, r2", 3, 5, 0x20000000, 0xFFFFFFFE, 0x80000000
    ALU     22, "subs r0, r1, r2", 0x80000000, 1, 0, 0x7FFFFFFF, 0x30000000
    ALU     23, "subs r0, r1, r2", 7, 7, 0, 0, 0x60000000
    ALU     24, "subs r0, r1, r2", 0x7FFFFFFF, 0xFFFFFFFF, 0, 0x80000000, 0x90000000
    ALU     25, "rsbs r0, r1, r2", 3, 5, 0, 2, 0x20000000
    ALU     26, "rsbs r0, r1, #0", 1, 0, 0x20000000, 0xFFFFFFFF, 0x80000000
    ALU     27, "rsbs r0, r1, #0", 0, 0, 0, 0, 0x60000000
    ALU     28, "rsbs r0, r1, #0", 0x80000000, 0, 0, 0x80000000, 0x90000000
    ALU     29, "adds r0, r1, r2", 0xFFFFFFFF, 1, 0, 0, 0x60000000
    ALU     30, "adds r0, r1, r2", 0x7FFFFFFF, 1, 0, 0x80000000, 0x90000000
    ALU     31, "adds r0, r1, r2", 0x80000000, 0x80000000, 0, 0, 0x70000000
    ALU     32, "adds r0, r1, r2", 0x12345678, 0x11111111, 0xF0000000, 0x23456789, 0
    ALU     33, "adcs r0, r1, r2", 1, 2, 0x20000000, 4, 0
    ALU     34, "adcs r0, r1, r2", 0xFFFFFFFF, 0, 0x20000000, 0, 0x60000000
    ALU     35, "adcs r0, r1, r2", 0x7FFFFFFF, 0, 0x20000000, 0x80000000, 0x90000000
    ALU     36, "adcs r0, r1, r2", 0xFFFFFFFF, 0xFFFFFFFF, 0x20000000, 0xFFFFFFFF, 0xA0000000
    ALU     37, "adcs r0, r1, r2", 0x80000000, 0x7FFFFFFF, 0x20000000, 0, 0x60000000
    ALU     38, "adcs r0, r1, r2", 0xFFFFFFFF, 1, 0, 0, 0x60000000
    ALU     39, "sbcs r0, r1, r2", 5, 3, 0, 1, 0x20000000
    ALU     40, "sbcs r0, r1, r2", 5, 5, 0, 0xFFFFFFFF, 0x80000000
    ALU     41, "sbcs r0, r1, r2", 5, 5, 0x20000000, 0, 0x60000000
    ALU     42, "sbcs r0, r1, r2", 0, 0, 0, 0xFFFFFFFF, 0x80000000
    ALU     43, "sbcs r0, r1, r2", 0x80000000, 0, 0, 0x7FFFFFFF, 0x30000000
    ALU     44, "rscs r0, r1, r2", 3, 5, 0, 1, 0x20000000
    ALU     45, "rscs r0, r1, r2", 5, 5, 0, 0xFFFFFFFF, 0x80000000
    ALU     46, "rscs r0, r1, r2", 5, 5, 0x20000000, 0, 0x60000000
    @ The carry-in must join the sum before C and V are taken.
    ALU     47, "adcs r0, r1, r2", 0, 0xFFFFFFFF, 0x20000000, 0, 0x60000000
    ALU     48, "adcs r0, r1, r2", 0x7FFFFFFF, 0x80000000, 0x20000000, 0, 0x60000000
    ALU     49, "sbcs r0, r1, r2", 0, 0xFFFFFFFF, 0x20000000, 1, 0
    ALU     90, "sbcs r0, r1, r2", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0x80000000
    ALU     91, "rscs r0, r1, r2", 0xFFFFFFFF, 0, 0x20000000, 1, 0
    ALU     92, "rscs r0, r1, r2", 0x7FFFFFFF, 0xFFFFFFFF, 0x20000000, 0x80000000, 0xA0000000

    @ TST, TEQ, CMP, CMN write only the flags.
    ALU     50, "tst r1, r2", 0xF0, 0x0F, 0x30000000, 0xDEADBEEF, 0x70000000
    ALU     51, "tst r1, r2", 0x80000000, 0xFFFFFFFF, 0, 0xDEADBEEF, 0x80000000
    ALU     52, "teq r1, r2", 0x1234, 0x1234, 0x80000000, 0xDEADBEEF, 0x40000000
    ALU     53, "teq r1, r2", 0x7FFFFFFF, 0xFFFFFFFF, 0, 0xDEADBEEF, 0x80000000
    ALU     54, "cmp r1, r2", 1, 2, 0, 0xDEADBEEF, 0x80000000
    ALU     55, "cmp r1, r2", 2, 2, 0, 0xDEADBEEF, 0x60000000
    ALU     56, "cmp r1, r2", 0x80000000, 0x7FFFFFFF, 0, 0xDEADBEEF, 0x30000000
    ALU     57, "cmn r1, r2", 1, 0xFFFFFFFF, 0, 0xDEADBEEF, 0x60000000
    ALU     58, "cmn r1, r2", 0x7FFFFFFF, 0x7FFFFFFF, 0, 0xDEADBEEF, 0x90000000

    @ Without S nothing touches the flags.
    ALU     60, "add r0, r1, r2", 0xFFFFFFFF, 1, 0x90000000, 0, 0x90000000
    ALU     61, "sub r0, r1, r2", 0, 1, 0x60000000, 0xFFFFFFFF, 0x60000000
    ALU     62, "adc r0, r1, r2", 1, 1, 0x20000000, 3, 0x20000000
    ALU     63, "sbc r0, r1, r2", 10, 3, 0, 6, 0
    ALU     64, "rsc r0, r1, r2", 3, 10, 0, 6, 0
    ALU     65, "and r0, r1, r2", 0, 0, 0x80000000, 0, 0x80000000
    ALU     66, "eor r0, r1, r2", 0xFF, 0x0F, 0x40000000, 0xF0, 0x40000000
    ALU     67, "orr r0, r1, r2", 0xF0, 0x0F, 0, 0xFF, 0
    ALU     68, "bic r0, r1, r2", 0xFF, 0x0F, 0x20000000, 0xF0, 0x20000000
    ALU     69, "mvn r0, r1", 0, 0, 0, 0xFFFFFFFF, 0
    ALU     70, "rsb r0, r1, r2", 1, 0, 0x10000000, 0xFFFFFFFF, 0x10000000

    @ Rotated immediates: a nonzero rotation puts bit 31 into C for the
    @ logical operations; no rotation leaves C alone.
    ALU     80, "movs r0, #0x80000000", 0, 0, 0, 0x80000000, 0xA0000000
    ALU     81, "movs r0, #0xFF", 0, 0, 0x20000000, 0xFF, 0x20000000
    ALU     82, "movs r0, #0x3FC", 0, 0, 0x20000000, 0x3FC, 0
    ALU     83, "ands r0, r1, #0xF000000F", 0xFFFFFFFF, 0, 0, 0xF000000F, 0xA0000000
    ALU     84, "adds r0, r1, #0xC0000000", 0x40000000, 0, 0, 0, 0x60000000

    @ Immediate shifts: LSL #0 keeps C; LSR/ASR #32 and RRX are the special
    @ encodings of amount 0.
    SHIFT   100, "movs r0, r1, lsl #0", 0x80000001, 0, 0x20000000, 0x80000001, 0xA0000000
    SHIFT   101, "movs r0, r1, lsl #1", 0x80000001, 0, 0, 0x00000002, 0x20000000
    SHIFT   102, "movs r0, r1, lsl #31", 3, 0, 0, 0x80000000, 0xA0000000
    SHIFT   103, "movs r0, r1, lsr #1", 3, 0, 0, 1, 0x20000000
    SHIFT   104, "movs r0, r1, lsr #31", 0x80000000, 0, 0x20000000, 1, 0
    SHIFT   105, "movs r0, r1, lsr #32", 0x80000000, 0, 0, 0, 0x60000000
    SHIFT   106, "movs r0, r1, asr #1", 0x80000003, 0, 0, 0xC0000001, 0xA0000000
    SHIFT   107, "movs r0, r1, asr #31", 0x80000000, 0, 0x20000000, 0xFFFFFFFF, 0x80000000
    SHIFT   108, "movs r0, r1, asr #32", 0x80000000, 0, 0, 0xFFFFFFFF, 0xA0000000
    SHIFT   109, "movs r0, r1, asr #32", 0x7FFFFFFF, 0, 0x20000000, 0, 0x40000000
    SHIFT   110, "movs r0, r1, ror #1", 3, 0, 0, 0x80000001, 0xA0000000
    SHIFT   111, "movs r0, r1, ror #31", 0x80000001, 0, 0x20000000, 3, 0
    SHIFT   112, "movs r0, r1, rrx", 3, 0, 0x20000000, 0x80000001, 0xA0000000
    SHIFT   113, "movs r0, r1, rrx", 2, 0, 0, 1, 0
    SHIFT   114, "mov r0, r1, lsl #4", 0x12345678, 0, 0x50000000, 0x23456780, 0x50000000
    SHIFT   115, "mov r0, r1, asr #4", 0x87654321, 0, 0, 0xF8765432, 0

    @ Register shifts use the bottom byte of the amount register: 0 keeps the
    @ value and C; 32 and above are the out-of-range cases.
    SHIFT   120, "movs r0, r1, lsl r2", 0x80000000, 0, 0x20000000, 0x80000000, 0xA0000000
    SHIFT   121, "movs r0, r1, lsl r2", 3, 31, 0, 0x80000000, 0xA0000000
    SHIFT   122, "movs r0, r1, lsl r2", 1, 32, 0, 0, 0x60000000
    SHIFT   123, "movs r0, r1, lsl r2", 0xFFFFFFFF, 33, 0x20000000, 0, 0x40000000
    SHIFT   124, "movs r0, r1, lsl r2", 0x80000001, 0x101, 0, 2, 0x20000000
    SHIFT   125, "movs r0, r1, lsr r2", 0x80000000, 0, 0x20000000, 0x80000000, 0xA0000000
    SHIFT   126, "movs r0, r1, lsr r2", 3, 1, 0, 1, 0x20000000
    SHIFT   127, "movs r0, r1, lsr r2", 0x80000000, 31, 0x20000000, 1, 0
    SHIFT   128, "movs r0, r1, lsr r2", 0x80000000, 32, 0, 0, 0x60000000
    SHIFT   129, "movs r0, r1, lsr r2", 0x80000000, 33, 0x20000000, 0, 0x40000000
    SHIFT   130, "movs r0, r1, asr r2", 0x80000000, 0, 0x20000000, 0x80000000, 0xA0000000
    SHIFT   131, "movs r0, r1, asr r2", 0x80000000, 31, 0x20000000, 0xFFFFFFFF, 0x80000000
    SHIFT   132, "movs r0, r1, asr r2", 0x80000000, 32, 0, 0xFFFFFFFF, 0xA0000000
    SHIFT   133, "movs r0, r1, asr r2", 0x80000000, 33, 0, 0xFFFFFFFF, 0xA0000000
    SHIFT   134, "movs r0, r1, asr r2", 0x40000000, 33, 0x20000000, 0, 0x40000000
    SHIFT   135, "movs r0, r1, ror r2", 0x80000000, 0, 0, 0x80000000, 0x80000000
    SHIFT   136, "movs r0, r1, ror r2", 0x12345678, 4, 0, 0x81234567, 0xA0000000
    SHIFT   137, "movs r0, r1, ror r2", 0x80000000, 32, 0, 0x80000000, 0xA0000000
    SHIFT   138, "movs r0, r1, ror r2", 3, 33, 0, 0x80000001, 0xA0000000
    SHIFT   139, "movs r0, r1, ror r2", 0x7FFFFFFF, 64, 0x20000000, 0x7FFFFFFF, 0
    SHIFT   140, "movs r0, r1, ror r2", 0x80000001, 31, 0x20000000, 3, 0

    @ The shifter's carry reaches C only through the logical operations.
    ALU     150, "ands r0, r1, r2, lsl #1", 0xFFFFFFFF, 0x80000000, 0, 0, 0x60000000
    ALU     151, "adds r0, r1, r2, lsl #1", 1, 0x80000000, 0, 1, 0
    ALU     152, "tst r1, r2, lsr #1", 0xFFFFFFFF, 1, 0, 0xDEADBEEF, 0x60000000
    ALU     153, "subs r0, r1, r2, asr #31", 5, 0x80000000, 0, 6, 0
    ALU     154, "eors r0, r1, r2, ror #16", 0x12345678, 0x12345678, 0, 0x444c444c, 0
    ALU     155, "orrs r0, r1, r2, rrx", 0, 1, 0x20000000, 0x80000000, 0xA0000000
    ALU     156, "mvns r0, r2, lsr #32", 0, 0x80000000, 0, 0xFFFFFFFF, 0xA0000000
    ALU     157, "bics r0, r1, r2, asr #32", 0xFFFFFFFF, 0x7FFFFFFF, 0x20000000, 0xFFFFFFFF, 0x80000000
    ALU     158, "teq r1, r2, lsl #1", 0x80000000, 0xC0000000, 0, 0xDEADBEEF, 0x60000000
    .ltorg

    @ PC as an operand reads the instruction's address + 8, or + 12 when the
    @ shift amount comes from a register.
    adr     r6, 1f
1:  add     r5, pc, #0
    sub     r5, r5, r6
    CHECK   160, r5, 8
    mov     r2, #0
    mov     r3, #0
    adr     r6, 1f
1:  .word   0xE08F5312          @ add r5, pc, r2, lsl r3
    sub     r5, r5, r6
    CHECK   161, r5, 12
    .ltorg

    @ Condition codes over all sixteen flag values (bit f = ran with NZCV = f).
    COND    170, eq, 0xF0F0
    COND    171, ne, 0x0F0F
    COND    172, cs, 0xCCCC
    COND    173, cc, 0x3333
    COND    174, mi, 0xFF00
    COND    175, pl, 0x00FF
    COND    176, vs, 0xAAAA
    COND    177, vc, 0x5555
    COND    178, hi, 0x0C0C
    COND    179, ls, 0xF3F3
    COND    180, ge, 0xAA55
    COND    181, lt, 0x55AA
    COND    182, gt, 0x0A05
    COND    183, le, 0xF5FA
    COND    184, al, 0xFFFF
    .ltorg

    @ MUL and MLA: N and Z from the result, V unchanged (C is not defined).
    MUL3    200, "mul r0, r1, r2", 7, 6, 0, 0x90000000, 42, 0x90000000, 0xD0000000
    MUL3    201, "muls r0, r1, r2", 0xFFFFFFFF, 1, 0, 0x10000000, 0xFFFFFFFF, 0x90000000, 0xD0000000
    MUL3    202, "muls r0, r1, r2", 0x10000, 0x10000, 0, 0x80000000, 0, 0x40000000, 0xD0000000
    MUL3    203, "muls r0, r1, r2", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xC0000000, 1, 0, 0xD0000000
    MUL3    204, "mul r0, r1, r2", 0x12345678, 0x9ABCDEF0, 0, 0, 0x242D2080, 0, 0xD0000000
    MUL3    205, "mla r0, r1, r2, r3", 3, 4, 5, 0, 17, 0, 0xD0000000
    MUL3    206, "mlas r0, r1, r2, r3", 0xFFFFFFFF, 2, 2, 0x10000000, 0, 0x50000000, 0xD0000000
    MUL3    207, "mlas r0, r1, r2, r3", 0x00010000, 0x00008000, 0x00000001, 0, 0x80000001, 0x80000000, 0xD0000000
    .ltorg

    @ Long multiplies: RdLo in r0, RdHi in r1.
    MUL64   220, "umull r0, r1, r2, r3", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00000001, 0xFFFFFFFE, 0
    MUL64   221, "umull r0, r1, r2, r3", 0, 0, 0x12345678, 0x9ABCDEF0, 0, 0x242D2080, 0x0B00EA4E, 0
    MUL64   222, "umulls r0, r1, r2, r3", 0, 0, 0x80000000, 2, 0, 0, 1, 0
    MUL64   223, "umulls r0, r1, r2, r3", 5, 5, 0, 0x1234, 0x80000000, 0, 0, 0x40000000
    MUL64   224, "umulls r0, r1, r2, r3", 0, 0, 0xFFFFFFFF, 0x80000000, 0, 0x80000000, 0x7FFFFFFF, 0
    MUL64   225, "umlal r0, r1, r2, r3", 0xFFFFFFFF, 1, 2, 3, 0, 5, 2, 0
    MUL64   226, "umlals r0, r1, r2, r3", 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, 0, 0, 0x40000000
    MUL64   227, "smull r0, r1, r2, r3", 0, 0, 0xFFFFFFFF, 2, 0, 0xFFFFFFFE, 0xFFFFFFFF, 0
    MUL64   228, "smulls r0, r1, r2, r3", 0, 0, 0xFFFFFFFD, 7, 0, 0xFFFFFFEB, 0xFFFFFFFF, 0x80000000
    MUL64   229, "smulls r0, r1, r2, r3", 0, 0, 0x80000000, 0x80000000, 0x80000000, 0, 0x40000000, 0
    MUL64   230, "smull r0, r1, r2, r3", 0, 0, 0x7FFFFFFF, 0x80000000, 0, 0x80000000, 0xC0000000, 0
    MUL64   231, "smlal r0, r1, r2, r3", 1, 0, 0xFFFFFFFF, 1, 0, 0, 0, 0
    MUL64   232, "smlals r0, r1, r2, r3", 0, 0, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x80000000
    MUL64   233, "smlals r0, r1, r2, r3", 1, 0, 0xFFFFFFFF, 1, 0x80000000, 0, 0, 0x40000000
    MUL64   234, "smlal r0, r1, r2, r3", 0x80000000, 0x7FFFFFFF, 0x40000000, 2, 0, 0, 0x80000000, 0
    .ltorg

    bl      ostrel_report_end
    .size   main, . - main
