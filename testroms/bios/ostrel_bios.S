@ gbaostrel BIOS: a small 16 KiB BIOS for our own cartridges, written from
@ scratch. It keeps the shape the runtime relies on:
@   - one-instruction vectors, each a branch to its handler;
@   - a reset path that sets the IRQ, Supervisor and System stacks, clears the
@     top 0x200 bytes of IWRAM and starts the cartridge at 0x08000000 in ARM
@     state, System mode, with the other registers 0;
@   - an IRQ handler at 0x128 that saves R0-R3, R12 and LR, sets LR to its
@     epilogue (0x138) by a plain register write, loads PC from the word at
@     0x03FFFFFC and returns with SUBS PC, LR, #4;
@   - a SWI handler that reads the call number from the SWI instruction (the
@     byte at LR-2 in Thumb state, bits 16-23 of the word at LR-4 in ARM
@     state), runs the call in System mode with the caller's I bit through an
@     ARM BL to a BX R12 function, and returns with MOVS PC, LR; Halt runs
@     before the call table, writing HALTCNT at 0x16C and resuming at 0x1B4
@     as the console's BIOS does.
@ Calls: 0x00 SoftReset, 0x02 Halt, 0x03 Stop, 0x04 IntrWait, 0x05
@ VBlankIntrWait, 0x06 Div, 0x07 DivArm, 0x08 Sqrt, 0x0B CpuSet, 0x0C
@ CpuFastSet. Any other number returns at once. Each call changes only the
@ registers it returns results in (Div: R0, R1, R3; Sqrt: R0).

    .syntax unified
    .arm
    .section .text.bios, "ax", %progbits

    .equ    IO_BASE, 0x04000000
    .equ    REG_IME, 0x208
    .equ    REG_HALTCNT, 0x301
    .equ    BIOS_IRQ_FLAGS, 0x03007FF8
    .equ    SOFT_RESET_TARGET, 0x03007FFA
    .equ    IWRAM_TOP_AREA, 0x03007E00
    .equ    IWRAM_END, 0x03008000
    .equ    STACK_IRQ, 0x03007FA0
    .equ    STACK_SVC, 0x03007FE0
    .equ    STACK_SYS, 0x03007F00
    .equ    MODE_IRQ_NOINT, 0xD2
    .equ    MODE_SVC_NOINT, 0xD3
    .equ    MODE_SYS_NOINT, 0xDF
    .equ    MODE_ABT_NOINT, 0xD7
    .equ    MODE_SYS, 0x1F
    .equ    PSR_T, 0x20
    .equ    PSR_I, 0x80

    .global _start
_start:
vector_reset:       b       reset_handler
vector_undefined:   b       undefined_handler
vector_swi:         b       swi_handler
vector_prefetch:    b       prefetch_abort_handler
vector_data_abort:  b       data_abort_handler
vector_reserved:    b       vector_reserved
vector_irq:         b       irq_handler
vector_fiq:         b       fiq_handler

@ Exceptions the cartridges never cause on purpose: resume after them.
undefined_handler:
    movs    pc, lr
prefetch_abort_handler:
    subs    pc, lr, #4
data_abort_handler:
    subs    pc, lr, #8
fiq_handler:
    subs    pc, lr, #4

@ ---------------------------------------------------------------- interrupts

@ The handler sits where the console's own BIOS has it, so that its epilogue
@ is at 0x138: some cartridges end their interrupt handlers by jumping there
@ instead of returning through LR.
    .org    0x128
irq_handler:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #IO_BASE
    add     lr, pc, #0              @ LR = irq_epilogue (PC reads this + 8)
    ldr     pc, [r0, #-4]           @ the cartridge's handler, at 0x03FFFFFC
    .global irq_epilogue
irq_epilogue:
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

@ ---------------------------------------------------------------- SWI

@ Leaves a call: back to Supervisor mode with interrupts off, the caller's
@ status from the stack, and the return.
    .macro  swi_leave
    mov     r12, #MODE_SVC_NOINT
    msr     cpsr_fc, r12
    ldmfd   sp!, {r11}
    msr     spsr_fc, r11
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr
    .endm

@ SWI 0x02 Halt, taken before the call table (R11 holds the caller's
@ status): writes HALTCNT in System mode with the caller's I bit, 35 cycles
@ after the SWI instruction, and leaves through a 5-cycle pop of the PC, as
@ the console's BIOS does. Its write is at 0x16C and it resumes at 0x1B4, the
@ console's addresses: an interrupt that wakes the halted CPU returns to
@ 0x170, one that stood at the write returns to 0x1B4, and the count a
@ handler reads is the console's in both cases.
    .org    0x154
swi_halt:
    and     r12, r11, #PSR_I
    orr     r12, r12, #MODE_SYS
    msr     cpsr_fc, r12
    adr     r12, swi_halt_resume
    stmfd   sp!, {r12}
    mov     r12, #IO_BASE           @ its low byte, 0, is the value written
    strb    r12, [r12, #REG_HALTCNT]
    ldmfd   sp!, {pc}

    .org    0x1B4
swi_halt_resume:
    swi_leave

swi_handler:
    stmfd   sp!, {r11, r12, lr}
    mrs     r11, spsr
    tst     r11, #PSR_T
    ldrhne  r12, [lr, #-2]          @ Thumb: SWI nn
    ldreq   r12, [lr, #-4]          @ ARM: SWI nn0000
    moveq   r12, r12, lsr #16
    and     r12, r12, #0xFF
    stmfd   sp!, {r11}              @ the caller's status, for nested calls
    cmp     r12, #2
    beq     swi_halt
    cmp     r12, #(swi_table_end - swi_table) / 4
    adr     lr, swi_table
    ldrlo   r12, [lr, r12, lsl #2]
    adrhs   r12, swi_none
    mov     r0, r0                  @ the other calls keep their timing
    and     r11, r11, #PSR_I
    orr     r11, r11, #MODE_SYS
    msr     cpsr_fc, r11            @ System mode, the caller's I bit
    stmfd   sp!, {r2, lr}
    bl      bios_call_r12
    ldmfd   sp!, {r2, lr}
    swi_leave

@ Calls the function at r12; it returns with BX LR.
bios_call_r12:
    bx      r12

@ Numbers without a call return at once.
swi_none:
    bx      lr

@ ---------------------------------------------------------------- reset

reset_handler:
    @ The background-2 and -3 transforms start as the identity (PA = PD =
    @ 1.0); the registers are 0 at power-on.
    mov     r0, #0x04000000
    mov     r1, #0x100
    strh    r1, [r0, #0x20]
    strh    r1, [r0, #0x26]
    strh    r1, [r0, #0x30]
    strh    r1, [r0, #0x36]
    @ The cartridge starts where the retail BIOS starts it after its intro:
    @ the picture unit at line 126, dot 212. The reset path from here takes
    @ that long from the start of line 126 (the read and the multiply after
    @ the loop are its last 5 cycles).
1:  ldrh    r1, [r0, #6]
    cmp     r1, #126
    bne     1b
    ldrh    r1, [r0, #6]
    mul     r2, r1, r1
    mov     r4, #0x08000000

@ Sets the stacks, clears the top of IWRAM and the registers, and jumps to
@ r4 in ARM state, System mode with interrupts enabled: R13 = 0x03007F00,
@ the IRQ and Supervisor stacks at 0x03007FA0 and 0x03007FE0 with their R14
@ and SPSR 0, everything else 0.
boot_common:
    mov     r0, #MODE_IRQ_NOINT
    msr     cpsr_fc, r0
    ldr     sp, =STACK_IRQ
    mov     lr, #0
    msr     spsr_fc, lr
    mov     r0, #MODE_SVC_NOINT
    msr     cpsr_fc, r0
    ldr     sp, =STACK_SVC
    mov     lr, #0
    msr     spsr_fc, lr
    mov     r0, #MODE_SYS_NOINT
    msr     cpsr_fc, r0
    ldr     sp, =STACK_SYS

    mov     r0, #0
    ldr     r1, =IWRAM_TOP_AREA
    ldr     r2, =IWRAM_END
1:  str     r0, [r1], #4
    cmp     r1, r2
    blo     1b

    mov     lr, #0
    @ Leave through an exception return from Abort mode, so that every
    @ register the cartridge sees starts at 0: CPSR = 0x1F (System, ARM,
    @ interrupts enabled, flags clear), R0-R12 = 0, R14 = 0.
    mov     r0, #MODE_ABT_NOINT
    msr     cpsr_fc, r0
    mov     lr, r4
    mov     r0, #MODE_SYS
    msr     spsr_fc, r0
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    movs    pc, lr

    .align  2
swi_table:
    .word   swi_soft_reset          @ 0x00
    .word   swi_none                @ 0x01 RegisterRamReset (not provided)
    .word   swi_none                @ 0x02 Halt (taken before the table)
    .word   swi_stop                @ 0x03
    .word   swi_intr_wait           @ 0x04
    .word   swi_vblank_intr_wait    @ 0x05
    .word   swi_div                 @ 0x06
    .word   swi_div_arm             @ 0x07
    .word   swi_sqrt                @ 0x08
    .word   swi_none                @ 0x09 ArcTan (not provided)
    .word   swi_none                @ 0x0A ArcTan2 (not provided)
    .word   swi_cpu_set             @ 0x0B
    .word   swi_cpu_fast_set        @ 0x0C
swi_table_end:

@ SWI 0x00 SoftReset: restart at 0x02000000 when the byte at 0x03007FFA is
@ nonzero, else at 0x08000000, with fresh stacks and cleared registers.
swi_soft_reset:
    ldr     r0, =SOFT_RESET_TARGET
    ldrb    r0, [r0]
    cmp     r0, #0
    movne   r4, #0x02000000
    moveq   r4, #0x08000000
    b       boot_common

@ SWI 0x03 Stop: write HALTCNT.
swi_stop:
    stmfd   sp!, {r0, r1}
    mov     r0, #IO_BASE
    mov     r1, #0x80
    strb    r1, [r0, #REG_HALTCNT]
    ldmfd   sp!, {r0, r1}
    bx      lr

@ SWI 0x05 VBlankIntrWait: IntrWait(1, 1).
swi_vblank_intr_wait:
    mov     r0, #1
    mov     r1, #1

@ SWI 0x04 IntrWait(r0 = discard flags already set, r1 = interrupt mask):
@ returns once the cartridge's IRQ handler has set one of the mask's bits in
@ the BIOS interrupt flags at 0x03007FF8, and clears those bits. With r0 = 0
@ a bit that is already set counts; otherwise such bits are cleared first and
@ only a new one ends the wait. Halts while waiting and leaves IME set, as
@ the interrupt must be able to arrive.
swi_intr_wait:
    stmfd   sp!, {r1-r5, lr}
    mov     r5, r0
    mov     r3, #IO_BASE
    mov     r4, #0
    bl      intr_wait_take_flags
    beq     1f                      @ nothing there yet: wait
    cmp     r5, #0
    beq     2f                      @ an old flag counts
1:  strb    r4, [r3, #REG_HALTCNT]
    bl      intr_wait_take_flags
    beq     1b
2:  ldmfd   sp!, {r1-r5, lr}
    bx      lr

@ With IME off: r0 = flags & r1; clears those flags; IME on again. Z set
@ when none was there.
intr_wait_take_flags:
    strb    r4, [r3, #REG_IME]
    ldr     r2, =BIOS_IRQ_FLAGS
    ldrh    r12, [r2]
    ands    r0, r1, r12
    eorne   r12, r12, r0
    strhne  r12, [r2]
    mov     r12, #1
    strb    r12, [r3, #REG_IME]
    bx      lr

@ SWI 0x07 DivArm: Div with numerator and denominator exchanged.
swi_div_arm:
    mov     r3, r0
    mov     r0, r1
    mov     r1, r3

@ SWI 0x06 Div(r0 = numerator, r1 = denominator), signed:
@ r0 = quotient (toward zero), r1 = remainder (sign of the numerator),
@ r3 = |quotient|. Division by zero gives r0 = 1 or -1 (sign of the
@ numerator), r1 = numerator, r3 = 1.
swi_div:
    stmfd   sp!, {r2, r4, r5}
    mov     r4, r0                  @ numerator: sign of the remainder
    eor     r5, r0, r1              @ sign of the quotient
    cmp     r1, #0
    beq     div_by_zero
    rsbmi   r1, r1, #0              @ |denominator|
    movs    r2, r0
    rsbmi   r2, r2, #0              @ |numerator| (0x80000000 stays, unsigned)
    mov     r0, #0
    mov     r3, #1
1:  cmp     r1, #0x80000000         @ line the divisor up under the dividend
    cmpcc   r1, r2
    movcc   r1, r1, lsl #1
    movcc   r3, r3, lsl #1
    bcc     1b
2:  cmp     r2, r1                  @ one quotient bit per step
    subcs   r2, r2, r1
    orrcs   r0, r0, r3
    movs    r3, r3, lsr #1
    movne   r1, r1, lsr #1
    bne     2b
    mov     r3, r0
    tst     r5, #0x80000000
    rsbne   r0, r0, #0
    tst     r4, #0x80000000
    rsbne   r2, r2, #0
    mov     r1, r2
    ldmfd   sp!, {r2, r4, r5}
    bx      lr
div_by_zero:
    mov     r1, r4
    mov     r3, #1
    cmp     r4, #0
    mvnlt   r0, #0
    movge   r0, #1
    ldmfd   sp!, {r2, r4, r5}
    bx      lr

@ SWI 0x08 Sqrt: r0 = floor(square root of r0 as unsigned).
swi_sqrt:
    stmfd   sp!, {r1, r3, r4}
    mov     r1, #0                  @ root so far
    mov     r3, #0x40000000         @ current bit (a power of four)
1:  cmp     r3, r0
    movhi   r3, r3, lsr #2
    bhi     1b
2:  cmp     r3, #0
    beq     3f
    add     r4, r1, r3
    cmp     r0, r4
    subhs   r0, r0, r4
    mov     r1, r1, lsr #1
    addhs   r1, r1, r3
    mov     r3, r3, lsr #2
    b       2b
3:  mov     r0, r1
    ldmfd   sp!, {r1, r3, r4}
    bx      lr

@ SWI 0x0B CpuSet(r0 = source, r1 = destination, r2 = control): count =
@ bits 0-20, bit 24 fill (the unit at the source is read again for every
@ unit), bit 26 32-bit units (else 16-bit). r0-r2 are not changed.
swi_cpu_set:
    stmfd   sp!, {r0-r5}
    mov     r3, r2, lsl #11
    mov     r3, r3, lsr #11         @ count
    tst     r2, #0x01000000
    moveq   r5, #1                  @ source step in units: 0 for fill
    movne   r5, #0
    tst     r2, #0x04000000
    bne     2f
1:  subs    r3, r3, #1              @ 16-bit units
    bmi     3f
    ldrh    r4, [r0]
    add     r0, r0, r5, lsl #1
    strh    r4, [r1], #2
    b       1b
2:  subs    r3, r3, #1              @ 32-bit units
    bmi     3f
    ldr     r4, [r0]
    add     r0, r0, r5, lsl #2
    str     r4, [r1], #4
    b       2b
3:  ldmfd   sp!, {r0-r5}
    bx      lr

@ SWI 0x0C CpuFastSet(r0 = source, r1 = destination, r2 = control): 32-bit
@ units, count = bits 0-20 exactly, bit 24 fill. Copies go eight words at a
@ time while they can. r0-r2 are not changed.
swi_cpu_fast_set:
    stmfd   sp!, {r0-r11}
    mov     r3, r2, lsl #11
    mov     r3, r3, lsr #11         @ count
    tst     r2, #0x01000000
    bne     3f
1:  subs    r3, r3, #8              @ copy: blocks of eight
    bmi     2f
    ldmia   r0!, {r4-r11}
    stmia   r1!, {r4-r11}
    b       1b
2:  adds    r3, r3, #8              @ then single words
4:  subs    r3, r3, #1
    bmi     5f
    ldr     r4, [r0], #4
    str     r4, [r1], #4
    b       4b
3:  subs    r3, r3, #1              @ fill
    bmi     5f
    ldr     r4, [r0]
    str     r4, [r1], #4
    b       3b
5:  ldmfd   sp!, {r0-r11}
    bx      lr

    .ltorg

    .section .rodata.bios_id, "a", %progbits
    .ascii  "gbaostrel BIOS, built from source\0"
