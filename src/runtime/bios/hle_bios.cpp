// The BIOS backend switch, the call table of the high-level BIOS and the
// start state of a direct boot.
#include "runtime/bios/hle_bios.h"

#include <cstdio>
#include <initializer_list>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/bios/hle_calls.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"

namespace gbaostrel::hle {

namespace {

int g_backend = RUNTIME_BIOS_BACKEND_LLE;
uint64_t g_rejections[static_cast<uint32_t>(Rejection::kCount)] = {};

// The word the console's own BIOS sums its image to.
constexpr uint32_t kBiosChecksum = 0xBAAE187Fu;
constexpr uint32_t kFlatCost = 45;

// Where the retail BIOS leaves the picture unit when it jumps to the
// cartridge: line 126, dot 212. The public timing cartridges place it there:
// the start-up ones by their first VCOUNT read, the VBlank flag and the timer
// count between them (to a few dots), the DMA pause ones to the cycle within
// the line. Our BIOS image's reset path ends at the same cycle.
constexpr uint32_t kHandOverLine = 126;
constexpr uint32_t kHandOverDot = 212;

uint32_t bios_checksum() {
    g_cpu.R[0] = kBiosChecksum;
    g_cpu.R[1] = 1;
    g_cpu.R[3] = 0x4000;
    return kFlatCost;
}

}  // namespace

void report_rejection(Rejection kind, const char* format, uint32_t a, uint32_t b, uint32_t c) {
    const uint64_t n = ++g_rejections[static_cast<uint32_t>(kind)];
    if (!gbaostrel::core::is_power_of_two(n)) return;
    std::fprintf(stderr, format, a, b, c);
}

}  // namespace gbaostrel::hle

extern "C" {

int hle_swi(uint32_t swi_number) {
    using namespace gbaostrel::hle;
    uint32_t cycles = 0;
    switch (swi_number) {
        case 6:
            cycles = hle_div(static_cast<int32_t>(g_cpu.R[0]), static_cast<int32_t>(g_cpu.R[1]));
            break;
        case 7:
            cycles = hle_div(static_cast<int32_t>(g_cpu.R[1]), static_cast<int32_t>(g_cpu.R[0]));
            break;
        case 8:
            cycles = sqrt_call();
            break;
        case 9:
            cycles = arctan_call();
            break;
        case 10:
            cycles = arctan2_call();
            break;
        case 11:
            cycles = cpu_set();
            break;
        case 12:
            cycles = cpu_fast_set();
            break;
        case 13:
            cycles = bios_checksum();
            break;
        case 14:
            cycles = bg_affine_set();
            break;
        case 15:
            cycles = obj_affine_set();
            break;
        case 16:
            cycles = bit_unpack();
            break;
        case 17:
            cycles = hle_lz77_uncomp(1);
            break;
        case 18:
            cycles = hle_lz77_uncomp(2);
            break;
        case 19:
            cycles = huffman_uncomp();
            break;
        case 20:
            hle_rl_uncomp(1);
            cycles = kFlatCost;
            break;
        case 21:
            hle_rl_uncomp(2);
            cycles = kFlatCost;
            break;
        case 22:
            cycles = diff_unfilter_8();
            break;
        case 23:
            cycles = diff_unfilter_8_to_16();
            break;
        case 24:
            cycles = diff_unfilter_16();
            break;
        case 25:
            cycles = sound_bias();
            break;
        case 31:
            cycles = midi_key_to_freq();
            break;
        default:
            return 0;
    }
    runtime_tick(cycles);
    return 1;
}

void runtime_set_bios_backend(int backend) {
    gbaostrel::hle::g_backend = backend;
    g_runtime_swi_hook = backend == RUNTIME_BIOS_BACKEND_HLE ? hle_swi : nullptr;
}

int runtime_bios_backend(void) { return gbaostrel::hle::g_backend; }

const char* runtime_bios_backend_name(int backend) {
    switch (backend) {
        case RUNTIME_BIOS_BACKEND_LLE:
            return "LLE (recompiled BIOS)";
        case RUNTIME_BIOS_BACKEND_HLE:
            return "HLE (with LLE fallback)";
        default:
            return "unknown";
    }
}

void runtime_direct_boot(uint32_t entry_pc) {
    constexpr uint32_t kUserStack = 0x03007F00u;
    constexpr uint32_t kIrqStack = 0x03007FA0u;
    constexpr uint32_t kSupervisorStack = 0x03007FE0u;
    constexpr uint32_t kIrqHandlerSlot = 0x03007FFCu;
    for (uint32_t i = 0; i < 13; ++i) g_cpu.R[i] = 0;
    g_cpu.R[13] = kUserStack;
    g_cpu.R[14] = 0;
    g_cpu.banked_sp[0] = kUserStack;
    g_cpu.banked_sp[2] = kIrqStack;
    g_cpu.banked_sp[3] = kSupervisorStack;
    g_cpu.banked_lr[2] = 0;
    g_cpu.banked_lr[3] = 0;
    g_cpu.cpsr = ARM_MODE_SYSTEM;
    g_cpu.R[15] = entry_pc;
    bus_write_u32(kIrqHandlerSlot, 0);
    // The BIOS leaves the background-2 and -3 transforms as the identity
    // (PA = PD = 1.0); the registers are 0 at power-on.
    for (uint32_t reg : {0x04000020u, 0x04000026u, 0x04000030u, 0x04000036u})
        bus_write_u16(reg, 0x0100);
    // The picture unit is where the retail BIOS leaves it after its intro, so
    // a cartridge that reads VCOUNT or times the first vertical blank from its
    // first instruction sees what it sees after that BIOS.
    if (gba::GbaPpu* ppu = runtime_active_ppu()) {
        ppu->line = gbaostrel::hle::kHandOverLine;
        ppu->vcount = static_cast<uint16_t>(gbaostrel::hle::kHandOverLine);
        ppu->dot = gbaostrel::hle::kHandOverDot;
        ppu->cycle_remainder = 0;
        runtime_resync_after_io_write();  // the next picture event moved
    }
    // The device clock counts from power-on, where the picture unit stood at
    // line 0, dot 0: the timers' shared prescaler divider takes its phase
    // from it, as after the BIOS's boot.
    if (gba::GbaBus* bus = runtime_active_bus()) {
        bus->io.device_cycles =
            uint64_t{gbaostrel::hle::kHandOverLine} * gba::GbaPpu::kCyclesPerLine +
            uint64_t{gbaostrel::hle::kHandOverDot} * gba::GbaPpu::kCyclesPerDot;
    }
}

}  // extern "C"
