// Runs one of our cartridges on the real machine (gba::GbaBus and the
// execution core) twice, interpreted and through its translated code (linked
// into this program), and compares them: the state at every frame boundary
// (registers, status word, work RAM digests) and the mailbox verdict.
//
//   translated_cartridge_runner <image> <max frames>
//
// Exit status 0 when both runs pass and agree frame by frame.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/image/binary_file.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/session/guest_step.h"

namespace {

constexpr uint32_t kMailbox = 0x0203FF00u;
constexpr uint32_t kMagic = 0x4D54534Fu;

struct FrameState {
    uint32_t r[16];
    uint32_t cpsr;
    uint64_t cycles;
    uint32_t ewram_crc;
    uint32_t iwram_crc;
};

uint32_t fnv(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

struct Verdict {
    uint32_t status = 0, failing_case = 0, expected = 0, got = 0, cases = 0;
    bool valid = false;
};

Verdict read_mailbox(const gba::GbaBus& bus) {
    const uint8_t* m = bus.ewram + (kMailbox & 0x3FFFF);
    uint32_t w[6];
    std::memcpy(w, m, sizeof w);
    Verdict v;
    v.valid = w[0] == kMagic;
    v.status = w[1];
    v.failing_case = w[2];
    v.expected = w[3];
    v.got = w[4];
    v.cases = w[5];
    return v;
}

[[noreturn]] void no_handler(const char* what) {
    std::fprintf(stderr, "translated_cartridge_runner: %s at 0x%08X\n", what, g_cpu.R[15]);
    std::exit(3);
}

struct Run {
    std::vector<FrameState> frames;
    Verdict verdict;
};

Run run(const std::vector<uint8_t>& rom, bool translated, uint32_t max_frames) {
    auto bus = std::make_unique<gba::GbaBus>();
    auto ppu = std::make_unique<gba::GbaPpu>();
    bus->io.ppu = ppu.get();
    bus->io.bus = bus.get();
    bus->load_rom(rom.data(), rom.size());
    runtime_set_active_bus(bus.get());
    runtime_set_active_ppu(ppu.get());
    RuntimeClockState zero{};
    runtime_clock_restore_and_reset(&zero);
    std::memset(&g_runtime_call_return_stack, 0, sizeof g_runtime_call_return_stack);
    runtime_set_present_hook({});
    g_runtime_dispatch_miss_handler = [](uint32_t) { no_handler("dispatch miss"); };
    gbaostrel::guest_direct_boot();
    g_runtime_last_yield_vblank = g_runtime_vblank_count;

    Run out;
    for (uint32_t frame = 0; frame < max_frames; ++frame) {
        if (translated) {
            // A slice also ends at a branch to itself; a frame ends at VBlank.
            const uint64_t vblanks = g_runtime_vblank_count;
            do {
                runtime_dispatch(g_cpu.R[15] | ((g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u));
            } while (g_runtime_vblank_count == vblanks);
        } else if (!gbaostrel::interpret_guest(*bus, 1u << 24)) {
            break;
        }
        FrameState f{};
        std::memcpy(f.r, g_cpu.R, sizeof f.r);
        f.cpsr = g_cpu.cpsr;
        f.cycles = g_runtime_cycles;
        f.ewram_crc = fnv(bus->ewram, sizeof bus->ewram);
        f.iwram_crc = fnv(bus->iwram, sizeof bus->iwram);
        out.frames.push_back(f);
        out.verdict = read_mailbox(*bus);
        if (out.verdict.valid && out.verdict.status != 0) break;
    }
    runtime_set_active_bus(nullptr);
    runtime_set_active_ppu(nullptr);
    return out;
}

void print_verdict(const char* mode, const Verdict& v) {
    std::printf("%s: %s, status %u, cases %u, failing case %u (expected 0x%08X, got 0x%08X)\n",
                mode, v.valid ? "mailbox" : "no mailbox", v.status, v.cases, v.failing_case,
                v.expected, v.got);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: translated_cartridge_runner <image> <max frames>\n");
        return 2;
    }
    std::string error;
    const std::vector<uint8_t> rom = read_binary_file(argv[1], &error);
    if (!error.empty() || rom.empty()) {
        std::fprintf(stderr, "translated_cartridge_runner: %s\n", error.c_str());
        return 2;
    }
    const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const Run interpreted = run(rom, false, frames);
    const Run translated = run(rom, true, frames);
    print_verdict("interpreted", interpreted.verdict);
    print_verdict("translated", translated.verdict);

    int status = 0;
    const size_t n = std::min(interpreted.frames.size(), translated.frames.size());
    for (size_t i = 0; i < n; ++i) {
        const FrameState& a = interpreted.frames[i];
        const FrameState& b = translated.frames[i];
        if (std::memcmp(&a, &b, sizeof a) == 0) continue;
        std::printf("frame %zu differs:\n", i);
        for (int r = 0; r < 16; ++r) {
            if (a.r[r] != b.r[r]) std::printf("  r%d interpreted 0x%08X translated 0x%08X\n", r, a.r[r], b.r[r]);
        }
        if (a.cpsr != b.cpsr) std::printf("  cpsr interpreted 0x%08X translated 0x%08X\n", a.cpsr, b.cpsr);
        if (a.cycles != b.cycles)
            std::printf("  cycles interpreted %llu translated %llu\n",
                        static_cast<unsigned long long>(a.cycles), static_cast<unsigned long long>(b.cycles));
        if (a.ewram_crc != b.ewram_crc) std::printf("  EWRAM contents differ\n");
        if (a.iwram_crc != b.iwram_crc) std::printf("  IWRAM contents differ\n");
        status = 1;
        break;
    }
    if (interpreted.frames.size() != translated.frames.size()) {
        std::printf("frames: interpreted %zu, translated %zu\n", interpreted.frames.size(),
                    translated.frames.size());
        status = 1;
    }
    const Verdict& vi = interpreted.verdict;
    const Verdict& vt = translated.verdict;
    if (!vt.valid || vt.status != 1) status = 1;
    if (vi.valid != vt.valid || vi.status != vt.status || vi.failing_case != vt.failing_case ||
        vi.cases != vt.cases)
        status = 1;
    std::printf("%s\n", status == 0 ? "agree" : "DISAGREE");
    return status;
}
