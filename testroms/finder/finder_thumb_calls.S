@ Code finder fixture: Thumb functions entered from ARM start-up code by BX,
@ with BL pairs (each return point starts a function of its own), a tail call
@ and a leaf.
    .syntax unified
    .text
    .thumb

    .global main
    .thumb_func
main:
    push    {r4, lr}
    movs    r0, #1
    bl      t_leaf
main_ret1:
    bl      t_tail_caller
main_ret2:
    pop     {r4}
    pop     {r1}
    bx      r1
main_end:

    .thumb_func
t_leaf:
    adds    r0, #1
    bx      lr
t_leaf_end:

    .thumb_func
t_tail_caller:
    movs    r1, #5
    b       t_tail_target
t_tail_caller_end:

    .thumb_func
t_tail_target:
    adds    r0, r0, r1
    bx      lr
t_tail_target_end:
