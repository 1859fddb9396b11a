@ Div through an ARM-state SWI: the BIOS reads the number from bits 16-23.
    .syntax unified
    .text
    .arm
    .global arm_swi_div
    .type   arm_swi_div, %function
@ arm_swi_div(r0 = numerator, r1 = denominator, r2 = DivResult* out)
arm_swi_div:
    push    {r4, lr}
    mov     r4, r2
    ldr     r2, =0x22222222
    swi     0x060000
    stmia   r4, {r0-r3}
    pop     {r4, lr}
    bx      lr
    .ltorg
    .size   arm_swi_div, . - arm_swi_div
