#pragma once
// Small helpers shared by the sound unit tests.

#include <string>
#include <vector>

#include "gba/apu/gba_apu.h"

namespace apu_test {

// Register offsets used by the tests, named as the hardware names them.
enum : uint32_t {
    kSound1CntL = 0x60,
    kSound1CntH = 0x62,
    kSound1CntX = 0x64,
    kSound2CntL = 0x68,
    kSound2CntH = 0x6C,
    kSound3CntL = 0x70,
    kSound3CntH = 0x72,
    kSound3CntX = 0x74,
    kSound4CntL = 0x78,
    kSound4CntH = 0x7C,
    kSoundCntL = 0x80,
    kSoundCntH = 0x82,
    kSoundCntX = 0x84,
    kSoundBias = 0x88,
    kWaveRam = 0x90,
    kFifoA = 0xA0,
    kFifoB = 0xA4,
};

// Master on, PSG at full volume (both sides 7, 100 %).
inline void power_on(gba::GbaApu& apu) {
    apu.write8(kSoundCntX, 0x80);
    apu.write8(kSoundCntL, 0x77);
    apu.write8(kSoundCntH, 0x02);
}

// One direct step of the tone channels; the capture holds their outputs.
inline gba::ApuSampleCapture step(gba::GbaApu& apu, bool fifos = false) {
    gba::ApuSampleCapture c{};
    c.mixed = apu.mix_psg(0, fifos, &c);
    return c;
}

inline void step_n(gba::GbaApu& apu, int n) {
    for (int i = 0; i < n; ++i) step(apu);
}

// Channel 3 playing a constant level: every wave RAM byte holds `byte` in
// the bank that plays (bank 0), frequency 0, 100 % volume.
inline void constant_wave(gba::GbaApu& apu, uint8_t byte) {
    apu.write8(kSound3CntL, 0xC0);  // select bank 1 so the writes land in bank 0
    for (uint32_t i = 0; i < 16; ++i) apu.write8(kWaveRam + i, byte);
    apu.write8(kSound3CntL, 0x80);  // play bank 0, DAC on
    apu.write8(kSound3CntH + 1, 0x20);
    apu.write8(kSound3CntX, 0x00);
    apu.write8(kSound3CntX + 1, 0x80);
}

inline std::vector<int16_t> drain_all(gba::GbaApu& apu) {
    std::vector<int16_t> out(gba::kApuOutputRingSize);
    out.resize(apu.drain_samples(out.data(), out.size()));
    return out;
}

inline std::vector<uint8_t> saved(const gba::GbaApu& apu) {
    SnapshotWriter w;
    apu.save_state(w);
    return w;
}

}  // namespace apu_test
