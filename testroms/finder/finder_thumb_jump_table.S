@ Code finder fixture: a Thumb switch bounded by CMP/BHI, indexed with
@ LSLS/ADDS into a word table and dispatched with MOV pc, r0.
    .syntax unified
    .text
    .thumb

    .global main
    .thumb_func
main:
    push    {lr}
    movs    r0, #1
    bl      t_switch
    pop     {r1}
    bx      r1

    .thumb_func
t_switch:
    cmp     r0, #2
    bhi     t_switch_default
    lsls    r0, r0, #2
    ldr     r1, =t_switch_table
    adds    r0, r0, r1
    ldr     r0, [r0]
    mov     pc, r0
t_switch_end:
    .align  2
    .ltorg
t_switch_table:
    .word   t_case0, t_case1, t_case2
t_switch_table_end:

    .thumb_func
t_case0:
    movs    r0, #10
    bx      lr
    .thumb_func
t_case1:
    movs    r0, #11
    bx      lr
    .thumb_func
t_case2:
    movs    r0, #12
    bx      lr
t_case2_end:
    .thumb_func
t_switch_default:
    movs    r0, #0
    bx      lr
