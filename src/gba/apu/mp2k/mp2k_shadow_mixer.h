#pragma once
// The MP2K shadow mixer: it reads the sound driver's own voice state from
// guest memory once per driver frame (a "driver tick", when the driver's main
// routine runs) and mixes the same voices in single-precision float at 65,536
// Hz with linear interpolation and gain smoothing. Beside that mix it keeps a
// driver-accurate "canon" mix (nearest-sample hold at the driver's PCM rate,
// its reverb), which the quality check compares with what the FIFOs really
// carry.
//
// Guest memory is outside input: it is read only through the raw views, and
// every size, offset and pointer taken from it is checked before use. The
// history ring is allocated once at construction; nothing else allocates.

#include <cstdint>
#include <memory>
#include <span>

#include "gba/apu/mp2k/mp2k_check.h"
#include "gba/apu/mp2k/mp2k_driver_match.h"
#include "gba/apu/mp2k/mp2k_voice.h"

namespace gba {

class Mp2kShadowMixer {
public:
    static constexpr uint32_t kVoices = 12;
    static constexpr uint32_t kFrameSamples = 1097;  // 65,536 Hz / 59.73 frames
    static constexpr uint32_t kHistory = 16 * kFrameSamples;

    Mp2kShadowMixer();
    ~Mp2kShadowMixer();
    Mp2kShadowMixer(const Mp2kShadowMixer&) = delete;
    Mp2kShadowMixer& operator=(const Mp2kShadowMixer&) = delete;

    // Back to the constructed state (voices, history, check, variant,
    // counters, empty watch list) without allocating.
    void reset();
    // The watch list from the matches (at most four): Thumb addresses as
    // given, ARM ones word-aligned. Makes the mixer ready.
    void set_watch(std::span<const Mp2kDriverMatch> matches);

    // One run of a watched routine at shadow sample clock `clock`; pc has bit
    // 0 set for Thumb. A pc that is not (or no longer) watched is ignored.
    void driver_tick(const GuestMemoryViews& views, uint64_t clock, uint32_t pc);

    // One output sample. fifo_a / fifo_b are this sample's FIFO values; the
    // results are the shadow right (for FIFO A) and left (for FIFO B) levels.
    // *message is a revert reason, or empty.
    void mix_sample(const GuestMemoryViews& views, int8_t fifo_a, int8_t fifo_b, float* shadow_a,
                    float* shadow_b, const char** message);

    // The shadow output may be used: a valid SoundInfo was read and the check
    // is locked.
    bool live() const { return sound_info_seen_ && check_.locked(); }

    uint32_t watch_count() const { return watch_count_; }
    uint32_t watch_pc(uint32_t i) const { return watch_pc_[i]; }
    bool sound_info_seen() const { return sound_info_seen_; }
    uint64_t driver_ticks() const { return driver_ticks_; }
    uint64_t stale_ticks() const { return stale_ticks_; }
    uint64_t unsupported_waves() const { return unsupported_waves_; }
    uint32_t samples_per_tick() const { return samples_per_tick_; }
    uint32_t reverb() const { return reverb_; }
    uint32_t reverb_period() const { return reverb_period_; }
    double hold_ratio() const { return hold_ratio_; }
    bool start_variant() const { return start_variant_; }
    const Mp2kShadowVoice& voice(uint32_t i) const { return voices_[i]; }
    const Mp2kShadowCheck& check() const { return check_; }
    Mp2kShadowCheck& check() { return check_; }

private:
    struct StereoSample {
        float right = 0.0f;
        float left = 0.0f;
    };

    void read_channel(const GuestMemoryViews& views, Mp2kShadowVoice& v, uint32_t record,
                      uint32_t mv, uint32_t pcm_rate);
    static void release(Mp2kShadowVoice& v);

    uint32_t watch_pc_[4] = {};
    uint32_t watch_count_ = 0;
    bool ready_ = true;
    bool sound_info_seen_ = false;
    uint64_t driver_ticks_ = 0;
    uint64_t stale_ticks_ = 0;
    uint64_t unsupported_waves_ = 0;
    Mp2kShadowVoice voices_[kVoices];
    uint32_t tick_samples_ = 0;
    uint32_t samples_per_tick_ = kFrameSamples;
    uint64_t last_tick_clock_ = 0;
    uint32_t reverb_ = 0;
    uint32_t reverb_period_ = 7;
    std::unique_ptr<StereoSample[]> history_;
    uint64_t history_pos_ = 0;
    Mp2kShadowCheck check_;
    bool start_variant_ = false;
    uint32_t variant_streak_ = 0;
    double hold_ratio_ = 65536.0 / 13379.0;
    char message_[192] = {};
};

}  // namespace gba
