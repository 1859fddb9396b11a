/* Waits for interrupts through our BIOS: VBlankIntrWait, IntrWait with and
 * without discarding old flags, and Halt, with the vertical-blank interrupt
 * on. The handler (ARM code in IWRAM, entered through the BIOS's IRQ handler
 * and the pointer at 0x03007FFC) acknowledges IF, sets the BIOS interrupt
 * flags at 0x03007FF8 and counts. Needs the BIOS and a machine that raises
 * the vertical-blank interrupt. */
#include <stdint.h>

#include "ostrel_report.h"

#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))
#define DISPSTAT REG16(0x04000004)
#define IE REG16(0x04000200)
#define IF REG16(0x04000202)
#define IME REG16(0x04000208)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8)
#define IRQ_HANDLER_POINTER REG32(0x03007FFC)

enum { kIrqVBlank = 1 };

static volatile uint32_t g_irq_count;
static volatile uint32_t g_irq_sources;

__attribute__((target("arm"), section(".iwram"), noinline)) void irq_handler(void) {
    const uint16_t pending = IE & IF;
    IF = pending;
    BIOS_IRQ_FLAGS = BIOS_IRQ_FLAGS | pending;
    g_irq_sources = g_irq_sources | pending;
    g_irq_count = g_irq_count + 1;
}

static inline void swi_vblank_intr_wait(void) {
    __asm__ volatile("swi 5" ::: "r0", "r1", "r2", "r3", "memory", "cc");
}

static inline void swi_intr_wait(uint32_t discard, uint32_t mask) {
    register uint32_t r0 __asm__("r0") = discard;
    register uint32_t r1 __asm__("r1") = mask;
    __asm__ volatile("swi 4" : "+r"(r0), "+r"(r1) : : "r2", "r3", "memory", "cc");
}

static inline void swi_halt(void) { __asm__ volatile("swi 2" ::: "memory"); }

int main(void) {
    ostrel_report_begin();
    IRQ_HANDLER_POINTER = (uint32_t)&irq_handler;
    DISPSTAT = 1u << 3; /* vertical-blank interrupt request */
    IF = 0xFFFF;
    IE = kIrqVBlank;
    IME = 1;

    /* Three vertical blanks, each waited for once. */
    for (int i = 0; i < 3; ++i) swi_vblank_intr_wait();
    ostrel_check(1, 3, g_irq_count);
    ostrel_check(2, 0, BIOS_IRQ_FLAGS & kIrqVBlank); /* the wait takes its flag */
    ostrel_check(3, 1, IME);                         /* and leaves IME on */

    /* IntrWait without discarding returns at once when the flag is there. */
    const uint32_t before = g_irq_count;
    BIOS_IRQ_FLAGS = kIrqVBlank;
    swi_intr_wait(0, kIrqVBlank);
    ostrel_check(4, before, g_irq_count);
    ostrel_check(5, 0, BIOS_IRQ_FLAGS & kIrqVBlank);

    /* With discarding it waits for a new interrupt. */
    BIOS_IRQ_FLAGS = kIrqVBlank;
    swi_intr_wait(1, kIrqVBlank);
    ostrel_check(6, before + 1, g_irq_count);

    /* Halt returns after the next interrupt. */
    const uint32_t before_halt = g_irq_count;
    swi_halt();
    ostrel_check(7, before_halt + 1, g_irq_count);
    ostrel_check(8, kIrqVBlank, g_irq_sources);

    IME = 0;
    ostrel_report_end();
}
