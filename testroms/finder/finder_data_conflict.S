@ Code finder fixture: a branch into a jump table that was already recorded
@ as data gives a conflict note; a Thumb routine reached only through a
@ literal pointer runs into the same table and is abandoned without a note.
    .syntax unified
    .text
    .arm

    .global main
    .type   main, %function
main:
    push    {lr}
    mov     r0, #1
    ldr     r2, =spec_thumb + 1
    bl      arm_switch
    bl      bad_branch
    pop     {pc}
    .ltorg

    .type   arm_switch, %function
arm_switch:
    cmp     r0, #1
    bhi     arm_switch_default
    ldr     r1, =arm_switch_table
    ldr     r0, [r1, r0, lsl #2]
    bx      r0
    .ltorg

    .thumb
spec_thumb:
    movs    r0, #1
    movs    r1, #2
    movs    r2, #3
    adds    r0, r1
    adds    r0, r2
    movs    r3, #4
    .arm
arm_switch_table:
    .word   arm_case0, arm_case1
arm_switch_table_end:

arm_case0:
    mov     r0, #10
    bx      lr
arm_case1:
    mov     r0, #11
    bx      lr
arm_switch_default:
    mvn     r0, #0
    bx      lr

    .type   bad_branch, %function
bad_branch:
    cmp     r0, #0
    beq     arm_switch_table
    bx      lr
