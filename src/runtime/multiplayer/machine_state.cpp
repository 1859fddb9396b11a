// The device section is the console's own savestate sections (bus, I/O,
// sound, save media, picture), each carried as a bounded vector of the
// simulation state stream, so every field has exactly one writer and one
// checking reader: the section's owner; then the cartridge clock in full.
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

// The clock in full, cycle count included: the bus section's clock block
// folds the cycle count into whole seconds, which would move the next second
// boundary of a restored console.
template <typename Rtc, typename Visit>
void visit_rtc(Rtc& rtc, Visit&& v) {
    v.flag(rtc.rtc_present);
    v.flag(rtc.rtc_sck_level);
    v.flag(rtc.rtc_cs_level);
    v.flag(rtc.rtc_sio_out);
    v.word(rtc.rtc_phase);
    v.byte(rtc.rtc_command);
    v.byte(rtc.rtc_bit);
    v.wide(rtc.rtc_byte_index);
    v.wide(rtc.rtc_length);
    for (auto& b : rtc.rtc_data) v.byte(b);
    v.byte(rtc.rtc_register);
    v.flag(rtc.rtc_command_msb_first);
    v.byte(rtc.rtc_control);
    v.wide(rtc.rtc_offset);
    v.flag(rtc.rtc_started);
    v.wide(rtc.rtc_base);
    v.flag(rtc.rtc_cycle_clock);
    v.wide(rtc.rtc_cycles);
}

struct RtcWriter {
    SimStateWriter& w;
    void flag(bool b) { w.write_bool(b); }
    void flag(uint8_t b) { w.write_bool(b != 0); }
    void byte(uint8_t b) { w.write_u8(b); }
    void word(uint32_t v) { w.write_u32(v); }
    void wide(uint64_t v) { w.write_u64(v); }
    void wide(int64_t v) { w.write_u64(static_cast<uint64_t>(v)); }
};

struct RtcReader {
    SimStateReader& r;
    void flag(bool& b) { b = r.read_bool(); }
    void flag(uint8_t& b) { b = r.read_bool() ? 1 : 0; }
    void byte(uint8_t& b) { b = r.read_u8(); }
    void word(uint32_t& v) { v = r.read_u32(); }
    void wide(uint64_t& v) { v = r.read_u64(); }
    void wide(int64_t& v) { v = static_cast<int64_t>(r.read_u64()); }
};

void check_rtc(const gba::GbaRtc& rtc) {
    if (!rtc.rtc_cycle_clock || rtc.rtc_byte_index > 7 || rtc.rtc_length > 7 || rtc.rtc_bit > 8 ||
        rtc.rtc_phase > gba::GbaRtc::kPhaseReceive || rtc.rtc_register > 7) {
        fail("invalid emulated RTC state");
    }
}

}  // namespace

void write_machine_state(SimStateWriter& w, const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
    refuse_unqualified(bus, ppu);
    put_section(w, [&](SnapshotWriter& p) { bus.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { bus.io.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { bus.apu.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { bus.save.save_state(p); });
    put_section(w, [&](SnapshotWriter& p) { ppu.save_state(p); });
    visit_rtc(bus.rtc, RtcWriter{w});
    check_rtc(bus.rtc);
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
    visit_rtc(bus.rtc, RtcReader{r});
    check_rtc(bus.rtc);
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
