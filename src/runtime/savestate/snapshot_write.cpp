// Building a container of the running machine.
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/core/execution_context_list.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/savestate/container_detail.h"
#include "runtime/savestate/mod_state_registry.h"
#include "runtime/savestate/snapshot_container.h"

namespace snapshot_detail {

// Fills a fixed field, not a terminated string: longer text is cut at 40 characters and shorter
// text is padded with zeros, so "abc" gives 3 characters and 37 zero bytes. read_layout builds its
// expected value here too, so both sides have to keep the same encoding.
void identity_field(const char* sha1, uint8_t (&field)[kSnapshotIdentityBytes]) {
    std::memset(field, 0, sizeof field);
    if (sha1 == nullptr) return;
    for (size_t i = 0; i < kSnapshotIdentityBytes && sha1[i] != '\0'; ++i) {
        field[i] = static_cast<uint8_t>(sha1[i]);
    }
}

}  // namespace snapshot_detail

namespace {

// The id and length take 8 bytes, the smallest possible record, which read_layout uses to bound
// the section count.
void put_section(SnapshotWriter& out, uint32_t id, const SnapshotWriter& payload) {
    snapshot_put_u32(out, id);
    snapshot_put_u32(out, static_cast<uint32_t>(payload.size()));
    snapshot_put_bytes(out, payload.data(), payload.size());
}

}  // namespace

bool write_snapshot(std::vector<uint8_t>* out, const SnapshotContext& context, std::string* error) {
    using snapshot_detail::fail;
    if (out == nullptr) return fail(error, "snapshot: output buffer not provided");
    if (context.bus == nullptr || context.ppu == nullptr) {
        return fail(error, "snapshot: bus/ppu not wired");
    }
    gba::GbaBus& bus = *context.bus;

    uint8_t identity[kSnapshotIdentityBytes];
    snapshot_detail::identity_field(context.rom_sha1, identity);

    // The mods go first so that a refusal leaves nothing half built.
    SnapshotWriter mods;
    // A registry without providers is treated like none at all, matching check_mods, which demands
    // the section only when providers exist.
    const bool with_mods = context.mod_registry != nullptr && context.mod_registry->has_providers();
    if (with_mods && !context.mod_registry->write_section(mods, error)) return false;

    SnapshotWriter container;
    snapshot_put_bytes(container, "GBAS", 4);
    snapshot_put_u32(container, kSnapshotVersion);
    snapshot_put_bytes(container, identity, sizeof identity);
    const bool with_clock_cycles = bus.rtc.rtc_cycle_clock;
    // Eight sections are always written, up to ten with both optional ones. The count precedes
    // them, so it has to agree with the calls below; read_layout rejects a container whose count
    // is off.
    snapshot_put_u32(container, 8u + (with_clock_cycles ? 1u : 0u) + (with_mods ? 1u : 0u));

    SnapshotWriter payload;
    const auto section = [&](uint32_t id, auto&& write) {
        // One buffer serves every section; without the clear, each payload would begin with the
        // previous one's bytes.
        payload.clear();
        write(payload);
        put_section(container, id, payload);
    };
    section(kSectionCpu, [](SnapshotWriter& w) { write_cpu_section(w); });
    section(kSectionBus, [&](SnapshotWriter& w) { bus.save_state(w); });
    section(kSectionIo, [&](SnapshotWriter& w) { bus.io.save_state(w); });
    section(kSectionAudio, [&](SnapshotWriter& w) { bus.apu.save_state(w); });
    section(kSectionSave, [&](SnapshotWriter& w) { bus.save.save_state(w); });
    section(kSectionPpu, [&](SnapshotWriter& w) { context.ppu->save_state(w); });
    section(kSectionMeta, [&](SnapshotWriter& w) {
        for (const uint64_t* counter : context.meta_counters) {
            snapshot_put_u64(w, counter != nullptr ? *counter : 0);
        }
    });
    if (with_clock_cycles) {
        section(kSectionClockCycles, [&](SnapshotWriter& w) {
            // The remainder stays below a whole second, which read_clock_cycles would refuse:
            // 16777221 cycles are stored as 5.
            snapshot_put_u32(w, static_cast<uint32_t>(bus.rtc.rtc_cycles % kClockCyclesPerSecond));
        });
    }
    section(kSectionTime, [](SnapshotWriter& w) {
        RuntimeClockState clock{};
        runtime_clock_capture(&clock);
// Expands once per clock field, in the list's order. read_time expands the same list, so changing
// it changes the payload's layout on both sides.
#define TIME_PUT(field, global) snapshot_put_u64(w, clock.field);
        RUNTIME_CLOCK_STATE(TIME_PUT)
#undef TIME_PUT
    });
    if (with_mods) put_section(container, kSectionMods, mods);

    *out = std::move(container);
    return true;
}
