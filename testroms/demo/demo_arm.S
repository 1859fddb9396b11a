@ ARM code of the demo: the interrupt handler, kept in IWRAM, and the
@ square-wave routine that main copies from ROM to IWRAM at start.

    .syntax unified

@ Interrupt handler, entered from the BIOS's IRQ handler through the pointer
@ at 0x03007FFC (r0-r3, r12 and lr are saved there). It acknowledges what is
@ pending, adds it to the BIOS interrupt flags that VBlankIntrWait waits on,
@ counts vertical blanks, and at the overflow of timer 1 (the tune has played
@ to its end) starts sound DMA 1 again from the start of the tune.
    .section .iwram.demo_irq_handler, "ax", %progbits
    .arm
    .align  2
    .global demo_irq_handler
    .type   demo_irq_handler, %function
demo_irq_handler:
    mov     r0, #0x04000000
    add     r0, r0, #0x200
    ldr     r1, [r0]                @ IE in the low half, IF in the high half
    and     r1, r1, r1, lsr #16     @ pending = IE & IF
    strh    r1, [r0, #2]            @ acknowledge
    ldr     r2, =0x03007FF8
    ldrh    r3, [r2]
    orr     r3, r3, r1
    strh    r3, [r2]

    tst     r1, #0x0001             @ vertical blank
    ldrne   r2, =g_vblank_count
    ldrne   r3, [r2]
    addne   r3, r3, #1
    strne   r3, [r2]

    tst     r1, #0x0010             @ timer 1
    bxeq    lr
    ldr     r2, =0x040000C6         @ DMA1CNT_H
    mov     r3, #0
    strh    r3, [r2]                @ stop the channel
    ldr     r3, =g_tune
    str     r3, [r2, #-10]          @ DMA1SAD = the start of the tune
    ldr     r3, =0xB640             @ FIFO refill, 32-bit, repeating
    strh    r3, [r2]
    ldr     r2, =g_tune_restarts
    ldr     r3, [r2]
    add     r3, r3, #1
    str     r3, [r2]
    bx      lr
    .ltorg
    .size   demo_irq_handler, . - demo_irq_handler

@ fill(r0 = destination bytes, r1 = count > 0, r2 = half period in samples
@ > 0, r3 = amplitude): a square wave starting high. Position independent:
@ it runs from wherever it is copied.
    .section .text.demo_square_routine, "ax", %progbits
    .arm
    .align  2
    .global demo_square_routine
    .global demo_square_routine_end
demo_square_routine:
    mov     r12, r2
1:  strb    r3, [r0], #1
    subs    r12, r12, #1
    rsbeq   r3, r3, #0
    moveq   r12, r2
    subs    r1, r1, #1
    bne     1b
    bx      lr
demo_square_routine_end:

    .section .bss.demo_counters, "aw", %nobits
    .align  2
    .global g_vblank_count
    .global g_tune_restarts
g_vblank_count:
    .space  4
g_tune_restarts:
    .space  4
