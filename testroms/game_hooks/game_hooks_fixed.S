@ The parts of the game-hooks cartridge that sit at the addresses the game
@ binding knows: the four Thumb routines the game copies to IWRAM, the
@ MOVS R0,#1 whose immediate the 60 fps plugin replaces, and the sine table
@ the margin sprites' rotation reads. The linker places each section at its
@ address (see CMakeLists.txt).
@
@ Every routine returns its own pc in r0 (the address of its first
@ instruction plus 4): run from a copy in IWRAM it answers the copy's address,
@ run as the translation of the cartridge routine it answers the cartridge's.
@ Each routine has its own filler, so that no copy can be taken for another.

    .syntax unified
    .thumb

@ One routine of `length` bytes: MOV r0,pc, (length - 4) / 2 fillers, BX LR.
    .macro routine name, length, seed
    .global \name
    .type \name, %function
    .thumb_func
\name:
    mov     r0, pc
    .set    filler, \seed
    .rept   (\length - 4) / 2
    movs    r2, #(filler & 0xFF)
    .set    filler, filler + 1
    .endr
    bx      lr
    .size \name, . - \name
    .endm

    .section .tvlo_routines, "ax", %progbits   @ at 0x080615D4
    routine tvlo_routine_15d4, 4, 0
    .org    0x0806169C - 0x080615D4
    routine tvlo_routine_169c, 36, 0x10
    .org    0x0806173C - 0x080615D4
    routine tvlo_routine_173c, 68, 0x40
    .org    0x08061AA4 - 0x080615D4
    routine tvlo_routine_1aa4, 36, 0x80

    .section .tvlo_site, "ax", %progbits       @ at 0x08030C14
    .global tvlo_track_site
    .type tvlo_track_site, %function
    .thumb_func
tvlo_track_site:
    movs    r0, #1
    bx      lr
    .size tvlo_track_site, . - tvlo_track_site

@ The value the site leaves in r0 when it is entered with r1 = 0x5A.
    .text
    .global tvlo_call_track_site
    .type tvlo_call_track_site, %function
    .thumb_func
tvlo_call_track_site:
    push    {lr}
    movs    r1, #0x5A
    bl      tvlo_track_site
    pop     {r1}
    bx      r1
    .size tvlo_call_track_site, . - tvlo_call_track_site

@ 1,024 words of sine in 1.15 fixed point over one turn (Bhaskara's
@ approximation, in integers): entry 0 is 0, entry 256 is 0x8000.
    .section .tvlo_sine, "a", %progbits        @ at 0x080E645C
    .global tvlo_sine_table
tvlo_sine_table:
    .set    i, 0
    .rept   1024
    .set    t, i & 511
    .set    n, t * (512 - t)
    .if     t == 256
    .set    v, 0x8000
    .else
    .set    v, (n * 4096) / ((1310720 - 4 * n) / 128)
    .endif
    .if     i >= 512
    .word   -v
    .else
    .word   v
    .endif
    .set    i, i + 1
    .endr
