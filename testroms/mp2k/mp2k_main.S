/* The driver's per-frame entry: when the SoundInfo record is at rest
 * ("Smsh") it marks it running ("Tmsh"), calls the main routine in IWRAM
 * through a register, and marks it at rest again. The literal pool is the
 * driver's: SoundInfo slot, "Smsh", the main routine (Thumb), the VCOUNT
 * address and the PCM buffer's offset in SoundInfo. */
    .syntax unified
    .thumb
    .section .text.sound_main, "ax", %progbits
    .global sound_main
    .thumb_func
sound_main:
    push    {r4, lr}
    ldr     r0, .Lslot
    ldr     r4, [r0]
    ldr     r1, [r4]
    ldr     r2, .Lident
    cmp     r1, r2
    bne     1f
    adds    r1, r2, #1
    str     r1, [r4]
    movs    r0, r4
    ldr     r3, .Lmain_ram
    bl      .Lcall_r3
    ldr     r2, .Lident
    str     r2, [r4]
1:
    pop     {r4}
    pop     {r0}
    bx      r0
.Lcall_r3:
    bx      r3
    .align  2
.Lslot:
    .word   0x03007FF0
.Lident:
    .word   0x68736D53
.Lmain_ram:
    .word   sound_main_ram
.Lvcount:
    .word   0x04000006
.Lpcm:
    .word   848
