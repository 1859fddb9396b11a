@ Code finder fixture: an interrupt handler that nothing calls; it is found
@ because its address is stored into the IRQ vector slot at 0x03007FFC.
    .syntax unified
    .text
    .arm

    .global main
    .type   main, %function
main:
    ldr     r0, =0x03007FFC
    ldr     r1, =irq_handler
    str     r1, [r0]
main_idle:
    b       main_idle
main_idle_end:
    .ltorg

    .type   irq_handler, %function
irq_handler:
    mov     r0, #0x04000000
    ldr     r1, [r0, #0x200]
    bx      lr
irq_handler_end:
