// Loading a container: a check phase that reads every byte of it, device
// payloads included, and changes nothing; then the apply phase, which cannot
// fail for a container that passed the checks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/execution_context_list.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/savestate/container_detail.h"
#include "runtime/savestate/mod_state_registry.h"
#include "runtime/savestate/snapshot_container.h"

using snapshot_detail::fail;

namespace {

// Cycles of one video frame: the most a pending count or budget can hold.
constexpr uint64_t kFrameCycles = 280896;

constexpr uint32_t kRequiredSections[] = {kSectionCpu,  kSectionBus, kSectionIo,  kSectionAudio,
                                          kSectionSave, kSectionPpu, kSectionTime};

// Header and section records: fills the index or gives the failure message.
bool read_layout(const uint8_t* data, size_t size, const char* rom_sha1,
                 SnapshotSectionIndex& index, std::string* error) {
    SnapshotReader r(data, size);
    char magic[4] = {};
    r.read_bytes(magic, sizeof magic);
    if (!r.ok || std::memcmp(magic, "GBAS", 4) != 0) {
        return fail(error, "snapshot: bad magic (not a GBAS file)");
    }
    if (size < kSnapshotHeaderBytes) return fail(error, "snapshot: truncated header");
    const uint32_t version = r.read_u32();
    if (version != kSnapshotVersion) {
        return fail(error, "snapshot: version mismatch (file v" + std::to_string(version) +
                               ", runtime v" + std::to_string(kSnapshotVersion) + ")");
    }
    uint8_t identity[kSnapshotIdentityBytes];
    r.read_bytes(identity, sizeof identity);
    if (rom_sha1 != nullptr && rom_sha1[0] != '\0') {
        uint8_t expected[kSnapshotIdentityBytes];
        snapshot_detail::identity_field(rom_sha1, expected);
        if (std::memcmp(identity, expected, sizeof expected) != 0) {
            return fail(error,
                        "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
        }
    }
    const uint32_t count = r.read_u32();
    if (!r.ok) return fail(error, "snapshot: truncated header");
    if (count > r.remaining() / 8) return fail(error, "snapshot: impossible section count");

    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = r.read_u32();
        const uint32_t length = r.read_u32();
        if (!r.ok) return fail(error, "snapshot: truncated section header");
        if (length > r.remaining()) return fail(error, "snapshot: section overruns file");
        if (!index.sections.emplace(id, SnapshotSectionIndex::Span{r.cur, length}).second) {
            return fail(error, "snapshot: duplicate section");
        }
        r.cur += length;
    }
    if (r.remaining() != 0) return fail(error, "snapshot: trailing container data");
    return true;
}

bool has(const SnapshotSectionIndex& index, uint32_t id) {
    return index.sections.find(id) != index.sections.end();
}

bool check_mods(const SnapshotSectionIndex& index, ModStateRegistry* registry, std::string* error) {
    const bool present = has(index, kSectionMods);
    if (registry != nullptr && registry->has_providers() && !present) {
        return fail(error, "snapshot: missing MODS section for active mod catalog");
    }
    if (!present) return true;
    ModStateRegistry empty;
    ModStateRegistry& checker = registry != nullptr ? *registry : empty;
    std::string reason;
    if (checker.check_section(snapshot_section_reader(index, kSectionMods), &reason)) {
        return true;
    }
    return fail(error, reason.empty() ? "snapshot: MODS preflight failed" : reason);
}

bool read_time(const SnapshotSectionIndex& index, RuntimeClockState& clock, std::string* error) {
    SnapshotReader r = snapshot_section_reader(index, kSectionTime);
    if (r.remaining() != snapshot_detail::kTimeBytes) {
        return fail(error, "snapshot: invalid timing section size");
    }
#define TIME_GET(field, global) clock.field = r.read_u64();
    RUNTIME_CLOCK_STATE(TIME_GET)
#undef TIME_GET
    if (clock.pending_cycles > kFrameCycles || clock.event_budget > kFrameCycles) {
        return fail(error, "snapshot: invalid pending device timing");
    }
    return true;
}

std::string invalid_section(const char* tag) {
    return std::string("snapshot: invalid ") + tag + " section";
}

// Every device payload must be one its reader accepts whole.
bool check_devices(const SnapshotSectionIndex& index, const gba::GbaBus& bus, std::string* error) {
    if (!bus.check_state(snapshot_section_reader(index, kSectionBus))) {
        return fail(error, invalid_section("BUS0"));
    }
    if (!gba::GbaIo::check_state(snapshot_section_reader(index, kSectionIo))) {
        return fail(error, invalid_section("IO_0"));
    }
    std::string reason;
    if (!gba::GbaApu::check_state(snapshot_section_reader(index, kSectionAudio), &reason)) {
        return fail(error, invalid_section("AUD0") + (reason.empty() ? "" : " (" + reason + ")"));
    }
    SnapshotReader save = snapshot_section_reader(index, kSectionSave);
    if (!gba::GbaSaveMedia::check_state(save) || !save.ok || save.remaining() != 0) {
        return fail(error, invalid_section("SAV0"));
    }
    return true;
}

// The clock's cycles into its second, when the state carries them: false
// for a payload of another size or a count of a whole second or more.
bool read_clock_cycles(const SnapshotSectionIndex& index, uint32_t* cycles) {
    SnapshotReader r = snapshot_section_reader(index, kSectionClockCycles);
    if (r.remaining() != 4) return false;
    *cycles = r.read_u32();
    return r.ok && *cycles < kClockCyclesPerSecond;
}

// A reader refused a payload that its check accepted: the machine is
// partly restored and cannot be trusted any more.
[[noreturn]] void apply_failed(const char* tag) {
    std::fprintf(stderr, "snapshot: %s section failed to apply after passing its check\n", tag);
    std::abort();
}

}  // namespace

SnapshotReader snapshot_section_reader(const SnapshotSectionIndex& index, uint32_t id) {
    const auto it = index.sections.find(id);
    if (it == index.sections.end()) return SnapshotReader{};
    return SnapshotReader(it->second.data, it->second.size);
}

bool read_snapshot(const uint8_t* data, size_t size, const SnapshotContext& context,
                   std::string* error) {
    if (context.bus == nullptr || context.ppu == nullptr) {
        return fail(error, "snapshot: bus/ppu not wired");
    }
    if (data == nullptr || size == 0) return fail(error, "snapshot: empty/unreadable memory state");
    gba::GbaBus& bus = *context.bus;
    gba::GbaPpu& ppu = *context.ppu;

    // Check phase: nothing below changes the machine or the runtime.
    SnapshotSectionIndex index;
    if (!read_layout(data, size, context.rom_sha1, index, error)) return false;
    for (uint32_t id : kRequiredSections) {
        if (!has(index, id)) return fail(error, "snapshot: missing required section");
    }
    if (!check_mods(index, context.mod_registry, error)) return false;
    RuntimeClockState clock{};
    if (!read_time(index, clock, error)) return false;
    {
        SnapshotReader cpu = snapshot_section_reader(index, kSectionCpu);
        if (!read_cpu_section(cpu, false)) return fail(error, "snapshot: invalid CPU continuation");
    }
    if (!check_devices(index, bus, error)) return false;
    uint32_t clock_cycles = 0;
    const bool with_clock_cycles = has(index, kSectionClockCycles);
    if (with_clock_cycles && !read_clock_cycles(index, &clock_cycles)) {
        return fail(error, invalid_section("RTCC"));
    }
    // The picture unit's reader checks its whole payload before it changes
    // anything, so it runs first and is the last check.
    {
        SnapshotReader r = snapshot_section_reader(index, kSectionPpu);
        if (!ppu.load_state(r)) return fail(error, invalid_section("PPU0"));
    }

    // Apply phase.
    {
        SnapshotReader r = snapshot_section_reader(index, kSectionCpu);
        if (!read_cpu_section(r, true)) apply_failed("CPU0");
    }
    {
        SnapshotReader r = snapshot_section_reader(index, kSectionBus);
        if (!bus.load_state(r)) apply_failed("BUS0");
        // BUS0 restarted the cycle clock at the saved whole second; the
        // cycles into it put the next second boundary back where it was.
        if (with_clock_cycles && bus.rtc.rtc_cycle_clock) bus.rtc.rtc_cycles = clock_cycles;
    }
    {
        SnapshotReader r = snapshot_section_reader(index, kSectionIo);
        if (!bus.io.load_state(r)) apply_failed("IO_0");
        bus.refresh_wait_states();
    }
    {
        SnapshotReader r = snapshot_section_reader(index, kSectionAudio);
        if (!bus.apu.load_state(r)) apply_failed("AUD0");
    }
    {
        SnapshotReader r = snapshot_section_reader(index, kSectionSave);
        if (!bus.save.load_state(r)) apply_failed("SAV0");
    }
    if (has(index, kSectionMeta)) {
        SnapshotReader r = snapshot_section_reader(index, kSectionMeta);
        for (uint64_t* counter : context.meta_counters) {
            const uint64_t value = r.read_u64();
            if (counter != nullptr) *counter = value;
        }
    }
    if (has(index, kSectionMods) && context.mod_registry != nullptr &&
        context.mod_registry->has_providers()) {
        if (!context.mod_registry->commit_section(snapshot_section_reader(index, kSectionMods),
                                                   nullptr)) {
            apply_failed("MODS");
        }
    }
    runtime_clock_restore_and_reset(&clock);
    return true;
}
