// Two per-frame diagnostics switched on by the environment: the memory-write
// trace (GBAOSTREL_WRAM_TRACE: one JSON line per byte of a guest address
// window that changed since the previous frame) and the frame-phase ring
// (GBAOSTREL_FRAME_PHASE: the wall-time split of each frame's host work,
// dumped as CSV at shutdown).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
}

namespace gbaostrel {

struct WramTraceRegion {
    uint32_t base = 0;
    const uint8_t* live = nullptr;
    uint32_t size = 0;
    std::vector<uint8_t> shadow;
};

struct WramTrace {
    std::FILE* out = nullptr;  // null: the trace is off
    std::vector<WramTraceRegion> regions;
    bool primed = false;
    uint32_t lo = 0;
    uint32_t hi = 0xFFFFFFFF;
    uint64_t passes = 0;
    uint64_t last_frame = UINT64_MAX;

    WramTrace() = default;
    WramTrace(const WramTrace&) = delete;
    WramTrace& operator=(const WramTrace&) = delete;
    ~WramTrace();
};

// Opens the trace when GBAOSTREL_WRAM_TRACE is set and adds the areas the
// window [GBAOSTREL_WRAM_TRACE_LO, GBAOSTREL_WRAM_TRACE_HI] meets.
void wram_trace_setup(WramTrace& trace, gba::GbaBus& bus);
// The same with the path and window given.
void wram_trace_open(WramTrace& trace, gba::GbaBus& bus, const std::string& path, uint32_t lo,
                     uint32_t hi);
// Writes the changed bytes in the window (none on the first pass) and
// brings the shadows up to date.
void wram_trace_diff(WramTrace& trace);
// wram_trace_diff once per frame counter value.
inline void wram_trace_frame(WramTrace& trace, uint64_t frame) {
    if (!trace.out || frame == trace.last_frame) return;
    trace.last_frame = frame;
    wram_trace_diff(trace);
}

struct FramePhaseRecord {
    uint64_t frame = 0;
    uint32_t guest_us = 0, render_us = 0, present_us = 0, audio_us = 0, pump_us = 0, pacer_us = 0,
             compile_us = 0;
};

struct FramePhaseRing {
    static constexpr uint64_t kCapacity = 16384;
    std::array<FramePhaseRecord, kCapacity> records{};
    uint64_t count = 0;
    uint64_t previous_end_ns = 0;
    uint64_t previous_compile_ns = 0;
    std::string path;
};

// A ring when GBAOSTREL_FRAME_PHASE is set and not empty, else null.
std::unique_ptr<FramePhaseRing> frame_phase_setup();
// One frame's record from its six steady-clock stamps (nanoseconds): end of
// guest execution, after render, present, audio, pump and pacing.
void record_frame_phase(FramePhaseRing& ring, uint64_t frame, const uint64_t stamps[6]);
// The newest min(count, 16,384) records, oldest first, into the ring's path.
void dump_frame_phase(const FramePhaseRing& ring);
// Nanoseconds on the steady clock.
uint64_t frame_phase_now_ns();

}  // namespace gbaostrel
