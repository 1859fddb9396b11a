// Cost of the sound unit per video frame with all four channels and FIFO A
// playing, at the slowest and the fastest output rate. The clock is advanced
// in small steps, as the device scheduler does between instructions.

#include <chrono>
#include <cstdio>

#include "gba/apu/gba_apu.h"

namespace {

constexpr uint32_t kCyclesPerFrame = 280'896;
constexpr int kFrames = 300;

double microseconds_per_frame(uint16_t soundbias) {
    gba::GbaApu apu;
    apu.write8(0x84, 0x80);
    apu.write8(0x80, 0x77);
    apu.write8(0x81, 0xFF);
    apu.write8(0x82, 0x06);
    apu.write8(0x83, 0x03);
    apu.write16(0x88, soundbias);
    apu.write8(0x63, 0xF3);
    apu.write8(0x65, 0x85);
    apu.write8(0x69, 0xA1);
    apu.write8(0x6D, 0x86);
    apu.write8(0x70, 0xA0);
    apu.write8(0x73, 0x20);
    apu.write8(0x75, 0x87);
    apu.write8(0x79, 0xF2);
    apu.write8(0x7C, 0x21);
    apu.write8(0x7D, 0x80);

    std::vector<int16_t> sink(4096);
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
        for (uint32_t c = 0; c < kCyclesPerFrame; c += 64) {
            apu.advance(64);
            if ((c & 1023) == 0) {
                if (apu.fifo_wants_dma(0)) {
                    for (uint32_t w = 0; w < 4; ++w) apu.write32(0xA0, 0x40C0'20E0u + w);
                }
                apu.on_timer_overflow(0);
            }
        }
        uint32_t rate = 0;
        while (apu.drain_output(sink.data(), sink.size(), &rate) != 0) {
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(elapsed).count() / kFrames;
}

}  // namespace

int main() {
    std::printf("bench: apu_frame_32768hz: %.1f us\n", microseconds_per_frame(0x0200));
    std::printf("bench: apu_frame_262144hz: %.1f us\n", microseconds_per_frame(0xC200));
    return 0;
}
