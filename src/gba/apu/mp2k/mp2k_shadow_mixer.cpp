// Driver ticks and the per-sample mix of the shadow mixer.
//
// Per sample: frac = tick_samples / samples_per_tick (at most 1) places the
// sample in the driver frame; each voice's gain moves from its frame-start to
// its frame-end value along frac and is smoothed by 0.05 per sample. The canon
// mix uses the frame-start gain and the sample held at the driver's PCM rate,
// plus the reverb tap reverb_period frames back in the canon history.

#include "gba/apu/mp2k/mp2k_shadow_mixer.h"

#include <algorithm>
#include <cstdio>

#include "gba/apu/mp2k/mp2k_envelope.h"
#include "gba/apu/mp2k/mp2k_guest_views.h"
#include "gba/apu/mp2k/mp2k_scan.h"

namespace gba {

namespace {

constexpr uint32_t kSoundInfoHead = 80;
constexpr uint32_t kRecordStride = 64;
// Reaches just past the last field read_channel takes, the word at byte 36, so 40 of a record's 64
// bytes must be readable.
constexpr uint32_t kRecordReadable = 40;
constexpr float kSmoothing = 0.05f;
constexpr float kSilentGain = 1.0f / 65536.0f;
constexpr float kCanonMin = -1.0f;
// 127 / 128, the highest level a signed 8-bit FIFO value can have, so the canon mix and the FIFOs
// share one range.
constexpr float kCanonMax = 0.9921875f;

uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) { return std::min(std::max(v, lo), hi); }

// level(x) = x * mv >> 4, side(x, v) = level(x) * v >> 8, as a gain of 1/256.
float side_gain(uint32_t x, uint32_t mv, uint32_t volume) {
    // Both shifts truncate in integers before the division. With x = 255, mv = 16 and volume =
    // 255: 4080 >> 4 = 255, 255 * 255 >> 8 = 254, a gain of about 0.992.
    return static_cast<float>(((x * mv) >> 4) * volume >> 8) / 256.0f;
}

}  // namespace

Mp2kShadowMixer::Mp2kShadowMixer() : history_(std::make_unique<StereoSample[]>(kHistory)) {}

Mp2kShadowMixer::~Mp2kShadowMixer() = default;

void Mp2kShadowMixer::reset() {
    // Every field back to its initial value; the history storage is kept.
    std::fill_n(history_.get(), kHistory, StereoSample{});
    watch_count_ = 0;
    std::fill(std::begin(watch_pc_), std::end(watch_pc_), 0u);
    ready_ = true;
    sound_info_seen_ = false;
    driver_ticks_ = stale_ticks_ = unsupported_waves_ = 0;
    std::fill(std::begin(voices_), std::end(voices_), Mp2kShadowVoice{});
    tick_samples_ = 0;
    samples_per_tick_ = kFrameSamples;
    last_tick_clock_ = 0;
    reverb_ = 0;
    reverb_period_ = 7;
    history_pos_ = 0;
    check_ = Mp2kShadowCheck{};
    start_variant_ = false;
    variant_streak_ = 0;
    hold_ratio_ = 65536.0 / 13379.0;
    message_[0] = '\0';
}

void Mp2kShadowMixer::set_watch(std::span<const Mp2kDriverMatch> matches) {
    watch_count_ = 0;
    for (const Mp2kDriverMatch& m : matches) {
        if (watch_count_ == 4) break;
        const uint32_t pc = m.sound_main_ram;
        // The fingerprint fallback does not check the routine's alignment, so an ARM address is
        // aligned here: 0x03001236 becomes 0x03001234, while 0x03001235 (Thumb) stays.
        watch_pc_[watch_count_++] = (pc & 1u) ? pc : (pc & ~3u);
    }
    ready_ = true;
}

// Sets the targets to zero but leaves the voice active, so that mix_sample goes on playing its
// wave until the smoothed gain has faded out. Clearing active instead would cut it off at once.
void Mp2kShadowMixer::release(Mp2kShadowVoice& v) {
    if (!v.active) return;
    v.releasing = true;
    v.gain_start = Mp2kGains{};
    v.gain_end = Mp2kGains{};
}

void Mp2kShadowMixer::driver_tick(const GuestMemoryViews& views, uint64_t clock, uint32_t pc) {
    if (!ready_ || watch_count_ == 0) return;
    const auto watched = [&](uint32_t i) { return (watch_pc_[i] & ~1u) == (pc & ~1u); };
    uint32_t hit = 0;
    while (hit < watch_count_ && !watched(hit)) ++hit;
    if (hit == watch_count_) return;
    ++driver_ticks_;
    // The first hit settles which candidate is the driver; from then on runs of the others are
    // ignored.
    if (watch_count_ > 1) {
        watch_pc_[0] = pc;
        watch_count_ = 1;
    }

    // A run within 63 samples of the last frame start reads the channels again but does not
    // restart the frame. Otherwise the gap becomes the frame length: 1097 stays 1097, 20000 is cut
    // to 8192.
    if (clock - last_tick_clock_ > 63) {
        samples_per_tick_ =
            static_cast<uint32_t>(std::clamp<uint64_t>(clock - last_tick_clock_, 256, 8192));
        last_tick_clock_ = clock;
        tick_samples_ = 0;
    }

    const uint8_t* slot = guest_view_bytes(views, kMp2kSoundInfoSlot, 4);
    const uint32_t info = slot ? load_u32le(slot) : 0;
    const uint8_t* head =
        in_work_ram(info) ? guest_view_bytes(views, info, kSoundInfoHead) : nullptr;
    // The word at byte 20 is the PCM rate, a divisor below, so zero must be turned away here. A
    // stale tick keeps the voices' waves and gains as they were.
    if (head == nullptr || load_u32le(head) != kMp2kIdentRunning || load_u32le(head + 16) == 0 ||
        load_u32le(head + 20) == 0) {
        ++stale_ticks_;
        return;
    }
    const uint32_t pcm_rate = load_u32le(head + 20);
    reverb_ = head[5] & 127u;
    const uint32_t mv = (head[7] & 15u) + 1;
    const uint32_t channels = clamp_u32(head[6], 1, kVoices);
    reverb_period_ = clamp_u32(head[11], 1, 16);
    hold_ratio_ = 65536.0 / pcm_rate;
    sound_info_seen_ = true;

    // Channels past the driver's count, or whose record is unreadable, are cut without a fade.
    for (uint32_t i = 0; i < kVoices; ++i) {
        Mp2kShadowVoice& v = voices_[i];
        const uint32_t record = info + kSoundInfoHead + kRecordStride * i;
        if (i >= channels || guest_view_bytes(views, record, kRecordReadable) == nullptr) {
            v.active = false;
            continue;
        }
        read_channel(views, v, record, mv, pcm_rate);
    }
}

void Mp2kShadowMixer::read_channel(const GuestMemoryViews& views, Mp2kShadowVoice& v,
                                   uint32_t record, uint32_t mv, uint32_t pcm_rate) {
    const uint8_t* c = guest_view_bytes(views, record, kRecordReadable);
    const uint8_t status = c[0];
    const uint8_t type = c[1];
    if ((status & 0xC7u) == 0) {
        release(v);
        return;
    }
    if (type & 7u) {  // one of the driver's tone-generator channels
        v.active = false;
        return;
    }
    if (type & 0x10u) {  // reversed wave
        v.active = false;
        ++unsupported_waves_;
        return;
    }
    // The initializer is positional, so its order must follow Mp2kEnvelopeFields.
    const Mp2kEnvelopeFields fields{status, c[4], c[5], c[6], c[7], c[9], c[12], c[13]};
    const Mp2kEnvelopeLevels lv = mp2k_envelope_levels(fields);
    // A failed start leaves the voice's old wave in place, and release fades that out.
    if (lv.starts && !mp2k_start_voice(v, views, load_u32le(c + 36), load_u32le(c + 24),
                                       (type & 0x20u) != 0, start_variant_)) {
        ++unsupported_waves_;
        release(v);
        return;
    }
    if (lv.releases) {
        release(v);
        return;
    }
    const uint32_t right = c[2];
    const uint32_t left = c[3];
    v.gain_start = Mp2kGains{side_gain(lv.g, mv, right), side_gain(lv.g, mv, left)};
    v.gain_end = Mp2kGains{side_gain(lv.f, mv, right), side_gain(lv.f, mv, left)};
    // Type bit 3 plays the wave at the driver's own rate instead of the channel's. A rate of 13379
    // gives a step of about 0.204 wave samples per output sample.
    const uint32_t rate = (type & 0x08u) ? pcm_rate : load_u32le(c + 32);
    v.step = rate * (1.0 / 65536.0);
    // Takes back a fade still under way; smoothed is kept, so the gain moves on from where it
    // stands.
    v.releasing = false;
    v.active = true;
}

void Mp2kShadowMixer::mix_sample(const GuestMemoryViews& views, int8_t fifo_a, int8_t fifo_b,
                                 float* shadow_a, float* shadow_b, const char** message) {
    const float frac = std::min(1.0f, static_cast<float>(tick_samples_) / samples_per_tick_);
    if (tick_samples_ != 0xFFFFFFFFu) ++tick_samples_;

    float rv = 0.0f;
    if (reverb_ > 0) {
        // A period of 16 gives back = 0: that slot is the next to be overwritten and so holds the
        // oldest sample, 16 frames old. Adding kHistory first keeps the unsigned subtraction from
        // going below zero.
        const uint64_t back = (uint64_t{reverb_period_} * kFrameSamples) % kHistory;
        const uint64_t j = (history_pos_ + kHistory - back) % kHistory;
        const StereoSample& h0 = history_[j];
        const StereoSample& h1 = history_[(j + 1) % kHistory];
        // The mean of the four values times reverb_ / 128, the same for both sides: four values of
        // 0.5 with reverb_ = 64 give 0.25.
        rv = (h0.right + h0.left + h1.right + h1.left) * static_cast<float>(reverb_) / 512.0f;
    }
    float out_r = rv;
    float out_l = rv;
    float canon_r = rv;
    float canon_l = rv;
    const float level = check_.level();

    for (Mp2kShadowVoice& v : voices_) {
        if (!v.active) continue;
        const float s = mp2k_next_sample(v, views);
        // Carrying the remainder over keeps the average rate right. With a ratio of 4.9 the
        // countdown goes from 0 to -1, takes a sample and stands at 3.9; the next is taken four
        // samples later and the one after that five.
        v.hold_countdown -= 1.0;
        if (v.hold_countdown <= 0.0) {
            v.hold_countdown += hold_ratio_;
            v.held = s;
        }
        const float target_r = v.gain_start.right + (v.gain_end.right - v.gain_start.right) * frac;
        const float target_l = v.gain_start.left + (v.gain_end.left - v.gain_start.left) * frac;
        v.smoothed.right += (target_r - v.smoothed.right) * kSmoothing;
        v.smoothed.left += (target_l - v.smoothed.left) * kSmoothing;
        out_r += s * v.smoothed.right * level;
        out_l += s * v.smoothed.left * level;
        // A releasing voice leaves the canon mix at once and only fades in the shadow mix; it is
        // dropped when both sides are below 1 / 65536.
        if (!v.releasing) {
            canon_r += v.gain_start.right * v.held * level;
            canon_l += v.gain_start.left * v.held * level;
        } else if (v.smoothed.right < kSilentGain && v.smoothed.left < kSilentGain) {
            v.active = false;
            v.releasing = false;
            v.smoothed = Mp2kGains{};
        }
    }

    canon_r = std::clamp(canon_r, kCanonMin, kCanonMax);
    canon_l = std::clamp(canon_l, kCanonMin, kCanonMax);
    // The history takes the clamped canon mix, reverb included, so echoes feed later echoes.
    history_[history_pos_] = StereoSample{canon_r, canon_l};
    history_pos_ = (history_pos_ + 1) % kHistory;

    const int verdict = check_.judge(fifo_a / 128.0f, fifo_b / 128.0f, canon_r, canon_l);
    if (verdict == Mp2kShadowCheck::kGood) {
        variant_streak_ = 0;
    } else if (verdict == Mp2kShadowCheck::kBad && !check_.locked() && check_.weak()) {
        // Two such verdicts without a good one between them switch where starting waves begin, at
        // 0 or at the channel's count. Voices already playing keep their position.
        if (++variant_streak_ >= 2) {
            start_variant_ = !start_variant_;
            variant_streak_ = 0;
        }
    }

    // Copied before the check's text is cleared; the caller's pointer is into message_, which the
    // next call overwrites.
    if (check_.message()[0] != '\0') {
        std::snprintf(message_, sizeof message_, "%s", check_.message());
        check_.clear_message();
    } else {
        message_[0] = '\0';
    }
    *message = message_;
    *shadow_a = out_r * 0.25f;
    *shadow_b = out_l * 0.25f;
}

}  // namespace gba
