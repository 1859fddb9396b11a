@ Code finder fixture: code copied to IWRAM by the start-up code and called
@ from ROM at its run address. Without an image of IWRAM the finder cannot
@ see it; with one it finds both IWRAM functions at their run addresses.
    .syntax unified
    .text
    .arm

    .global main
    .type   main, %function
main:
    push    {r4, lr}
    ldr     r4, =iwram_add
    mov     r0, #1
    mov     lr, pc
    bx      r4
main_after_call:
    pop     {r4, pc}
main_end:
    .ltorg

    .section .iwram, "ax", %progbits
    .arm
    .align  2
    .type   iwram_add, %function
iwram_add:
    add     r0, r0, #5
    mov     r12, lr
    bl      iwram_double
    bx      r12
iwram_add_end:

    .type   iwram_double, %function
iwram_double:
    add     r0, r0, r0
    bx      lr
iwram_double_end:
