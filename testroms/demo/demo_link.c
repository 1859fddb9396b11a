/* The two-player cable mode: consoles linked on the cable exchange their
 * held keys once a frame over SIO multiplayer, so every console runs the
 * same two-player game. Port 0 (the parent) clocks the transfers. Every
 * word carries the frame's tag above the keys. The parent repeats its
 * transfer until every child's word of this frame came back, then sends
 * its word once more with the "held" bit; a child waits for the parent's
 * word of this frame with that bit. No console leaves a frame's exchange
 * before the parent holds every child's word of that frame, so one late by a
 * Flash write costs the others a wait, never a frame of different keys.
 * Without a cable the SD line stays low and the demo is the one-player
 * game. */
#include "demo.h"
#include "ostrel_hw.h"

#define REG_SIOMULTI(k) OSTREL_REG16(0x04000120 + 2 * (k))
#define REG_SIOCNT OSTREL_REG16(0x04000128)
#define REG_SIOMLT_SEND OSTREL_REG16(0x0400012A)
#define REG_RCNT OSTREL_REG16(0x04000134)
#define IRQ_SERIAL (1u << 7)

enum {
    kMultiplayer115200 = 0x6003, /* with the serial interrupt */
    kAllReady = 0x0008,          /* SD: every port is in multiplayer mode */
    kBusy = 0x0080,              /* start written, the transfer still runs */
    kHeld = 0x0400,              /* in the parent's word: it holds player 2's keys */
    kTagShift = 11,
    kTagMask = 0x1F,
};

void link_init(void) {
    REG_RCNT = 0;
    REG_SIOCNT = kMultiplayer115200;
}

int link_detect(int* port) {
    const uint16_t control = REG_SIOCNT;
    *port = (control >> 4) & 3;
    if ((control & kAllReady) == 0) return 0;
    REG_IE = REG_IE | IRQ_SERIAL;
    return 1;
}

/* Halts until a serial interrupt, or returns at once when one came since
 * the last wait: the callers look at the words again either way. Halting
 * (not polling) lets a linked session skip the console to the transfer's
 * end. */
static void wait_serial(void) {
    register uint32_t r0 __asm__("r0") = 0;
    register uint32_t r1 __asm__("r1") = IRQ_SERIAL;
    __asm__ volatile("swi 4" : "+r"(r0), "+r"(r1) : : "r2", "r3", "memory", "cc");
}

/* The tag of a frame's words, 1 to 30: never 0, the tag of a word still
 * zero, nor 31, the tag of 0xFFFF (what a port reads while a transfer runs
 * or when its console is absent). */
static uint32_t frame_tag(uint32_t frame) { return frame % 30 + 1; }

static uint32_t tag_of(uint16_t word) { return (uint32_t)(word >> kTagShift) & kTagMask; }

/* True when the last transfer ran (the parent's own word came back) and
 * player 2 and every other child present answered with its word of this
 * frame (an absent port reads 0xFFFF, which no child sends: children never
 * set the held bit). A start while some console is not ready yet runs no
 * transfer and leaves the words as they were. */
static int children_answered(uint16_t word) {
    if (REG_SIOMULTI(0) != word || tag_of(REG_SIOMULTI(1)) != tag_of(word)) return 0;
    for (int k = 2; k < 4; ++k) {
        const uint16_t other = REG_SIOMULTI(k);
        if (other != 0xFFFF && tag_of(other) != tag_of(word)) return 0;
    }
    return 1;
}

static void transfer(void) {
    REG_SIOCNT = kMultiplayer115200 | kBusy;
    while ((REG_SIOCNT & kBusy) != 0) wait_serial();
}

void link_exchange_keys(int port, uint32_t frame, uint32_t local, uint32_t* player_keys) {
    const uint16_t word = (uint16_t)((local & KEY_MASK) | frame_tag(frame) << kTagShift);
    REG_SIOMLT_SEND = word;
    if (port == 0) {
        do {
            transfer();
        } while (!children_answered(word));
        player_keys[1] = REG_SIOMULTI(1) & KEY_MASK;
        REG_SIOMLT_SEND = (uint16_t)(word | kHeld);
        do {
            transfer();
        } while (REG_SIOMULTI(0) != (uint16_t)(word | kHeld));
        player_keys[0] = local & KEY_MASK;
        return;
    }
    for (;;) {
        const uint16_t parent = REG_SIOMULTI(0);
        if (tag_of(parent) == frame_tag(frame) && (parent & kHeld) != 0) break;
        wait_serial();
    }
    player_keys[0] = REG_SIOMULTI(0) & KEY_MASK;
    player_keys[1] = port == 1 ? local & KEY_MASK : REG_SIOMULTI(1) & KEY_MASK;
}
