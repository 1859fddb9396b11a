// Each section reader of a savestate on its own: the first byte picks the
// section (CPU0, BUS0, IO_0, AUD0, SAV0, PPU0), the rest is its payload. The
// checks run, and the readers apply what their checks accepted.
#include <cstring>

#include "fuzz_target.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "savestate_machine.h"

namespace {

// The order is part of the input format: seeds store an index into this table, and reordering it
// changes what saved inputs mean.
constexpr uint32_t kSections[] = {kSectionCpu,   kSectionBus,  kSectionIo,
                                  kSectionAudio, kSectionSave, kSectionPpu};

// Copies the bytes because the offset may be unaligned; the caller makes sure four bytes remain.
uint32_t get_u32(const fuzz::Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

// Splits a full save into one seed per known section. After the header each section is a 4-byte
// id, a 4-byte length and the payload, so a length of 16 moves on by 24 bytes. An empty save gives
// no seeds.
std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    const fuzz::Bytes state = savestate_machine().save();
    std::vector<fuzz::Bytes> seeds;
    size_t at = kSnapshotHeaderBytes;
    while (at + 8 <= state.size()) {
        const uint32_t id = get_u32(state, at);
        const uint32_t length = get_u32(state, at + 4);
        for (uint8_t pick = 0; pick < std::size(kSections); ++pick) {
            if (kSections[pick] != id) continue;
            fuzz::Bytes seed{pick};
            seed.insert(seed.end(), state.begin() + at + 8, state.begin() + at + 8 + length);
            seeds.push_back(std::move(seed));
        }
        at += 8 + length;
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::SavestateMachine& machine = fuzz::savestate_machine();
    gba::GbaBus& bus = machine.bus();
    // Stays const and is copied for each pass, so check and apply both start at the first payload
    // byte.
    const SnapshotReader r(data + 1, size - 1);
    // The remainder makes every first byte valid: 8 % 6 = 2 picks the IO section.
    switch (kSections[data[0] % std::size(kSections)]) {
        case kSectionCpu: {
            SnapshotReader check = r;
            if (read_cpu_section(check, false)) {
                SnapshotReader apply = r;
                // A payload the check accepted must also apply; a refusal here is a finding.
                if (!read_cpu_section(apply, true)) __builtin_trap();
            }
            break;
        }
        case kSectionBus:
            if (bus.check_state(r)) {
                SnapshotReader apply = r;
                if (!bus.load_state(apply)) __builtin_trap();
            }
            break;
        case kSectionIo:
            if (gba::GbaIo::check_state(r)) {
                SnapshotReader apply = r;
                if (!bus.io.load_state(apply)) __builtin_trap();
                bus.refresh_wait_states();
            }
            break;
        case kSectionAudio:
            if (gba::GbaApu::check_state(r)) {
                SnapshotReader apply = r;
                if (!bus.apu.load_state(apply)) __builtin_trap();
            }
            break;
        case kSectionSave: {
            SnapshotReader check = r;
            if (gba::GbaSaveMedia::check_state(check)) {
                SnapshotReader apply = r;
                if (!bus.save.load_state(apply)) __builtin_trap();
            }
            break;
        }
        // Only the PPU section gets here. It has no separate check pass and the result is ignored,
        // so a refusal is not a finding.
        default: {
            SnapshotReader apply = r;
            machine.ppu().load_state(apply);
            break;
        }
    }
    return 0;
}
