/* The link cable cartridge: every console of a linked session runs it. It
 * reads its port ID, then runs one transfer per frame: multiplayer words at
 * each baud rate (polled, then waiting in IntrWait for the serial
 * interrupt), a normal 8-bit transfer polled and a normal 32-bit one waited
 * for by interrupt, all clocked by the parent on port 0. The parent starts
 * each transfer late in the frame so that it is still running when the
 * frame ends. The first round is logged in the EWRAM mailbox (link_log.h);
 * the schedule then repeats for as long as the console runs. SELECT held
 * makes a console start a UART transfer at its next frame. */
#include <stdint.h>

#include "link_log.h"
#include "ostrel_hw.h"
#include "ostrel_report.h"

#define REG_SIOMULTI(k) OSTREL_REG16(0x04000120 + 2 * (k))
#define REG_SIODATA32 OSTREL_REG32(0x04000120)
#define REG_SIOCNT OSTREL_REG16(0x04000128)
#define REG_SIODATA8 OSTREL_REG16(0x0400012A)
#define REG_SIOMLT_SEND OSTREL_REG16(0x0400012A)
#define REG_RCNT OSTREL_REG16(0x04000134)
#define IRQ_SERIAL (1u << 7)
#define IRQ_VCOUNT (1u << 2)
#define DISPSTAT_VCOUNT_IRQ (1u << 5)

enum {
    kMultiplayer = 0x2000,
    kUart = 0x3000,
    kWide = 0x1000,
    kSerialIrq = 0x4000,
    kStart = 0x0080,
    kInternalClock = 0x0001,
    /* The parent starts multiplayer transfers at this line (the shortest,
     * 5,755 cycles, still runs past the frame's end) and normal ones at
     * the last line (a slow 32-bit one, 2,048 cycles, runs past it). */
    kMultiplayerStartLine = 225,
    kNormalStartLine = 227,
};

#define LOG_ID OSTREL_REG32(LINK_LOG_ID)
#define LOG_COUNT OSTREL_REG32(LINK_LOG_COUNT)
#define LOG_ROUNDS OSTREL_REG32(LINK_LOG_ROUNDS)
#define LOG_WORDS ((volatile uint32_t*)LINK_LOG_WORDS_AT)

__attribute__((target("arm"), noinline)) void link_irq_handler(void) {
    const uint16_t pending = REG_IE & REG_IF;
    REG_IF = pending;
    BIOS_IRQ_FLAGS = BIOS_IRQ_FLAGS | pending;
}

static inline void vblank_intr_wait(void) {
    __asm__ volatile("swi 5" ::: "r0", "r1", "r2", "r3", "memory", "cc");
}

static inline void intr_wait(uint32_t mask) {
    register uint32_t r0 __asm__("r0") = 1;
    register uint32_t r1 __asm__("r1") = mask;
    __asm__ volatile("swi 4" : "+r"(r0), "+r"(r1) : : "r2", "r3", "memory", "cc");
}

/* Halts until the line comes: the V-counter interrupt, waited for in
 * IntrWait, so that a console costs nothing while it waits. */
static void wait_for_line(uint32_t line) {
    REG_DISPSTAT = (uint16_t)(DISPSTAT_VBLANK_IRQ | DISPSTAT_VCOUNT_IRQ | line << 8);
    intr_wait(IRQ_VCOUNT);
}

/* The next frame. With SELECT held the console starts a transfer in UART
 * mode instead, which no cable in this system carries. */
static void next_frame(void) {
    vblank_intr_wait();
    if ((REG_KEYINPUT & KEY_SELECT) == 0) {
        REG_SIOCNT = kUart;
        REG_SIOCNT = kUart | kStart;
    }
}

static void log_word(uint32_t w, int logging) {
    if (!logging || LOG_COUNT >= LINK_LOG_WORDS) return;
    LOG_WORDS[LOG_COUNT] = w;
    LOG_COUNT = LOG_COUNT + 1;
}

static void multiplayer_exchange(uint32_t id, uint32_t baud, uint32_t irq, int logging) {
    next_frame();
    const uint16_t mode = (uint16_t)(kMultiplayer | baud | (irq ? kSerialIrq : 0));
    REG_SIOCNT = mode;
    REG_SIOMLT_SEND = (uint16_t)(0x1000 * (id + 1) | baud << 4 | irq);
    if (id == 0) {
        wait_for_line(kMultiplayerStartLine);
        REG_SIOCNT = mode | kStart;
    }
    if (irq) {
        intr_wait(IRQ_SERIAL);
    } else {
        if (id != 0) {
            while ((REG_SIOCNT & kStart) == 0) {
            }
        }
        while ((REG_SIOCNT & kStart) != 0) {
        }
    }
    for (int k = 0; k < 4; ++k) log_word(REG_SIOMULTI(k), logging);
}

static void normal_transfer(uint32_t id, int wide, int logging) {
    next_frame();
    const uint16_t clock = id == 0 ? kInternalClock : 0;
    const uint16_t mode = (uint16_t)((wide ? kWide | kSerialIrq : 0) | clock);
    REG_SIOCNT = mode;
    if (wide) {
        REG_SIODATA32 = 0x12345600u | id;
    } else {
        REG_SIODATA8 = (uint16_t)(0xA0 | id);
    }
    if (id == 0) wait_for_line(kNormalStartLine);
    REG_SIOCNT = mode | kStart;
    if (wide) {
        intr_wait(IRQ_SERIAL);
        log_word(REG_SIODATA32, logging);
    } else {
        while ((REG_SIOCNT & kStart) != 0) {
        }
        log_word(REG_SIODATA8 & 0xFF, logging);
    }
}

int main(void) {
    ostrel_report_begin();
    LOG_COUNT = 0;
    LOG_ROUNDS = 0;
    BIOS_IRQ_HANDLER = (uint32_t)&link_irq_handler;
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
    REG_IF = 0xFFFF;
    REG_IE = IRQ_VBLANK | IRQ_VCOUNT | IRQ_SERIAL;
    REG_IME = 1;
    REG_RCNT = 0;
    REG_SIOCNT = kMultiplayer;
    vblank_intr_wait();
    const uint32_t id = (REG_SIOCNT >> 4) & 3;
    LOG_ID = id;
    ostrel_check(1, id == 0 ? 0 : 4, REG_SIOCNT & 4); /* SI low on the parent only */

    for (int logging = 1;; logging = 0) {
        for (uint32_t baud = 0; baud < 4; ++baud) {
            multiplayer_exchange(id, baud, 0, logging);
            multiplayer_exchange(id, baud, 1, logging);
        }
        normal_transfer(id, 0, logging);
        normal_transfer(id, 1, logging);
        LOG_ROUNDS = LOG_ROUNDS + 1;
        if (logging) {
            ostrel_check(2, LINK_LOG_WORDS, LOG_COUNT);
            OSTREL_REG32(OSTREL_MAILBOX_ADDRESS + OSTREL_MAILBOX_STATUS_OFFSET) =
                ostrel_failed() ? OSTREL_STATUS_FAILED : OSTREL_STATUS_PASSED;
        }
    }
}
