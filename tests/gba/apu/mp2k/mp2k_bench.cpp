// Cost of the shadow mixer's per-sample step with twelve active voices (six
// plain, six compressed waves, reverb on), driver ticks once a frame.

#include <chrono>
#include <cstdio>
#include <vector>

#include "gba/apu/mp2k/mp2k_shadow_mixer.h"
#include "mp2k_fake_guest.h"

int main() {
    using mp2k_test::FakeGuest;
    FakeGuest g;
    g.sound_info(mp2k_test::kRunning, 12, 15, /*reverb=*/40);
    constexpr uint32_t kPlain = 0x08000100u;
    constexpr uint32_t kPacked = 0x08004000u;
    std::vector<int8_t> saw(4096);
    // The cast wraps modulo 256, which turns the steady climb of 7 per sample into a sawtooth over
    // the whole signed byte range.
    for (size_t k = 0; k < saw.size(); ++k) saw[k] = static_cast<int8_t>(k * 7);
    g.wave(kPlain, saw, true, 0);
    // A packed block holds 64 samples in 33 bytes, so 4096 samples take 64 x 33 = 2112 bytes, plus
    // one spare. The header size is passed explicitly because it counts samples, not the bytes
    // stored.
    g.wave(kPacked, std::vector<int8_t>(4096 * 33 / 64 + 1, 0x35), true, 0, 4096);
    for (int i = 0; i < 12; ++i) {
        FakeGuest::Channel ch;
        ch.status = 0x80;
        ch.type = i % 2 ? 0x20 : 0x00;
        ch.wave = i % 2 ? kPacked : kPlain;
        // At 65,536 per unit step, these frequencies advance the waves by about 0.61 to 1.11
        // samples per output sample, so reads fall between wave samples.
        ch.freq = 40000u + 3000u * static_cast<uint32_t>(i);
        g.set_channel(i, ch);
    }
    gba::Mp2kShadowMixer mixer;
    const Mp2kDriverMatch m{0x100, 0x03000400u};
    mixer.set_watch({&m, 1});

    constexpr int kFrames = 600;
    constexpr int kSamplesPerFrame = 1097;
    uint64_t clock = 0;
    float sum = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
        mixer.driver_tick(g.views(), clock, 0x03000400u);
        // Clears the start bit after the tick has seen it; otherwise each following frame would
        // start all twelve voices afresh.
        for (int i = 0; i < 12; ++i) g.put8(FakeGuest::channel(i), 0x03);
        for (int n = 0; n < kSamplesPerFrame; ++n, ++clock) {
            float a, b;
            const char* msg;
            mixer.mix_sample(g.views(), 20, -20, &a, &b, &msg);
            sum += a - b;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bench: mp2k_shadow_mix: %.0f samples/s\n", kFrames * kSamplesPerFrame / seconds);
    return sum == 12345.0f ? 1 : 0;  // keeps the mix from being optimised away
}
