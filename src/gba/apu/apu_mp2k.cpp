// The sound unit's side of the MP2K sound-driver enhancement: arming and the
// watch list, the player's switch, driver ticks, the shadow path of one output
// sample and the statistics report.
//
// Shadow path of sample i (65,536 Hz only): the mixer yields shadow levels for
// FIFO A and B from this sample's FIFO values. While it is live the tone
// channels alone go through an 8 kHz low-pass and the shadow levels replace
// the FIFO samples, scaled and routed as the FIFOs would be:
//   g = shadow x 512 x (4 at full volume, else 2); out = q + trunc((right +
//   left) x 0.5 x 48), clamped to +-32,767.
// Otherwise the hardware mix goes out and the low-pass starts afresh.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/apu/gba_apu.h"
#include "gba/apu/mp2k/mp2k_shadow_mixer.h"

bool mp2k_shadow_arms(const char* env, size_t watch_count, bool default_on) {
    if (watch_count == 0) return false;
    if (env == nullptr) return default_on;
    return std::strcmp(env, "0") != 0;
}

namespace {

// GBAOSTREL_AUDIO_SHADOW, read once per process: null when unset, else "0"
// for exactly "0" and "1" for any other value (which is all arming needs).
const char* audio_shadow_env() {
    static const char* const value = [] {
        const char* v = std::getenv("GBAOSTREL_AUDIO_SHADOW");
        if (v == nullptr) return static_cast<const char*>(nullptr);
        return std::strcmp(v, "0") == 0 ? "0" : "1";
    }();
    return value;
}

}  // namespace

namespace gba {

GbaApu::~GbaApu() = default;

void GbaApu::arm_mp2k_shadow(std::span<const Mp2kDriverMatch> matches, const uint8_t* rom,
                             size_t rom_size, const uint8_t* ewram, size_t ewram_size,
                             const uint8_t* iwram, size_t iwram_size, bool default_on) {
    guest_views_ = GuestMemoryViews{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
    mp2k_matches_.assign(matches.begin(), matches.end());
    shadow_->set_watch(mp2k_matches_);
    shadow_tick_clock_ = 0;
    shadow_default_on_ = default_on;
    shadow_armed_ = mp2k_shadow_arms(audio_shadow_env(), shadow_->watch_count(), default_on);
    if (shadow_armed_) {
        std::fprintf(stderr,
                     "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware "
                     "mix on divergence)\n");
    }
}

size_t GbaApu::mp2k_watch_pcs(uint32_t* dest, size_t max) const {
    if (shadow_->watch_count() == 0) return 0;
    size_t n = 0;
    for (const Mp2kDriverMatch& m : mp2k_matches_) {
        if (n == max || n == 4) break;
        dest[n++] = m.sound_main_ram & ~1u;
    }
    return n;
}

void GbaApu::on_mp2k_driver_tick(uint32_t pc, bool thumb) {
    if (!shadow_armed_ || state_.cycles_per_sample != 256) return;
    shadow_->driver_tick(guest_views_, shadow_tick_clock_, thumb ? (pc | 1u) : pc);
}

void GbaApu::set_mp2k_shadow_enabled(bool on) {
    if (shadow_->watch_count() == 0 || on == shadow_armed_) return;
    if (!on) {
        shadow_armed_ = false;
    } else {
        shadow_->reset();
        shadow_->set_watch(mp2k_matches_);
        shadow_tick_clock_ = 0;
        shadow_armed_ = true;
    }
    std::fprintf(stderr, "[audio] MP2K shadow mixer %s by the player\n", on ? "ARMED" : "off");
}

void GbaApu::report_mp2k_shadow(const char* label) const {
    if (shadow_->watch_count() == 0 || shadow_samples_ == 0) return;
    double rate = 16777216.0 / state_.cycles_per_sample;
    if (rate < 1.0) rate = 65536.0;
    std::fprintf(stderr,
                 "[audio] MP2K shadow (%s): live %.1f%% of %.1f s, driver ticks %llu (stale "
                 "%llu), reverts %llu, unsupported waves %llu\n",
                 label, 100.0 * static_cast<double>(shadow_live_samples_) / shadow_samples_,
                 static_cast<double>(shadow_samples_) / rate,
                 static_cast<unsigned long long>(shadow_->driver_ticks()),
                 static_cast<unsigned long long>(shadow_->stale_ticks()),
                 static_cast<unsigned long long>(shadow_->check().reverts()),
                 static_cast<unsigned long long>(shadow_->unsupported_waves()));
}

int16_t GbaApu::produce_shadow_sample(uint32_t i, ApuSampleCapture* components) {
    const uint32_t slot = i % kApuMaxSamplesPerEvent;
    float shadow_a = 0.0f;
    float shadow_b = 0.0f;
    const char* message = "";
    shadow_->mix_sample(guest_views_, state_.fifo_a.samples[slot], state_.fifo_b.samples[slot],
                        &shadow_a, &shadow_b, &message);
    if (message[0] != '\0') std::fprintf(stderr, "[audio] MP2K shadow DEGRADED: %s\n", message);
    ++shadow_tick_clock_;
    ++shadow_samples_;

    // With the master switch off the unit is silent whatever the mixer holds.
    const bool live = shadow_->live() && state_.mixer.master_enable;
    if (live) ++shadow_live_samples_;
    const int16_t p = mix_psg(i, /*include_fifos=*/!live, components);
    if (!live) {
        low_pass_.primed = false;
        return p;
    }
    const ApuMixer& mix = state_.mixer;
    const float q = low_pass(p);
    const float ga = shadow_a * 512.0f * (mix.fifo_a_full ? 4.0f : 2.0f);
    const float gb = shadow_b * 512.0f * (mix.fifo_b_full ? 4.0f : 2.0f);
    const float right = (mix.fifo_a_right ? ga : 0.0f) + (mix.fifo_b_right ? gb : 0.0f);
    const float left = (mix.fifo_a_left ? ga : 0.0f) + (mix.fifo_b_left ? gb : 0.0f);
    const float out = q + std::trunc((right + left) * 0.5f * 48.0f);
    return static_cast<int16_t>(std::fmax(-kApuOutputLimit, std::fmin(kApuOutputLimit, out)));
}

// Second-order low-pass at 8 kHz, Q = 1/sqrt 2, single precision; the
// coefficients follow the output rate, the history starts at the input.
int16_t GbaApu::low_pass(int16_t input) {
    LowPass& f = low_pass_;
    const float x = input;
    const uint32_t fs = kApuCpuHz / state_.cycles_per_sample;
    if (fs != f.rate) {
        const float w0 = 50265.484f / static_cast<float>(fs);
        const float alpha = std::sin(w0) / 1.4142135f;
        const float cw = std::cos(w0);
        const float a0 = 1.0f + alpha;
        f.b0 = f.b2 = 0.5f * (1.0f - cw) / a0;
        f.b1 = (1.0f - cw) / a0;
        f.a1 = -2.0f * cw / a0;
        f.a2 = (1.0f - alpha) / a0;
        f.rate = fs;
        f.primed = false;
    }
    if (!f.primed) {
        f.x1 = f.x2 = f.y1 = f.y2 = x;
        f.primed = true;
    }
    const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    const float clamped = std::fmax(-kApuOutputLimit, std::fmin(kApuOutputLimit, y));
    return static_cast<int16_t>(std::lround(clamped));
}

}  // namespace gba
