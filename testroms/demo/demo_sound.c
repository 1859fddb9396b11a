/* The demo's tune: 16 notes of square wave synthesized at start into a
 * 2-second loop of signed 8-bit samples, played through sound FIFO A at
 * 16,384 Hz (timer 0) by sound DMA 1. Timer 1 counts the samples (cascade)
 * and interrupts when the loop has played; the interrupt handler starts the
 * DMA again from the top. */
#include "demo.h"
#include "ostrel_hw.h"

enum {
    kSampleRate = 16384,
    kNoteSamples = 2048,
    kNoteCount = 16,
    kTuneSamples = kNoteSamples * kNoteCount, /* 32,768: two seconds */
    kToneSamples = kNoteSamples - 256,        /* the rest is a short gap */
    kAmplitude = 48,
};

/* The loop, plus room for what the DMA fetches ahead before the restart.
 * Read by the interrupt handler (demo_arm.S). */
__attribute__((section(".ewram_bss"), aligned(4))) int8_t g_tune[kTuneSamples + 64];

/* Half periods in samples at 16,384 Hz (C4 = 31 ... C5 = 16); 0 is a rest. */
static const uint8_t kMelody[kNoteCount] = {31, 28, 25, 23, 21, 23, 25, 28,
                                            31, 25, 21, 16, 21, 25, 31, 0};

void sound_init(SquareFill fill) {
    for (int n = 0; n < kNoteCount; ++n) {
        int8_t* note = g_tune + n * kNoteSamples;
        const uint32_t half = kMelody[n];
        fill(note, kToneSamples, half != 0 ? half : 1, half != 0 ? kAmplitude : 0);
        fill(note + kToneSamples, kNoteSamples - kToneSamples, 1, 0);
    }
    for (int i = 0; i < 64; ++i) g_tune[kTuneSamples + i] = g_tune[i];

    REG_SOUNDCNT_X = 0x0080; /* sound on */
    REG_SOUNDBIAS = 0x0200;
    /* FIFO A at full volume to both sides, timer 0, reset. */
    REG_SOUNDCNT_H = (1u << 2) | (1u << 8) | (1u << 9) | (1u << 11);
    REG_DMA_SAD(1) = (uint32_t)g_tune;
    REG_DMA_DAD(1) = FIFO_A_ADDRESS;
    REG_DMA_CNT_H(1) = DMA_SOUND_FIFO;
    REG_TM_CNT_L(0) = (uint16_t)(65536 - 16777216 / kSampleRate);
    REG_TM_CNT_L(1) = (uint16_t)(65536 - kTuneSamples);
    REG_TM_CNT_H(1) = TIMER_ENABLE | TIMER_IRQ | TIMER_CASCADE;
    REG_TM_CNT_H(0) = TIMER_ENABLE;
}
