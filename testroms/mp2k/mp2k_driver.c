/* The driver's main routine, run from IWRAM once a frame. For each channel
 * record it steps the envelope (the level G of this frame is stored back as
 * the envelope volume) and mixes the wave with nearest-sample resampling into
 * this frame's segment of the PCM buffers:
 *   start        A = 255: G 255, then decay; else G = A, then attack
 *   attack       G = A + env; above 254: G 255, then decay
 *   decay        G = D x env >> 8; at or below S: G = S, then sustain
 *                (S 0: the echo level, or off when that is 0)
 *   stop         G = env x R >> 8; at or below E: G = E (E 0: off)
 *   side gain    ((G x (master + 1)) >> 4) x volume >> 8
 *   output       (sum of sample x side gain) >> 8, limited to a byte
 * Nothing here calls out of IWRAM: no division, no library routine. */
#include "mp2k.h"

#define IWRAM_CODE \
    __attribute__((section(".iwram.sound_main"), optimize("no-tree-loop-distribute-patterns")))

static const int8_t kDeltas[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

static int8_t g_block[kChannels][64];
static int32_t g_block_index[kChannels];
static int32_t g_mix_right[kSamplesPerFrame];
static int32_t g_mix_left[kSamplesPerFrame];

static inline __attribute__((always_inline)) int packed_sample(int ch, const struct WaveHeader* w,
                                                               uint32_t k) {
    const int32_t b = (int32_t)(k >> 6);
    if (g_block_index[ch] != b) {
        const uint8_t* p = (const uint8_t*)w->data + 33 * (uint32_t)b;
        int8_t* out = g_block[ch];
        out[0] = (int8_t)p[0];
        for (uint32_t j = 1; j < 64; ++j) {
            const uint8_t byte = p[j / 2 + 1];
            const uint8_t code = (j & 1) ? (byte & 15) : (byte >> 4);
            out[j] = (int8_t)(uint8_t)(out[j - 1] + kDeltas[code]);
        }
        g_block_index[ch] = b;
    }
    return g_block[ch][k & 63];
}

/* Steps the envelope; returns G, 0 when the channel is (now) off. */
static inline __attribute__((always_inline)) uint32_t envelope(int ch, struct SoundChannel* c) {
    uint32_t st = c->status;
    if ((st & 0xC7) == 0) return 0;
    const uint32_t a = c->attack, d = c->decay, s = c->sustain, r = c->release;
    const uint32_t env = c->env, e = c->echo_volume;
    uint32_t g;
    if (st & 0x80) {
        if (st & 0x40) {
            c->status = 0;
            return 0;
        }
        c->position = 0;
        c->count = c->wave->size;
        g_block_index[ch] = -1;
        if (a == 255) {
            g = 255;
            st = 2;
        } else {
            g = a;
            st = 3;
        }
    } else if (st & 0x40) {
        g = env * r >> 8;
        if (g <= e) {
            g = e;
            if (e == 0) {
                c->status = 0;
                c->env = 0;
                return 0;
            }
        }
    } else if ((st & 3) == 3) {
        g = a + env;
        if (g > 254) {
            g = 255;
            st = (st & ~3u) | 2;
        }
    } else if ((st & 3) == 2) {
        g = d * env >> 8;
        if (g <= s) {
            g = s;
            st = (st & ~3u) | 1;
            if (s == 0) {
                if (e == 0) {
                    c->status = 0;
                    c->env = 0;
                    return 0;
                }
                g = e;
            }
        }
    } else {
        g = env;
    }
    c->status = (uint8_t)st;
    c->env = (uint8_t)g;
    return g;
}

IWRAM_CODE void sound_main_ram(struct SoundInfo* si) {
    const uint32_t mv = (si->master_volume & 15u) + 1;
    for (int n = 0; n < kSamplesPerFrame; ++n) g_mix_right[n] = g_mix_left[n] = 0;
    uint32_t channels = si->max_chans;
    if (channels > kChannels) channels = kChannels;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        struct SoundChannel* c = &si->channels[ch];
        if (c->type & 7) continue;
        const uint32_t g = envelope((int)ch, c);
        if (g == 0) continue;
        const int32_t side_r = (int32_t)((((g * mv) >> 4) * c->right) >> 8);
        const int32_t side_l = (int32_t)((((g * mv) >> 4) * c->left) >> 8);
        const struct WaveHeader* w = c->wave;
        const uint32_t size = w->size, loop = w->loop_start;
        const int looped = (w->flags & 0xC000) != 0;
        const int packed = (c->type & 0x20) != 0;
        const uint32_t step = (c->type & 0x08) ? 4096u : (c->freq * kCyclesPerPcmSample) >> 12;
        uint32_t pos = c->position;
        for (int n = 0; n < kSamplesPerFrame; ++n) {
            uint32_t k = pos >> 12;
            if (k >= size) {
                if (!looped) {
                    c->status = 0; /* a one-shot wave has ended */
                    break;
                }
                while (k >= size) {
                    pos -= (size - loop) << 12;
                    k = pos >> 12;
                }
            }
            const int32_t v = packed ? packed_sample((int)ch, w, k) : w->data[k];
            g_mix_right[n] += v * side_r;
            g_mix_left[n] += v * side_l;
            pos += step;
        }
        c->position = pos;
        const uint32_t k = pos >> 12;
        c->count = k < size ? size - k : 0;
    }
    int8_t* right = si->pcm_right + si->segment * kSamplesPerFrame;
    int8_t* left = si->pcm_left + si->segment * kSamplesPerFrame;
    const int mute = si->mute & 1;
    for (int n = 0; n < kSamplesPerFrame; ++n) {
        int32_t r = mute ? 0 : g_mix_right[n] >> 8;
        int32_t l = mute ? 0 : g_mix_left[n] >> 8;
        right[n] = (int8_t)(r > 127 ? 127 : (r < -128 ? -128 : r));
        left[n] = (int8_t)(l > 127 ? 127 : (l < -128 ? -128 : l));
    }
}
