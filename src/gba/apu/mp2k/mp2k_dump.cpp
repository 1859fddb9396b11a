// SoundInfo dump. Record offsets read here (all little-endian):
//   SoundInfo: ident +0, reverb +5 (low 7 bits), maximum channels +6, master
//   volume +7 (low 4 bits), samples per frame +16, PCM rate +20, twelve
//   channel records of 64 bytes from +80.
//   Channel: status +0 (sounds when any of 0xC7), type +1, right +2, left +3,
//   envelope volume +9, count +24, frequency +32, wave address +36.
//   Wave header: flags +2 (bit 14 or 15 = looped), loop start +8, size +12.

#include "gba/apu/mp2k/mp2k_dump.h"

#include <cstdio>

#include "gba/apu/mp2k/mp2k_guest_views.h"
#include "gba/apu/mp2k/mp2k_scan.h"

namespace gba {

namespace {

constexpr uint32_t kChannels = 12;
constexpr uint32_t kChannelBase = 80;
constexpr uint32_t kChannelStride = 64;

// Each piece is formatted into a fixed buffer before it is appended. A channel
// piece with every number at its widest is about 260 characters, so the buffer
// leaves room for that.
template <typename... Args>
void append(std::string& text, const char* format, Args... args) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) text.append(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

bool wave_region_ok(uint32_t w) {
    const uint32_t region = w >> 24;
    return region == 2 || region == 3 || (region >= 8 && region <= 13);
}

bool end_in_memory(uint64_t end) {
    return (end >= 0x02000000u && end <= 0x03FFFFFFu) || (end >= 0x08000000u && end <= 0x0DFFFFFFu);
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

void dump_mp2k_sound_info(armv4t::Bus& bus, std::string& text) {
    const uint32_t p = bus.read32(kMp2kSoundInfoSlot);
    if (!in_work_ram(p)) {
        append(text,
               "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\","
               "\"sound_info\":%u}",
               p, p);
        return;
    }
    const uint32_t ident = bus.read32(p);
    const uint32_t reverb = bus.read8(p + 5) & 127u;
    uint32_t max_chans = bus.read8(p + 6);
    max_chans = max_chans < 1 ? 1 : (max_chans > kChannels ? kChannels : max_chans);
    const uint32_t master_vol = bus.read8(p + 7) & 15u;
    const uint32_t spv = bus.read32(p + 16);
    const uint32_t pcm_freq = bus.read32(p + 20);
    append(text,
           "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,"
           "\"reverb\":%u,\"max_chans\":%u,\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
           p, ident, flag(ident == kMp2kIdentRunning), master_vol, reverb, max_chans, pcm_freq,
           spv);

    bool any_corrupt = false;
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        const uint32_t c = p + kChannelBase + ch * kChannelStride;
        const uint32_t status = bus.read8(c);
        const uint32_t type = bus.read8(c + 1);
        const uint32_t vol_r = bus.read8(c + 2);
        const uint32_t vol_l = bus.read8(c + 3);
        const uint32_t env = bus.read8(c + 9);
        const uint32_t count = bus.read32(c + 24);
        const uint32_t freq = bus.read32(c + 32);
        const uint32_t w = bus.read32(c + 36);

        const bool region_ok = wave_region_ok(w);
        uint32_t size = 0;
        uint32_t loop_start = 0;
        bool looped = false;
        bool hdr_ok = false;
        if (region_ok) {
            const uint32_t flags = bus.read16(w + 2);
            loop_start = bus.read32(w + 8);
            size = bus.read32(w + 12);
            looped = (flags & 0xC000u) != 0;
            hdr_ok = size >= 1 && size <= 16777216u && size >= loop_start;
        }
        const bool active = (status & 0xC7u) != 0;
        bool corrupt = false;
        if (active && (type & 7u) == 0) {
            corrupt = !region_ok || !hdr_ok || !end_in_memory(uint64_t{w} + count);
        }
        any_corrupt = any_corrupt || corrupt;
        append(text,
               "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,"
               "\"env\":%u,\"count\":%u,\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,"
               "\"wav_hdr_ok\":%s,\"wav_size\":%u,\"wav_loop\":%u,\"loop\":%s,\"corrupt\":%s}",
               ch == 0 ? "" : ",", static_cast<int>(ch), flag(active), status, type, vol_r, vol_l,
               env, count, freq, w, flag(region_ok), flag(hdr_ok), size, loop_start, flag(looped),
               flag(corrupt));
    }
    append(text, "],\"any_corrupt\":%s}", flag(any_corrupt));
}

}  // namespace gba
