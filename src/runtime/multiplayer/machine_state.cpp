// The device section is the console's own savestate sections (bus, I/O,
// sound, save media, picture), each carried as a bounded vector of the
// simulation state stream, so every field has exactly one writer and one
// checking reader: the section's owner.
#include "runtime/multiplayer/machine_state.h"

#include <stdexcept>
#include <string>

#include "gba/state/snapshot_stream.h"

namespace gbaostrel {

namespace {

constexpr size_t kSectionBound = 0x400000;

[[noreturn]] void fail(const char* text) { throw std::invalid_argument(text); }

void refuse_unqualified(const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    if (bus.gyro.enabled() || bus.solar.enabled() || bus.matrix.enabled != 0) {
        fail("cartridge peripheral is not qualified for multiplayer");
    }
    if (ppu.margin_left() != 0 || ppu.margin_right() != 0 || ppu.margin_top() != 0 ||
        ppu.margin_bottom() != 0) {
        fail("expanded view is not qualified for multiplayer");
    }
    if (bus.apu.mp2k_shadow_armed()) fail("audio shadow is not qualified for multiplayer");
    if (!bus.rtc.rtc_cycle_clock) fail("invalid emulated RTC state");
}

template <typename Write>
void put_section(SimStateWriter& w, Write&& write) {
    SnapshotWriter payload;
    write(payload);
    w.write_vector(payload, kSectionBound);
}

SnapshotReader take_section(SimStateReader& r) {
    const auto v = r.view_vector(kSectionBound);
    return SnapshotReader(v.data(), v.size());
}

}  // namespace

void write_machine_state(SimStateWriter& w, const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    refuse_unqualified(bus, ppu);
    put_section(w, [&](SnapshotWriter& p) { bus.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { bus.io.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { bus.apu.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { bus.save.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { ppu.save_state(p); });
}

void read_machine_state(SimStateReader& r, gba::GbaBus& bus, gba::GbaPpu& ppu) {
    refuse_unqualified(bus, ppu);
    SnapshotReader bus_section = take_section(r);
    SnapshotReader io_section = take_section(r);
    SnapshotReader audio_section = take_section(r);
    SnapshotReader save_section = take_section(r);
    SnapshotReader ppu_section = take_section(r);
    // Every section checked whole before any is applied.
    if (!bus.check_state(bus_section) || !gba::GbaIo::check_state(io_section) ||
        !gba::GbaApu::check_state(audio_section)) {
        fail("invalid GBA device state");
    }
    {
        SnapshotReader probe = save_section;
        if (!gba::GbaSaveMedia::check_state(probe) || !probe.ok || probe.remaining() != 0) {
            fail("invalid GBA device state");
        }
    }
    // The picture unit checks its whole payload before it changes anything.
    if (!ppu.load_state(ppu_section) || !bus.load_state(bus_section) ||
        !bus.io.load_state(io_section) || !bus.apu.load_state(audio_section) ||
        !bus.save.load_state(save_section)) {
        fail("invalid GBA device state");
    }
    if (!bus.rtc.rtc_cycle_clock) fail("invalid emulated RTC state");
}

bool load_machine_state(gba::GbaBus& bus, gba::GbaPpu& ppu, const uint8_t* data, size_t size) {
    SimStateReader r(data, size);
    try {
        read_machine_state(r, bus, ppu);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (!r.at_end()) return false;
    bus.refresh_wait_states();
    return true;
}

}  // namespace gbaostrel
