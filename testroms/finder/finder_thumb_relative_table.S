@ Code finder fixture: a Thumb switch through a table of byte distances
@ (ADR, LDRB, LSLS #1, ADD pc): the cases stay inside the dispatching
@ function as extra blocks and entry points.
    .syntax unified
    .text
    .thumb

    .global main
    .thumb_func
main:
    push    {lr}
    movs    r0, #3
    bl      t_rel_switch
    pop     {r1}
    bx      r1

    .thumb_func
t_rel_switch:
    cmp     r0, #4
    bhi     t_rel_default
    adr     r1, t_rel_table
    ldrb    r0, [r1, r0]
    lsls    r0, r0, #1
t_rel_base:
    add     pc, r0
t_rel_dispatch_end:
    .align  2
t_rel_table:
    .byte   (t_rel_case0 - (t_rel_base + 4)) / 2
    .byte   (t_rel_case1 - (t_rel_base + 4)) / 2
    .byte   (t_rel_case2 - (t_rel_base + 4)) / 2
    .byte   (t_rel_case3 - (t_rel_base + 4)) / 2
    .byte   (t_rel_case4 - (t_rel_base + 4)) / 2
t_rel_table_end:
    .align  1
t_rel_case0:
    movs    r0, #10
    bx      lr
t_rel_case1:
    movs    r0, #11
    bx      lr
t_rel_case2:
    movs    r0, #12
    bx      lr
t_rel_case3:
    movs    r0, #13
    bx      lr
t_rel_case4:
    movs    r0, #14
    bx      lr
t_rel_cases_end:
    .thumb_func
t_rel_default:
    movs    r0, #0
    bx      lr
