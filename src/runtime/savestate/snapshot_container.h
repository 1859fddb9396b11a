// The "GBAS" savestate container: a 52-byte header (magic, version 5, the
// cartridge's SHA-1 text, the section count) followed by tagged sections
// (id, length, payload) for the guest CPU, the bus, the I/O block, the sound
// unit, the save media, the picture unit, the caller's counters, the runtime
// clock and, when a mod provider is registered, the mods' state.
//
// Savestates are outside input. read_snapshot checks the whole container,
// including every device payload, before it changes anything: a load that
// returns false leaves the machine, the guest registers, the call-return
// stack, the SWI-return ledger, the runtime clock and the counters as they
// were. Every failure returns false with a one-line message beginning
// "snapshot: " in *error (when given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "gba/state/snapshot_stream.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

class ModStateRegistry;

struct SnapshotContext {
    gba::GbaBus* bus = nullptr;  // required
    gba::GbaPpu* ppu = nullptr;  // required
    // SHA-1 of the loaded cartridge as hexadecimal text; the first 40
    // characters are used. Null: no identity is written or checked.
    const char* rom_sha1 = nullptr;
    // The caller's counters carried in META, in order; null entries are
    // written as 0 and left alone on load.
    uint64_t* meta_counters[3] = {nullptr, nullptr, nullptr};
    ModStateRegistry* mod_registry = nullptr;
};

inline constexpr uint32_t kSnapshotVersion = 5;
inline constexpr size_t kSnapshotHeaderBytes = 52;
inline constexpr size_t kSnapshotIdentityBytes = 40;
// Largest savestate file read: well above any machine state with mod data.
inline constexpr uint64_t kSnapshotMaxFileBytes = uint64_t{16} << 20;

// Section ids: the four tag bytes in file order, read as a little-endian word.
inline constexpr uint32_t snapshot_tag(const char (&t)[5]) {
    return uint32_t{uint8_t(t[0])} | uint32_t{uint8_t(t[1])} << 8 | uint32_t{uint8_t(t[2])} << 16 |
           uint32_t{uint8_t(t[3])} << 24;
}
inline constexpr uint32_t kSectionCpu = snapshot_tag("CPU0");
inline constexpr uint32_t kSectionBus = snapshot_tag("BUS0");
inline constexpr uint32_t kSectionIo = snapshot_tag("IO_0");
inline constexpr uint32_t kSectionAudio = snapshot_tag("AUD0");
inline constexpr uint32_t kSectionSave = snapshot_tag("SAV0");
inline constexpr uint32_t kSectionPpu = snapshot_tag("PPU0");
inline constexpr uint32_t kSectionMeta = snapshot_tag("META");
inline constexpr uint32_t kSectionTime = snapshot_tag("TIME");
inline constexpr uint32_t kSectionMods = snapshot_tag("MODS");
// Written only while the cartridge clock runs on emulated cycles: the cycles
// into the current second (u32, below 2^24), which BUS0 folds away when it
// stores the clock's time in whole seconds. A state without it loads as
// before, at the start of its second.
inline constexpr uint32_t kSectionClockCycles = snapshot_tag("RTCC");
inline constexpr uint64_t kClockCyclesPerSecond = uint64_t{1} << 24;

// Where each section of one container lies, by id.
struct SnapshotSectionIndex {
    struct Span {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    std::unordered_map<uint32_t, Span> sections;
};

// Builds a whole container of the running machine into *out (replaced only
// on success).
bool write_snapshot(std::vector<uint8_t>* out, const SnapshotContext& context, std::string* error);
// Checks the container completely, then restores the machine from it.
bool read_snapshot(const uint8_t* data, size_t size, const SnapshotContext& context,
                   std::string* error);
// Writes the container to path through path + ".tmp" (created exclusively,
// synced) and an atomic replacement that keeps the previous file on failure.
bool write_snapshot_file(const char* path, const SnapshotContext& context, std::string* error);
bool read_snapshot_file(const char* path, const SnapshotContext& context, std::string* error);

// The CPU0 payload: true when it is valid (and, with apply, applied to the
// guest registers, the call-return stack and the SWI-return ledger).
bool read_cpu_section(SnapshotReader& r, bool apply);
// Appends the CPU0 payload of the live guest state.
void write_cpu_section(SnapshotWriter& w);

// A reader over one section's payload; an empty-range reader for an absent id.
SnapshotReader snapshot_section_reader(const SnapshotSectionIndex& index, uint32_t id);
