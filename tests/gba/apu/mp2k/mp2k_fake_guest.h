#pragma once
// A fake console memory for the sound-driver tests: IWRAM, EWRAM and a small
// cartridge as plain arrays, with writers by guest address, the raw views the
// mixer reads and a bus over the same bytes for the dump. Builders lay out a
// SoundInfo record, channel records and wave headers as the driver keeps them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "gba/apu/mp2k/mp2k_driver_match.h"
#include "gba/apu/mp2k/mp2k_guest_views.h"

namespace mp2k_test {

inline constexpr uint32_t kSoundInfo = 0x03001000u;
inline constexpr uint32_t kIdle = 0x68736D53u;
inline constexpr uint32_t kRunning = 0x68736D54u;

struct FakeGuest {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000);
    std::vector<uint8_t> ewram = std::vector<uint8_t>(0x40000);
    std::vector<uint8_t> iwram = std::vector<uint8_t>(0x8000);

    gba::GuestMemoryViews views() const {
        return {rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
    }
    uint8_t* at(uint32_t address, size_t n) {
        return const_cast<uint8_t*>(gba::guest_view_bytes(views(), address, n));
    }
    void put8(uint32_t a, uint8_t v) { *at(a, 1) = v; }
    void put16(uint32_t a, uint16_t v) { std::memcpy(at(a, 2), &v, 2); }
    void put32(uint32_t a, uint32_t v) { std::memcpy(at(a, 4), &v, 4); }

    // SoundInfo behind 0x03007FF0 with its head fields.
    void sound_info(uint32_t ident = kRunning, uint8_t max_chans = 12, uint8_t master_vol = 15,
                    uint8_t reverb = 0, uint8_t period = 7, uint32_t spv = 224,
                    uint32_t rate = 13379) {
        put32(0x03007FF0u, kSoundInfo);
        put32(kSoundInfo, ident);
        put8(kSoundInfo + 5, reverb);
        put8(kSoundInfo + 6, max_chans);
        put8(kSoundInfo + 7, master_vol);
        put8(kSoundInfo + 11, period);
        put32(kSoundInfo + 16, spv);
        put32(kSoundInfo + 20, rate);
    }
    static uint32_t channel(int i) { return kSoundInfo + 80 + 64 * static_cast<uint32_t>(i); }

    struct Channel {
        uint8_t status = 0, type = 0, right = 255, left = 255;
        uint8_t attack = 255, decay = 0, sustain = 255, release = 0;
        uint8_t env = 0, echo_volume = 0, echo_length = 0;
        uint32_t count = 0, freq = 65536, wave = 0;
    };
    void set_channel(int i, const Channel& c) {
        const uint32_t r = channel(i);
        put8(r + 0, c.status);
        put8(r + 1, c.type);
        put8(r + 2, c.right);
        put8(r + 3, c.left);
        put8(r + 4, c.attack);
        put8(r + 5, c.decay);
        put8(r + 6, c.sustain);
        put8(r + 7, c.release);
        put8(r + 9, c.env);
        put8(r + 12, c.echo_volume);
        put8(r + 13, c.echo_length);
        put32(r + 24, c.count);
        put32(r + 32, c.freq);
        put32(r + 36, c.wave);
    }
    // A wave header at w followed by the bytes.
    void wave(uint32_t w, const std::vector<int8_t>& samples, bool looped = false,
              uint32_t loop_start = 0, uint32_t size = 0) {
        put16(w + 2, looped ? 0x4000 : 0);
        put32(w + 8, loop_start);
        put32(w + 12, size ? size : static_cast<uint32_t>(samples.size()));
        for (size_t k = 0; k < samples.size(); ++k)
            put8(w + 16 + static_cast<uint32_t>(k), static_cast<uint8_t>(samples[k]));
    }
};

// The machine's reads over a fake guest; everything else reads 0.
class FakeBus : public armv4t::Bus {
public:
    explicit FakeBus(FakeGuest& g) : g_(g) {}
    uint8_t read8(uint32_t a) override { return get(a, 1); }
    uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(get(a, 2)); }
    uint32_t read32(uint32_t a) override { return get(a, 4); }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}

private:
    uint32_t get(uint32_t a, size_t n) {
        const uint8_t* p = gba::guest_view_bytes(g_.views(), a, n);
        uint32_t v = 0;
        if (p) std::memcpy(&v, p, n);
        return v;
    }
    FakeGuest& g_;
};

}  // namespace mp2k_test
