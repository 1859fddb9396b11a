/*
 * Turns guest memory changes and host frame timing into two logs. Opening the trace builds one
 * region for each memory area its address window meets; each later diff compares the live bytes
 * with that region's shadow copy and returns at once while no file is open. The timing half turns
 * each frame's stamps into durations in a fixed ring, which the dump writes as CSV. The ring
 * carries the last end stamp and compile counter into the next record, so frames must be recorded
 * in order.
 */
#include "runtime/session/frame_traces.h"

#include <chrono>
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/session/environment.h"

namespace gbaostrel {

namespace {

// Base 0 accepts decimal, 0x hex or octal with a leading 0; text that does not start with a number
// gives the fallback.
uint32_t parse_bound(const char* text, uint32_t fallback) {
    if (!text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    return end != text ? static_cast<uint32_t>(value) : fallback;
}

// Whole microseconds, rounded down (1999 ns gives 1). Stamps out of order give 0 instead of a huge
// unsigned difference.
uint32_t micros(uint64_t later, uint64_t earlier) {
    return later > earlier ? static_cast<uint32_t>((later - earlier) / 1000) : 0;
}

}  // namespace

WramTrace::~WramTrace() {
    if (out) std::fclose(out);
}

void wram_trace_open(WramTrace& trace, gba::GbaBus& bus, const std::string& path, uint32_t lo,
                     uint32_t hi) {
    trace.out = std::fopen(path.c_str(), "w");
    if (!trace.out) return;
    trace.lo = lo;
    trace.hi = hi;
    const struct {
        uint32_t base;
        const uint8_t* live;
        uint32_t size;
    } areas[] = {
        {0x02000000u, bus.ewram, sizeof bus.ewram},
        {0x03000000u, bus.iwram, sizeof bus.iwram},
        {0x04000000u, bus.io.regs, sizeof bus.io.regs},
        {0x05000000u, bus.palette, sizeof bus.palette},
        {0x06000000u, bus.vram, sizeof bus.vram},
        {0x07000000u, bus.oam, sizeof bus.oam},
    };
    for (const auto& area : areas) {
        // Both window ends are inclusive: hi = 0x03FFFFFF leaves out the area at 0x04000000, hi =
        // 0x04000000 takes it in.
        if (hi < area.base ||
            static_cast<uint64_t>(lo) >= static_cast<uint64_t>(area.base) + area.size)
            continue;
        WramTraceRegion region;
        region.base = area.base;
        // Points into the bus, so the bus must outlive every diff of this trace.
        region.live = area.live;
        region.size = area.size;
        region.shadow.assign(area.size, 0);
        trace.regions.push_back(std::move(region));
    }
}

void wram_trace_setup(WramTrace& trace, gba::GbaBus& bus) {
    const char* path = env_text("GBAOSTREL_WRAM_TRACE");
    if (!path) return;
    wram_trace_open(trace, bus, *path ? path : "gbaostrel_trace.jsonl",
                    parse_bound(env_text("GBAOSTREL_WRAM_TRACE_LO"), 0),
                    parse_bound(env_text("GBAOSTREL_WRAM_TRACE_HI"), 0xFFFFFFFFu));
}

void wram_trace_diff(WramTrace& trace) {
    if (!trace.out) return;
    for (WramTraceRegion& region : trace.regions) {
        uint8_t* shadow = region.shadow.data();
        for (uint32_t i = 0; i < region.size; ++i) {
            const uint8_t live = region.live[i];
            if (live == shadow[i]) continue;
            const uint64_t address = static_cast<uint64_t>(region.base) + i;
            // Shadows start as zeros; without the primed test the first pass would report every
            // nonzero byte as a change.
            if (trace.primed && address >= trace.lo && address <= trace.hi)
                std::fprintf(
                    trace.out,
                    "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                    static_cast<unsigned long long>(trace.passes), static_cast<uint32_t>(address),
                    shadow[i], live);
            shadow[i] = live;
        }
    }
    trace.primed = true;
    ++trace.passes;
    std::fflush(trace.out);
}

std::unique_ptr<FramePhaseRing> frame_phase_setup() {
    const char* path = env_text("GBAOSTREL_FRAME_PHASE");
    if (!path || !*path) return nullptr;
    auto ring = std::make_unique<FramePhaseRing>();
    ring->path = path;
    // Sets the baseline, so compile time spent before this point is not charged to the first
    // frame.
    ring->previous_compile_ns = self_heal_game_thread_compile_ns();
    return ring;
}

void record_frame_phase(FramePhaseRing& ring, uint64_t frame, const uint64_t stamps[6]) {
    // The capacity is a power of two, so the mask is a modulo: record 16384 overwrites slot 0.
    FramePhaseRecord& r = ring.records[ring.count & (FramePhaseRing::kCapacity - 1)];
    r.frame = frame;
    // Guest time runs from the end of the previous frame's pacing to the first stamp; the first
    // record has no such start and gets 0.
    r.guest_us = ring.previous_end_ns != 0 ? micros(stamps[0], ring.previous_end_ns) : 0;
    r.render_us = micros(stamps[1], stamps[0]);
    r.present_us = micros(stamps[2], stamps[1]);
    r.audio_us = micros(stamps[3], stamps[2]);
    r.pump_us = micros(stamps[4], stamps[3]);
    r.pacer_us = micros(stamps[5], stamps[4]);
    const uint64_t compile = self_heal_game_thread_compile_ns();
    r.compile_us = micros(compile, ring.previous_compile_ns);
    ring.previous_compile_ns = compile;
    ring.previous_end_ns = stamps[5];
    ++ring.count;
}

void dump_frame_phase(const FramePhaseRing& ring) {
    if (ring.count == 0) return;
    std::FILE* out = std::fopen(ring.path.c_str(), "w");
    if (!out) return;
    std::fputs("frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n", out);
    const uint64_t kept =
        ring.count < FramePhaseRing::kCapacity ? ring.count : FramePhaseRing::kCapacity;
    // After 20000 records the loop starts at 3616, the oldest one not yet overwritten.
    for (uint64_t i = ring.count - kept; i < ring.count; ++i) {
        const FramePhaseRecord& r = ring.records[i & (FramePhaseRing::kCapacity - 1)];
        std::fprintf(out, "%llu,%u,%u,%u,%u,%u,%u,%u\n", static_cast<unsigned long long>(r.frame),
                     r.guest_us, r.render_us, r.present_us, r.audio_us, r.pump_us, r.pacer_us,
                     r.compile_us);
    }
    std::fclose(out);
    std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n",
                 static_cast<unsigned long long>(kept), ring.path.c_str());
    std::fflush(stderr);
}

uint64_t frame_phase_now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace gbaostrel
