@ Code finder fixture: literal pools between functions, holding code
@ pointers: a Thumb function and an ARM function with a push of lr are found
@ through them; an ARM pointer without a push and a data pointer are not.
    .syntax unified
    .text
    .arm

    .global main
    .type   main, %function
main:
    push    {lr}
    ldr     r0, =thumb_callback + 1
    ldr     r1, =arm_callback
    ldr     r2, =arm_no_push
    ldr     r3, =data_words
    bl      store_pointers
    pop     {pc}
main_end:
    .ltorg
main_pool_end:

    .type   store_pointers, %function
store_pointers:
    ldr     r12, =0x03000000
    stmia   r12, {r0-r3}
    bx      lr
store_pointers_end:
    .ltorg

    .thumb
    .thumb_func
thumb_callback:
    movs    r0, #7
    adds    r0, #1
    movs    r1, r0
    adds    r1, r1, r0
    movs    r0, r1
    bx      lr
thumb_callback_end:

    .arm
    .align  2
    .type   arm_callback, %function
arm_callback:
    push    {r4, lr}
    mov     r4, r0
    pop     {r4, pc}
arm_callback_end:

    .type   arm_no_push, %function
arm_no_push:
    mov     r0, #1
    bx      lr

    .align  2
data_words:
    .word   0x12345678, 0x9ABCDEF0
