/* Sound cartridge: plays each sound source alone, then all together, in a
 * fixed schedule of frames that repeats every 540 frames (9 seconds):
 *     0- 59  tone 1: square with frequency sweep and a falling envelope
 *    60-119  tone 2: square, a note every 15 frames
 *   120-179  wave: a 32-sample sawtooth from wave RAM, two notes
 *   180-239  noise: retriggered every 10 frames, 15-bit then 7-bit
 *   240-299  FIFO A: sawtooth at 16,384 Hz (timer 0, DMA 1)
 *   300-359  FIFO B: square at 8,192 Hz (timer 1, DMA 2)
 *   360-479  all six together
 *   480-539  silence (sound off)
 * The FIFO buffers are 4,096 bytes; their DMA is started again from the top
 * every 8 frames. Frames are counted by polling VCOUNT: no BIOS call, no
 * interrupt, so the output is the same in every run. */
#include "ostrel_hw.h"

enum {
    kCycleFrames = 540,
    kFifoBytes = 4096,
    kRestartFrames = 8,
};

__attribute__((section(".ewram_bss"), aligned(4))) static int8_t g_saw[kFifoBytes];
__attribute__((section(".ewram_bss"), aligned(4))) static int8_t g_square[kFifoBytes];

/* Tone frequencies as register values: 131,072 / (2048 - n) Hz. */
static const uint16_t kNotes[4] = {1547 /* 262 Hz */, 1650 /* 329 Hz */, 1714 /* 392 Hz */,
                                   1798 /* 524 Hz */};

static void make_buffers(void) {
    for (int i = 0; i < kFifoBytes; ++i) {
        /* Half of the full range, so that all six sources together stay
         * clear of the output limits. */
        g_saw[i] = (int8_t)((i % 64) * 2 - 64); /* 256 Hz at 16,384 Hz */
        g_square[i] = (i % 16) < 8 ? 32 : -32;  /* 512 Hz at 8,192 Hz */
    }
}

static void load_wave_ram(void) {
    REG_SOUND3CNT_L = 0x0040; /* stop, bank 1 writable: bank 0 plays later */
    for (int i = 0; i < 4; ++i) {
        /* Samples 0-31 rising 0..15 twice; two 4-bit samples a byte, high first. */
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            const uint32_t first = (uint32_t)(8 * i + 2 * b) % 16, second = (first + 1) % 16;
            word |= (first << 4 | second) << (8 * b);
        }
        WAVE_RAM[i] = word;
    }
    REG_SOUND3CNT_L = 0x0000; /* bank 0 selected; bank 1 writable */
}

static void start_fifo(int fifo) {
    const int channel = fifo == 0 ? 1 : 2;
    REG_DMA_CNT_H(channel) = 0;
    REG_DMA_SAD(channel) = (uint32_t)(fifo == 0 ? g_saw : g_square);
    REG_DMA_DAD(channel) = fifo == 0 ? FIFO_A_ADDRESS : FIFO_B_ADDRESS;
    REG_DMA_CNT_H(channel) = DMA_SOUND_FIFO;
}

static void stop_fifos(void) {
    REG_DMA_CNT_H(1) = 0;
    REG_DMA_CNT_H(2) = 0;
    REG_TM_CNT_H(0) = 0;
    REG_TM_CNT_H(1) = 0;
}

static void tone1(void) {
    /* Sweep time 4, downwards (it never overflows), shift 3; duty 1/2,
     * volume 15 falling one step every 5/64 s. */
    REG_SOUND1CNT_L = (4u << 4) | (1u << 3) | 3u;
    REG_SOUND1CNT_H = (2u << 6) | (5u << 8) | (15u << 12);
    REG_SOUND1CNT_X = 0x8000 | 1800;
}

static void tone2(uint32_t note) {
    REG_SOUND2CNT_L = (2u << 6) | (12u << 12); /* duty 1/2, steady volume 12 */
    REG_SOUND2CNT_H = 0x8000 | kNotes[note % 4];
}

static void wave(uint32_t note) {
    REG_SOUND3CNT_L = 0x0080;   /* play bank 0 */
    REG_SOUND3CNT_H = 1u << 13; /* full volume */
    REG_SOUND3CNT_X = 0x8000 | kNotes[note % 4];
}

static void noise(int seven_bit) {
    REG_SOUND4CNT_L = (15u << 12) | (2u << 8); /* volume 15, falling */
    REG_SOUND4CNT_H = 0x8000 | (4u << 4) | (seven_bit ? 1u << 3 : 0) | 2u;
}

/* Sound on with the sources of one part of the schedule routed to both
 * sides. psg: bits 0-3 for tones 1-4; fifos: bit 0 A, bit 1 B. With all
 * four tones on, they play at a quarter of full volume so that the sum
 * stays clear of the output limits. */
static void route(uint32_t psg, uint32_t fifos) {
    const uint32_t psg_volume = psg == 0xF ? 0u : 2u;
    REG_SOUNDCNT_X = 0x0080;
    REG_SOUNDCNT_L = (uint16_t)(0x77 | psg << 8 | psg << 12);
    REG_SOUNDCNT_H =
        (uint16_t)(psg_volume | (1u << 2) | (1u << 3) | (1u << 11) | (1u << 14) | (1u << 15) |
                   ((fifos & 1) ? 3u << 8 : 0) | ((fifos & 2) ? 3u << 12 : 0));
    stop_fifos();
    if (fifos) {
        if (fifos & 1) start_fifo(0);
        if (fifos & 2) start_fifo(1);
        REG_TM_CNT_L(0) = (uint16_t)(65536 - 1024); /* 16,384 Hz */
        REG_TM_CNT_L(1) = (uint16_t)(65536 - 2048); /* 8,192 Hz */
        REG_TM_CNT_H(0) = TIMER_ENABLE;
        REG_TM_CNT_H(1) = TIMER_ENABLE;
    }
}

static void run_frame(uint32_t f) {
    switch (f) {
        case 0:
            route(0x1, 0);
            tone1();
            return;
        case 60:
            route(0x2, 0);
            return;
        case 120:
            route(0x4, 0);
            return;
        case 180:
            route(0x8, 0);
            return;
        case 240:
            route(0x0, 1);
            return;
        case 300:
            route(0x0, 2);
            return;
        case 360:
            route(0xF, 3);
            tone1();
            return;
        case 480:
            stop_fifos();
            REG_SOUNDCNT_X = 0;
            return;
        default:
            break;
    }
    if (f >= 60 && f < 120 && (f - 60) % 15 == 0) tone2((f - 60) / 15);
    if (f >= 120 && f < 180 && (f - 120) % 30 == 0) wave((f - 120) / 30);
    if (f >= 180 && f < 240 && (f - 180) % 10 == 0) noise(f >= 210);
    if (f >= 360 && f < 480) {
        if ((f - 360) % 15 == 0) tone2((f - 360) / 15);
        if ((f - 360) % 30 == 0) wave((f - 360) / 30 + 1);
        if ((f - 360) % 20 == 0) noise((f / 20) & 1);
        if ((f - 360) % 60 == 0) tone1();
    }
    if (f >= 240 && f < 480 && (f - 240) % kRestartFrames == 0) {
        if (f < 300 || f >= 360) start_fifo(0);
        if (f >= 300) start_fifo(1);
    }
}

int main(void) {
    make_buffers();
    load_wave_ram();
    REG_DISPCNT = DISPCNT_MODE(0); /* the screen shows the backdrop only */
    PALETTE_BG[0] = RGB15(4, 0, 8);
    uint32_t frame = 0;
    for (;;) {
        ostrel_wait_vblank_polling();
        run_frame(frame % kCycleFrames);
        ++frame;
    }
}
