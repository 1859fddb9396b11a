/* The driver's records, as the MP2K sound driver lays them out (only the
 * fields this driver uses are named), and the cartridge's shared names. */
#ifndef OSTREL_MP2K_H
#define OSTREL_MP2K_H

#include <stddef.h>
#include <stdint.h>

enum {
    kChannels = 12,
    kSamplesPerFrame = 224, /* 13,379 Hz: 224 x 1,254 cycles is one frame */
    kSegments = 4,          /* PCM DMA period in frames */
    kBufferBytes = kSamplesPerFrame * kSegments + 32,
    kPcmRate = 13379,
    kCyclesPerPcmSample = 1254,
    kIdentIdle = 0x68736D53, /* "Smsh" */
};

struct WaveHeader {
    uint16_t type;
    uint16_t flags; /* bit 14 or 15: looped */
    uint32_t freq;
    uint32_t loop_start;
    uint32_t size; /* samples */
    int8_t data[];
};

struct SoundChannel {
    uint8_t status; /* bit 7 start, 6 stop, 2 echo, 0-1 phase (3 attack, 2 decay, 1 sustain) */
    uint8_t type;   /* bit 3 fixed rate, bit 5 compressed wave */
    uint8_t right, left;
    uint8_t attack, decay, sustain, release;
    uint8_t key;
    uint8_t env; /* envelope volume */
    uint8_t env_right, env_left;
    uint8_t echo_volume, echo_length;
    uint8_t unused0[10];
    uint32_t count;    /* samples left */
    uint32_t position; /* this driver's read position, 20.12 fixed point */
    uint32_t freq;     /* wave samples per second */
    const struct WaveHeader* wave;
    uint32_t unused1[6];
};

struct SoundInfo {
    uint32_t ident;
    uint8_t segment; /* the PCM buffer segment the next mix goes to */
    uint8_t reverb;
    uint8_t max_chans;
    uint8_t master_volume;
    uint8_t freq_code;
    uint8_t mute; /* bit 0: write silence (the records go on) */
    uint8_t unused0;
    uint8_t pcm_dma_period;
    uint8_t unused1[4];
    int32_t pcm_samples_per_frame;
    int32_t pcm_freq;
    uint32_t unused2[14];
    struct SoundChannel channels[kChannels];
    int8_t pcm_right[kBufferBytes];
    int8_t pcm_left[kBufferBytes];
};

_Static_assert(sizeof(struct SoundChannel) == 64, "channel record");
_Static_assert(offsetof(struct SoundChannel, count) == 24, "count");
_Static_assert(offsetof(struct SoundChannel, freq) == 32, "freq");
_Static_assert(offsetof(struct SoundChannel, wave) == 36, "wave");
_Static_assert(offsetof(struct SoundInfo, pcm_dma_period) == 11, "period");
_Static_assert(offsetof(struct SoundInfo, pcm_samples_per_frame) == 16, "spv");
_Static_assert(offsetof(struct SoundInfo, channels) == 80, "channels");
_Static_assert(offsetof(struct SoundInfo, pcm_right) == 848, "PCM buffer");

/* mp2k_main.S: the per-frame entry; mp2k_driver.c: the main routine in IWRAM. */
void sound_main(void);
void sound_main_ram(struct SoundInfo* si);

#endif
