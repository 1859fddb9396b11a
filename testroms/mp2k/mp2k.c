/* Sound-driver cartridge: waves, set-up and the schedule. Every frame, after
 * the vertical blank:
 *   - every 4 frames both sound DMA channels start again at their buffer's
 *     top (DMA 1 -> FIFO A, DMA 2 -> FIFO B, timer 0 at 13,379 Hz);
 *   - the schedule writes note starts and stops into the channel records;
 *   - the driver mixes the segment the DMA plays next frame.
 * The music repeats every 240 frames:
 *   channel 0  melody: a looped 32-sample square, a note every 40 frames,
 *              slow attack, stopped after 28 frames
 *   channel 1  bass: a looped 256-sample triangle stored compressed, a note
 *              every 80 frames, stopped after 60
 *   channel 2  drum: a one-shot 1,024-sample noise burst at the PCM rate,
 *              every 20 frames, decaying to nothing
 * From frame 1,500 on the driver writes silence every other 30 frames while
 * the records go on as before. */
#include "mp2k.h"

#include "ostrel_hw.h"

enum {
    kMusicFrames = 240,
    kMuteFrom = 1500,
    kSquareSize = 32,
    kBassSize = 256,
    kBassBytes = (kBassSize * 33 + 63) / 64,
    kDrumSize = 1024,
};

struct SquareWave {
    struct WaveHeader h;
    int8_t d[kSquareSize];
};
struct BassWave {
    struct WaveHeader h;
    uint8_t d[kBassBytes];
};
struct DrumWave {
    struct WaveHeader h;
    int8_t d[kDrumSize];
};

__attribute__((section(".ewram_bss"), aligned(4))) static struct SquareWave g_square;
__attribute__((section(".ewram_bss"), aligned(4))) static struct BassWave g_bass;
__attribute__((section(".ewram_bss"), aligned(4))) static struct DrumWave g_drum;
static struct SoundInfo g_sound_info __attribute__((aligned(4)));

static const int8_t kDeltas[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};
/* Melody notes in Hz; the square's 32 samples are one period. */
static const uint16_t kMelody[8] = {262, 330, 392, 523, 440, 349, 294, 392};
static const uint16_t kBass[3] = {65, 82, 55};

static int triangle(uint32_t k) {
    const int phase = (int)(k % kBassSize);
    const int up = phase < 128 ? phase : 256 - phase; /* 0..128 */
    return (up - 64);                                 /* -64..64 */
}

/* Encodes the triangle in the driver's compressed form: blocks of 64 samples
 * in 33 bytes, the first raw, each next one the previous plus the delta of a
 * 4-bit code (the nearest the table offers). */
static void make_bass(void) {
    g_bass.h.flags = 0x4000;
    g_bass.h.loop_start = 0;
    g_bass.h.size = kBassSize;
    for (uint32_t b = 0; b < kBassSize / 64; ++b) {
        uint8_t* p = g_bass.d + 33 * b;
        for (int i = 0; i < 33; ++i) p[i] = 0;
        int value = triangle(64 * b);
        p[0] = (uint8_t)(int8_t)value;
        for (uint32_t j = 1; j < 64; ++j) {
            const int want = triangle(64 * b + j);
            int best = 0;
            int best_error = 1 << 30;
            for (int code = 0; code < 16; ++code) {
                const int next = (int)(int8_t)(uint8_t)(value + kDeltas[code]);
                const int error = next > want ? next - want : want - next;
                if (error < best_error) {
                    best_error = error;
                    best = code;
                }
            }
            value = (int)(int8_t)(uint8_t)(value + kDeltas[best]);
            uint8_t* byte = &p[j / 2 + 1];
            *byte = (j & 1) ? (uint8_t)((*byte & 0xF0) | best)
                            : (uint8_t)((*byte & 0x0F) | (best << 4));
        }
    }
}

static void make_waves(void) {
    g_square.h.flags = 0x4000;
    g_square.h.size = kSquareSize;
    for (int k = 0; k < kSquareSize; ++k) g_square.d[k] = k < kSquareSize / 2 ? 48 : -48;
    make_bass();
    g_drum.h.flags = 0;
    g_drum.h.size = kDrumSize;
    uint32_t lfsr = 0xACE1u;
    for (int k = 0; k < kDrumSize; ++k) {
        lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
        const int amplitude = 64 - k / 16; /* fades over the burst */
        g_drum.d[k] = (int8_t)((lfsr & 1u) ? amplitude : -amplitude);
    }
}

static void start_note(struct SoundChannel* c, const struct WaveHeader* w, uint8_t type,
                       uint32_t freq, uint8_t a, uint8_t d, uint8_t s, uint8_t r, uint8_t right,
                       uint8_t left) {
    c->type = type;
    c->wave = w;
    c->freq = freq;
    c->attack = a;
    c->decay = d;
    c->sustain = s;
    c->release = r;
    c->echo_volume = 0;
    c->right = right;
    c->left = left;
    c->status = 0x80;
}

static void stop_note(struct SoundChannel* c) {
    if (c->status & 0xC7) c->status |= 0x40;
}

static void schedule(uint32_t frame) {
    struct SoundChannel* ch = g_sound_info.channels;
    const uint32_t f = frame % kMusicFrames;
    if (f % 40 == 0)
        start_note(&ch[0], &g_square.h, 0, kMelody[(f / 40) % 8] * kSquareSize, 40, 230, 140, 200,
                   255, 200);
    if (f % 40 == 28) stop_note(&ch[0]);
    if (f % 80 == 0)
        start_note(&ch[1], &g_bass.h, 0x20, kBass[(f / 80) % 3] * kBassSize, 255, 250, 180, 220,
                   160, 255);
    if (f % 80 == 60) stop_note(&ch[1]);
    if (f % 20 == 10) start_note(&ch[2], &g_drum.h, 0x08, kPcmRate, 255, 200, 0, 0, 170, 170);
    g_sound_info.mute = frame >= kMuteFrom && (frame / 30) % 2 == 1;
}

static void start_dma(void) {
    REG_DMA_CNT_H(1) = 0;
    REG_DMA_CNT_H(2) = 0;
    REG_DMA_SAD(1) = (uint32_t)g_sound_info.pcm_right;
    REG_DMA_DAD(1) = FIFO_A_ADDRESS;
    REG_DMA_SAD(2) = (uint32_t)g_sound_info.pcm_left;
    REG_DMA_DAD(2) = FIFO_B_ADDRESS;
    REG_DMA_CNT_H(1) = DMA_SOUND_FIFO;
    REG_DMA_CNT_H(2) = DMA_SOUND_FIFO;
}

static void sound_init(void) {
    struct SoundInfo* si = &g_sound_info;
    si->max_chans = kChannels;
    si->master_volume = 12;
    si->reverb = 0;
    si->pcm_dma_period = kSegments;
    si->pcm_samples_per_frame = kSamplesPerFrame;
    si->pcm_freq = kPcmRate;
    si->ident = kIdentIdle;
    *(volatile uint32_t*)0x03007FF0u = (uint32_t)si;

    REG_SOUNDCNT_X = 0x0080;
    REG_SOUNDBIAS = 0x4200; /* 65,536 Hz output */
    REG_SOUNDCNT_L = 0;
    /* PSG 100 %; FIFO A full volume to the right, FIFO B full volume to the
     * left, both on timer 0, both reset. */
    REG_SOUNDCNT_H =
        0x0002 | (1u << 2) | (1u << 3) | (1u << 8) | (1u << 11) | (1u << 13) | (1u << 15);
    REG_TM_CNT_L(0) = (uint16_t)(65536 - kCyclesPerPcmSample);
    REG_TM_CNT_H(0) = 0x0080;
}

int main(void) {
    make_waves();
    REG_DISPCNT = DISPCNT_MODE(0);
    PALETTE_BG[0] = RGB15(0, 8, 4);
    sound_init();
    for (uint32_t frame = 0;; ++frame) {
        ostrel_wait_vblank_polling();
        if (frame % kSegments == 0) start_dma();
        schedule(frame);
        g_sound_info.segment = (uint8_t)((frame + 1) % kSegments);
        sound_main();
    }
}
