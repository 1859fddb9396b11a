@ Code finder fixture: ARM/Thumb interworking: a Thumb call through a BX r3
@ veneer to an ARM function (found through its literal), a Thumb tail jump by
@ BX to a known address, and an ARM function calling Thumb code by BX r12.
    .syntax unified
    .text
    .thumb

    .global main
    .thumb_func
main:
    push    {lr}
    ldr     r3, =arm_target
    bl      call_via_r3
main_ret:
    ldr     r0, =thumb_target + 1
    bx      r0
main_end:
    .align  2
    .ltorg

    .thumb_func
call_via_r3:
    bx      r3
call_via_r3_end:

    .arm
    .align  2
    .type   arm_target, %function
arm_target:
    push    {r4, lr}
    ldr     r12, =thumb_leaf + 1
    mov     lr, pc
    bx      r12
arm_target_ret:
    pop     {r4, lr}
    bx      lr
arm_target_end:
    .ltorg

    .thumb
    .thumb_func
thumb_leaf:
    movs    r0, #4
    bx      lr
thumb_leaf_end:

    .thumb_func
thumb_target:
    movs    r0, #5
    b       thumb_target
thumb_target_end:
