@ Bus timing, measured with timer 0 at prescaler 1: each routine starts the
@ timer with one store, runs the measured instructions and reads the count
@ with one load; it returns the count (ARM, called from C, interrupts
@ masked by the caller). The store and the load are the same in every case,
@ so cases of one routine differ only by what runs between them.

    .syntax unified

    .equ    IO, 0x04000000
    .equ    REG_TM0, 0x100
    .equ    REG_DMA3SAD, 0x0D4
    .equ    REG_WAITCNT, 0x204
    .equ    TIMER_START, 0x00800000     @ reload 0, on, prescaler 1
    .equ    DMA_IMMEDIATE_WORDS, 0x8400 @ on, immediate, 32-bit, both incrementing

    .text
    .arm

@ uint32_t timing_dma_beside_mul(uint32_t dma_control)
@ DMA 3 copies four words IWRAM to IWRAM, started by a store right before a
@ multiply whose operand 0x33333333 takes four internal cycles; with
@ dma_control 0 the channel stays off and the multiply runs alone.
    .global timing_dma_beside_mul
    .type   timing_dma_beside_mul, %function
timing_dma_beside_mul:
    push    {r4-r7, lr}
    mov     r4, r0
    mov     r3, #IO
    ldr     r0, =dma_source
    ldr     r1, =dma_destination
    mov     r2, #4
    add     r5, r3, #REG_DMA3SAD
    stmia   r5, {r0, r1, r2}        @ source, destination, 4 words; still off
    add     r5, r5, #10             @ DMA3CNT_H
    add     r6, r3, #REG_TM0
    ldr     r7, =TIMER_START
    ldr     r1, =0x55555555
    ldr     r2, =0x33333333
    mov     r0, #0
    str     r0, [r6]
    str     r7, [r6]                @ timer on
    strh    r4, [r5]                @ the DMA, or nothing
    mul     r0, r1, r2
    ldrh    r0, [r6]
    mov     r1, #0
    strh    r1, [r5]
    str     r1, [r6]
    pop     {r4-r7, lr}
    bx      lr
    .ltorg

@ uint32_t timing_thumb_ewram_loads(uint32_t waitcnt)
@ Four Thumb LDRs from EWRAM in ROM code, game pak waits and prefetch as
@ waitcnt says.
    .global timing_thumb_ewram_loads
    .type   timing_thumb_ewram_loads, %function
timing_thumb_ewram_loads:
    push    {r4-r7, lr}
    mov     r3, #IO
    ldr     r4, [r3, #REG_WAITCNT]
    str     r0, [r3, #REG_WAITCNT]
    add     r6, r3, #REG_TM0
    ldr     r7, =TIMER_START
    ldr     r1, =ewram_word
    mov     r0, #0
    str     r0, [r6]
    adr     r0, 1f + 1
    bx      r0
    .thumb
1:  str     r7, [r6]                @ timer on
    ldr     r0, [r1]
    ldr     r0, [r1]
    ldr     r0, [r1]
    ldr     r0, [r1]
    ldrh    r0, [r6]
    adr     r2, 2f
    bx      r2
    .arm
    .align  2
2:  mov     r1, #0
    str     r1, [r6]
    str     r4, [r3, #REG_WAITCNT]
    pop     {r4-r7, lr}
    bx      lr
    .ltorg

@ uint32_t timing_vram_reads(uint32_t address)
@ Eight ARM word loads from VRAM at address in ROM code, with the caller's
@ waits.
    .global timing_vram_reads
    .type   timing_vram_reads, %function
timing_vram_reads:
    push    {r4-r7, lr}
    mov     r1, r0
    mov     r3, #IO
    add     r6, r3, #REG_TM0
    ldr     r7, =TIMER_START
    mov     r0, #0
    str     r0, [r6]
    str     r7, [r6]                @ timer on
    .rept   8
    ldr     r0, [r1]
    .endr
    ldrh    r0, [r6]
    mov     r1, #0
    str     r1, [r6]
    pop     {r4-r7, lr}
    bx      lr
    .ltorg

    .section .iwram.timing_dma, "aw", %progbits
    .align  2
dma_source:
    .word   0x11111111, 0x22222222, 0x33333333, 0x44444444
dma_destination:
    .space  16

    .section .ewram.timing_word, "aw", %progbits
    .align  2
ewram_word:
    .word   0x5A5A5A5A
