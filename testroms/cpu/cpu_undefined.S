@ Undefined instructions, ARM and Thumb: each takes the undefined-instruction
@ exception, whose handler at vector 0x04 returns at once (MOVS PC, LR), so
@ the program goes on at the next instruction with its mode and flags. After
@ each one the Undefined mode's LR (minus the address of the next
@ instruction) and SPSR are read back; an ARM one whose condition fails is
@ not taken. Observations go to `obs` and are compared with `expected`
@ afterwards: case 100 + i is entry i.

    .syntax unified
#include "ostrel_check.inc"

    .section .bss.obs, "aw", %nobits
    .align  2
obs:
    .space  4 * 32

    .equ    MODE_SYSTEM, 0x1F
    .equ    MODE_UNDEFINED_NOINT, 0xDB

@ OBS i, reg: obs[i] = reg (r7 holds obs).
    .macro OBS index, reg
    str     \reg, [r7, #(4 * \index)]
    .endm

@ The Undefined mode's LR minus `next` into obs[index], its SPSR into
@ obs[index + 1]; back to System mode. Clobbers r0-r2.
    .macro UNDEFINED_BANK index, next
    msr     cpsr_c, #MODE_UNDEFINED_NOINT
    mov     r0, lr
    mrs     r1, spsr
    msr     cpsr_c, #MODE_SYSTEM
    ldr     r2, =\next
    sub     r0, r0, r2
    OBS     \index, r0
    OBS     (\index + 1), r1
    .endm

@ One ARM undefined encoding with the flags set to `flags` first; `next`
@ labels the instruction after it.
    .macro ARM_CASE index, opcode, flags, next
    msr     cpsr_f, #\flags
    .word   \opcode
\next:
    add     r6, r6, #1
    mrs     r0, cpsr
    OBS     \index, r0
    UNDEFINED_BANK (\index + 1), \next
    b       .Lpool\@
    .ltorg
.Lpool\@:
    .endm

    .text
    .arm
    .global main
    .type   main, %function
main:
    bl      ostrel_report_begin
    ldr     r7, =obs
    mov     r6, #0

    @ The architecturally undefined space, a coprocessor data operation and
    @ load, a register-offset load with bit 4 set, and NE with Z clear.
    ARM_CASE 0, 0xE7F000F0, 0x00000000, arm_next_0
    ARM_CASE 3, 0xEE000000, 0x60000000, arm_next_3
    ARM_CASE 6, 0xED900000, 0x90000000, arm_next_6
    ARM_CASE 9, 0xE6100010, 0x20000000, arm_next_9
    ARM_CASE 12, 0x17F000F0, 0x00000000, arm_next_12

    @ EQ with Z clear: not taken, the Undefined LR stays what case 12 left.
    msr     cpsr_f, #0
    .word   0x07F000F0
    add     r6, r6, #1
    UNDEFINED_BANK 15, arm_next_12

    @ Thumb: the long-branch suffix 01 and an unused miscellaneous form.
    adr     r0, thumb_cases + 1
    bx      r0
    .thumb
    .align  1
thumb_cases:
    movs    r0, #0                  @ flags: Z set
    .hword  0xE800
thumb_next_1:
    adds    r6, r6, #1
    .hword  0xB100
thumb_next_2:
    adds    r6, r6, #1
    .align  2
    bx      pc
    nop
    .arm
    UNDEFINED_BANK 17, thumb_next_2
    mrs     r0, cpsr
    and     r0, r0, #0xFF
    OBS     19, r0                  @ back in ARM state, System mode
    OBS     20, r6                  @ instructions after the undefined ones

    mov     r5, #0
1:
    ldr     r0, =obs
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
    .word   0x0000001F              @ 0 System mode again, flags kept
    .word   0                       @ 1 LR: the next instruction
    .word   0x0000001F              @ 2 SPSR: the CPSR at the instruction
    .word   0x6000001F              @ 3
    .word   0
    .word   0x6000001F
    .word   0x9000001F              @ 6
    .word   0
    .word   0x9000001F
    .word   0x2000001F              @ 9
    .word   0
    .word   0x2000001F
    .word   0x0000001F              @ 12
    .word   0
    .word   0x0000001F
    .word   0                       @ 15 the EQ one left LR and SPSR alone
    .word   0x0000001F
    .word   0                       @ 17 Thumb: LR the next halfword
    .word   0x0000003F              @ 18 SPSR: Thumb state, flags of the adds
    .word   0x0000001F              @ 19
    .word   8                       @ 20 six ARM (one not taken) and two Thumb
expected_end:
