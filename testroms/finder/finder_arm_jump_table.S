@ Code finder fixture: an ARM switch bounded by CMP/BHI, dispatched with
@ LDR r0, [r1, r0, LSL #2] and BX r0 through a table of four case addresses.
    .syntax unified
    .text
    .arm

    .global main
    .type   main, %function
main:
    push    {r4, lr}
    mov     r0, #2
    bl      arm_switch
    pop     {r4, pc}

    .type   arm_switch, %function
arm_switch:
    cmp     r0, #3
    bhi     arm_switch_default
    ldr     r1, =arm_switch_table
    ldr     r0, [r1, r0, lsl #2]
    bx      r0
arm_switch_end:
    .ltorg
    .align  2
arm_switch_table:
    .word   arm_case0, arm_case1, arm_case2, arm_case3
arm_switch_table_end:

arm_case0:
    mov     r0, #10
    bx      lr
arm_case1:
    mov     r0, #11
    bx      lr
arm_case2:
    mov     r0, #12
    bx      lr
arm_case3:
    mov     r0, #13
    bx      lr
arm_case3_end:
arm_switch_default:
    mvn     r0, #0
    bx      lr
arm_switch_default_end:
