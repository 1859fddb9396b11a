@ Interrupt timing, measured with timer 0 at prescaler 1 in ROM code with
@ WAITCNT 0x4014 (game pak 3/1 waits, prefetch buffer on). Each routine is
@ ARM, called from C; it returns with interrupts masked, IME, IE and IF clear
@ and timer 0 stopped.
@
@ timing_overflow_to_vector(): the count timer 0 shows when the handler of
@ its overflow reads it. The vertical-blank interrupt's handler starts the
@ timer (reload 0xFFE0, interrupt on) and returns to the BIOS; the overflow
@ comes while the CPU is on its way back, and the second handler reads the
@ count in Thumb code, never returning.
@
@ timing_ie_cleared(results): four runs, each starting timer 0 (reload
@ 0xFFE0, interrupt on, IE = timer 0), then clearing IE one instruction later
@ than the run before; results[i] is 1 when the interrupt was taken.

    .syntax unified
#include "timing_table.h"

    .equ    IO, 0x04000000
    .equ    REG_DISPSTAT, 0x004
    .equ    REG_VCOUNT, 0x006
    .equ    REG_SOUNDCNT_L, 0x080
    .equ    REG_SOUNDCNT_X, 0x084
    .equ    REG_TM0, 0x100
    .equ    REG_IE, 0x200
    .equ    REG_IF, 0x202
    .equ    REG_WAITCNT, 0x204
    .equ    REG_IME, 0x208
    .equ    IRQ_HANDLER_POINTER, 0x03007FFC
    .equ    STACK_IRQ, 0x03007FA0
    .equ    MODE_IRQ_NOINT, 0xD2
    .equ    MODE_SYS_NOINT, 0xDF
    .equ    MODE_SYS, 0x1F

    .text
    .arm

@ Puts the interrupt registers, timer 0 and the IRQ stack back; keeps
@ interrupts masked. Clobbers r0-r1.
    .macro QUIET
    msr     cpsr_c, #MODE_IRQ_NOINT
    ldr     sp, =STACK_IRQ
    msr     cpsr_c, #MODE_SYS_NOINT
    mov     r1, #IO
    mov     r0, #0
    str     r0, [r1, #REG_IME]
    str     r0, [r1, #REG_TM0]
    str     r0, [r1, #REG_DISPSTAT]
    mov     r0, #0xFF000000         @ IE = 0, IF: every flag acknowledged
    orr     r0, r0, #0x00FF0000
    str     r0, [r1, #REG_IE]
    .endm

    .global timing_overflow_to_vector
    .type   timing_overflow_to_vector, %function
timing_overflow_to_vector:
    push    {r4-r11, lr}
    QUIET
    ldr     r11, =.Lvector_done
    mov     r3, #IO
    ldr     r0, [r3, #REG_WAITCNT]
    mov     r10, r0
    mov     r0, #0
    str     r0, [r3, #REG_SOUNDCNT_L]
    str     r0, [r3, #REG_SOUNDCNT_X]
    mov     r0, #1
    str     r0, [r3, #REG_IME]
    mov     r0, #9                  @ vertical blank and timer 0
    str     r0, [r3, #REG_IE]
    mov     r0, #8                  @ vertical-blank interrupt request
    str     r0, [r3, #REG_DISPSTAT]
    ldr     r0, =IRQ_HANDLER_POINTER
    ldr     r1, =vector_handler
    str     r1, [r0]
    ldr     r0, =0x4014
    str     r0, [r3, #REG_WAITCNT]
    add     r3, r3, #REG_TM0
    ldr     r4, =0x00C0FFE0         @ reload 0xFFE0, on, interrupt, prescaler 1
    ldr     r5, =(IO + REG_IF)
    ldr     r7, =(IO + REG_VCOUNT)
    msr     cpsr_c, #MODE_SYS
    adr     r0, .Lvector_wait + 1
    bx      r0

    .thumb
.Lvector_wait:
    movs    r1, #160
1:  ldrh    r0, [r7]
    cmp     r0, r1
    bne     1b
    nop
    nop
.Lvector_read:                      @ the timer handler goes on here
    nop
    nop
    nop
    nop
    nop
    nop
    ldr     r0, [r3]
    ldr     r1, =(TIMING_TABLE_ADDRESS + 4 * TIMING_CASE_OVERFLOW_TO_VECTOR)
    strh    r0, [r1]
    movs    r0, #0
    strh    r0, [r1, #2]
    bx      r11
    .ltorg

    .arm
    .align  2
.Lvector_done:
    QUIET
    mov     r3, #IO
    str     r10, [r3, #REG_WAITCNT]
    pop     {r4-r11, lr}
    bx      lr
    .ltorg

@ Entered from the BIOS's IRQ handler (r4, r5, r3 and r11 as set above).
@ Vertical blank: start the timer, return through the BIOS. Timer 0: read
@ the count at .Lvector_read in Thumb state, staying in IRQ mode.
    .align  2
vector_handler:
    ldrh    r0, [r5]
    mov     r1, #1
    and     r0, r0, r1
    cmp     r0, r1
    bne     .Lvector_timer
    mov     r0, #1
    strh    r0, [r5]
    str     r4, [r3]
    .rept   17
    nop
    .endr
    mov     r0, lr
    bx      r0
.Lvector_timer:
    mov     r0, #0
    mov     r5, #IO
    str     r0, [r5, #REG_IME]
    mov     r12, #0x08000000
    add     r12, pc, #12        @ the word after the BX
    ldr     r12, [r12]
    mov     r0, #1
    add     r12, r12, r0
    bx      r12
    .word   .Lvector_read

@ ------------------------------------------------------------- IE cleared

    .global timing_ie_cleared
    .type   timing_ie_cleared, %function
timing_ie_cleared:
    push    {r4-r11, lr}
    mov     r9, r0                  @ results
    @ A timer started at 0xFFFF overflows at once, and the count the last
    @ routine stopped at can be that: a start and stop here reloads it (0).
    mov     r1, #IO
    mov     r0, #0x00800000         @ reload 0, on, no interrupt
    str     r0, [r1, #REG_TM0]
    QUIET
    ldr     r11, =.Lie_done
    mov     r3, #IO
    ldr     r0, [r3, #REG_WAITCNT]
    mov     r10, r0
    mov     r0, #0
    str     r0, [r3, #REG_SOUNDCNT_L]
    str     r0, [r3, #REG_SOUNDCNT_X]
    str     r0, [r3, #REG_IE]
    str     r0, [r3, #REG_IME]
    ldr     r0, =IRQ_HANDLER_POINTER
    ldr     r1, =ie_handler
    str     r1, [r0]
    ldr     r0, =0x4014
    str     r0, [r3, #REG_WAITCNT]
    ldr     r1, =TIMING_SCRATCH_ADDRESS @ a zero word in EWRAM
    mov     r0, #0
    str     r0, [r1]
    ldr     r4, =.Lie_timer_start
    ldr     r5, =(IO + REG_IF)
    msr     cpsr_c, #MODE_SYS
    adr     r0, .Lie_runs + 1
    bx      r0

@ One run: timer stopped and acknowledged, IE = timer 0, the timer started,
@ a ROM literal and two EWRAM loads, `gap` instructions, IE = 0, then the
@ timer stopped again. r8 = 1 once the handler ran; stored to results.
    .macro IE_RUN index, gap
    movs    r2, #8
    movs    r0, #0
    mov     r8, r0
    str     r0, [r3]
    strh    r7, [r5]
    str     r2, [r6]
    movs    r2, #0
    ldr     r0, [r4]
    str     r0, [r3]
    ldr     r0, [r4]
    nop
    nop
    ldr     r0, [r1]
    ldr     r0, [r1]
    .rept   \gap
    nop
    .endr
    str     r2, [r6]
    nop
    nop
    nop
    str     r0, [r3]
    nop
    nop
    mov     r0, r8
    mov     r2, r9
    str     r0, [r2, #(4 * \index)]
    .endm

    .thumb
.Lie_runs:
    movs    r7, #8
    movs    r0, #8
    strh    r0, [r5]
    ldr     r3, =(IO + REG_IE)
    str     r0, [r3]                @ IE = timer 0
    movs    r0, #1
    ldr     r3, =(IO + REG_IME)
    str     r0, [r3]
    ldr     r3, =(IO + REG_TM0)
    ldr     r6, =(IO + REG_IE)
    b       .Lie_run_0
    .ltorg
.Lie_run_0:
    IE_RUN  0, 0
    IE_RUN  1, 1
    IE_RUN  2, 2
    IE_RUN  3, 3
    bx      r11
    .ltorg

    .arm
    .align  2
.Lie_done:
    QUIET
    mov     r3, #IO
    str     r10, [r3, #REG_WAITCNT]
    pop     {r4-r11, lr}
    bx      lr
    .ltorg

    .align  2
.Lie_timer_start:
    .word   0x00C0FFE0              @ reload 0xFFE0, on, interrupt, prescaler 1

@ The timer interrupt: IME off, timer stopped and acknowledged, IME on
@ again, r8 = 1.
    .align  2
ie_handler:
    mov     r0, #0
    mov     r3, #IO
    str     r0, [r3, #REG_IME]
    add     r3, r3, #REG_TM0
    str     r0, [r3]
    strh    r7, [r5]
    mov     r0, #1
    mov     r3, #IO
    str     r0, [r3, #REG_IME]
    add     r3, r3, #REG_TM0
    mov     r8, #1
    mov     pc, lr
