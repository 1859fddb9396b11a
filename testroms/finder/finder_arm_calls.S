@ Code finder fixture: ARM functions with calls, a tail call, a leaf, a
@ counted loop (its backward branch target starts a function of its own) and
@ one function that nothing references.
    .syntax unified
    .text
    .arm

    .global main
    .type   main, %function
main:
    push    {r4, lr}
    mov     r0, #3
    bl      arm_leaf
    bl      arm_tail_caller
    bl      arm_counted_loop
    pop     {r4, pc}
main_end:

    .type   arm_leaf, %function
arm_leaf:
    add     r0, r0, #1
    bx      lr
arm_leaf_end:

    .type   arm_tail_caller, %function
arm_tail_caller:
    mov     r1, #2
    b       arm_tail_target
arm_tail_caller_end:

    .type   arm_tail_target, %function
arm_tail_target:
    add     r0, r0, r1
    bx      lr
arm_tail_target_end:

    .type   arm_counted_loop, %function
arm_counted_loop:
    mov     r1, #0
arm_loop_top:
    add     r1, r1, #1
    cmp     r1, #10
    blt     arm_loop_top
    bx      lr
arm_counted_loop_end:

    .type   arm_unreferenced, %function
arm_unreferenced:
    mov     r0, #0
    bx      lr
