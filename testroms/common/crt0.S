@ Start-up code of our cartridges. The cartridge starts here at 0x08000000 in
@ ARM state; the first word branches over the 192-byte header.
@ It sets the IRQ, Supervisor and System stacks, copies the .iwram, .data and
@ .ewram sections from their load addresses in ROM, clears .bss and .ewram_bss,
@ and calls main in System mode through an interworking call. main never needs
@ a BIOS call, and interrupts stay off (IME is 0 after reset).

    .syntax unified
    .section .crt0, "ax", %progbits
    .arm
    .global _start
_start:
    b       ostrel_reset

    @ 0x04-0x9F: the logo area. We place no logo here, only our own filler
    @ text, so that the area is not blank.
    .ascii  "gbaostrel test cartridge: built from source, no logo. "
    .ascii  "gbaostrel test cartridge: built from source, no logo. "
    .org    0xA0, 0x2E
    .ascii  "GBAOSTREL   "          @ 0xA0 title, 12 bytes
    .ascii  "OSTR"                  @ 0xAC game code
    .ascii  "00"                    @ 0xB0 maker code
    .byte   0x96                    @ 0xB2 fixed value
    .byte   0x00                    @ 0xB3 main unit code
    .byte   0x00                    @ 0xB4 device type
    .fill   7, 1, 0                 @ 0xB5-0xBB reserved
    .byte   0x00                    @ 0xBC software version
    .byte   0x00                    @ 0xBD complement check, set by gbaostrel-gbafix
    .fill   2, 1, 0                 @ 0xBE-0xBF reserved

    .equ    MODE_IRQ, 0x12
    .equ    MODE_SVC, 0x13
    .equ    MODE_SYS, 0x1F
    .equ    PSR_IRQ_FIQ_OFF, 0xC0

ostrel_reset:                       @ 0xC0
    mov     r0, #(MODE_IRQ | PSR_IRQ_FIQ_OFF)
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #(MODE_SVC | PSR_IRQ_FIQ_OFF)
    msr     cpsr_c, r0
    ldr     sp, =0x03007FE0
    mov     r0, #(MODE_SYS | PSR_IRQ_FIQ_OFF)
    msr     cpsr_c, r0
    ldr     sp, =0x03007F00

    ldr     r0, =__iwram_lma
    ldr     r1, =__iwram_start
    ldr     r2, =__iwram_end
    bl      ostrel_copy_words
    ldr     r0, =__data_lma
    ldr     r1, =__data_start
    ldr     r2, =__data_end
    bl      ostrel_copy_words
    ldr     r0, =__ewram_lma
    ldr     r1, =__ewram_start
    ldr     r2, =__ewram_end
    bl      ostrel_copy_words

    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    bl      ostrel_clear_words
    ldr     r0, =__ewram_bss_start
    ldr     r1, =__ewram_bss_end
    bl      ostrel_clear_words

    @ System mode with interrupts unmasked, as the BIOS hands over.
    mov     r0, #MODE_SYS
    msr     cpsr_c, r0
    ldr     r0, =main
    mov     lr, pc
    bx      r0
1:  b       1b

@ Copies words from r0 to r1 until r1 reaches r2.
ostrel_copy_words:
    cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     ostrel_copy_words
    bx      lr

@ Clears words from r0 until r0 reaches r1.
ostrel_clear_words:
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bx      lr

    .ltorg
