// Restoring a session from "GBSS" bytes, all or nothing: the header is
// compared with the live configuration, a fresh session is built and filled
// from the bytes and checked, and only then does the live session take over
// the fresh machines and serial medium. On any failure the live session is untouched.
#include <cstring>
#include <stdexcept>

#include "gba/state/sim_state_stream.h"
#include "runtime/core/dispatch.h"
#include "runtime/multiplayer/cpu_continuation_record.h"
#include "runtime/multiplayer/machine_state.h"
#include "runtime/multiplayer/multiplayer_session.h"
#include "runtime/multiplayer/session_snapshot_format.h"

namespace gbaostrel {

namespace {

[[noreturn]] void fail(const char* text) { throw std::invalid_argument(text); }

void expect_equal(uint64_t read, uint64_t expected) {
    if (read != expected) fail("simulation state identity mismatch");
}

void expect_header(SimStateReader& r, const GbaMultiplayerSession::Config& c) {
    r.expect_header(kGbssMagic, kGbssVersion);
    expect_equal(r.read_u32(), c.machines.size());
    for (const auto& m : c.machines) {
        expect_equal(r.read_u32(), static_cast<uint32_t>(m.id));
        r.expect_identity(m.program_identity);
        r.expect_identity(m.cartridge_identity);
        expect_equal(r.read_u8(), m.boot_source);
    }
    expect_equal(r.read_u32(), c.seats.size());
    for (int32_t id : c.seats) expect_equal(r.read_u32(), static_cast<uint32_t>(id));
    expect_equal(r.read_u32(), c.links.size());
    for (const auto& l : c.links) {
        expect_equal(r.read_u8(), l.medium);
        expect_equal(r.read_u32(), l.machine_ids.size());
        for (int32_t id : l.machine_ids) expect_equal(r.read_u32(), static_cast<uint32_t>(id));
    }
}

}  // namespace

// The image is the caller's and does not change while the session holds it
// (the session's cartridge identity names it), so its scan is kept.
const gba::GbaCartridgeScan& GbaMultiplayerSession::kept_scan(const gba::GbaBus& live) const {
    for (const auto& scan : scans_) {
        if (scan->rom == live.rom && scan->size == live.rom_size) return *scan;
    }
    scans_.push_back(std::make_unique<const gba::GbaCartridgeScan>(
        gba::scan_cartridge(live.rom, live.rom_size)));
    return *scans_.back();
}

void GbaMultiplayerSession::read_snapshot_into(GbaMultiplayerSession& fresh, const uint8_t* data,
                                               size_t size) const {
    SimStateReader r(data, size);
    expect_header(r, config_);
    fresh.clock_ = r.read_u64();
    for (size_t i = 0; i < machines_.size(); ++i) {
        const Machine& live = *machines_[i];
        Machine& m = *fresh.machines_[i];
        // The cartridge goes into the fresh console as when it was first
        // loaded, with the fresh console's own device settings.
        m.bus.bios = live.bus.bios;
        if (live.bus.rom != nullptr) {
            m.bus.load_rom(live.bus.rom, live.bus.rom_size, kept_scan(live.bus));
        }
        m.cpu = live.cpu;
        read_cpu_continuation(r, m.cpu);
        m.clock.cycles = r.read_u64();
        m.clock.vblank_count = r.read_u64();
        const auto section = r.view_vector(kDeviceSectionBound);
        if (!load_machine_state(m.bus, m.ppu, section.data(), section.size())) {
            fail("invalid GBA device state");
        }
        m.ppu.set_frame_copy(live.ppu.frame_copy());
        if (m.bus.io.halted == 0 && m.clock.cycles < fresh.clock_) {
            fail("CPU is behind session timeline");
        }
    }
    const auto link = r.view_vector(kLinkSectionBound);
    if (!r.at_end()) fail("invalid session link state");
    const bool loaded = fresh.wireless_
                            ? fresh.wireless_->load_state(link.data(), link.size(), nullptr)
                            : fresh.require_cable().load_state(link.data(), link.size(), nullptr);
    if (!loaded) fail("invalid session link state");
    for (size_t i = 0; i < machines_.size(); ++i) {
        const uint64_t link_clock =
            fresh.wireless_ ? fresh.wireless_->adapter_cycle(i) : fresh.cable_->port_clock(i);
        if (link_clock != fresh.clock_) fail("link and session clocks differ");
    }
}

bool GbaMultiplayerSession::load_snapshot(const uint8_t* data, size_t size, std::string* error) {
    if (runtime_has_session_context()) {
        if (error != nullptr) *error = "snapshot load inside native dispatch";
        return false;
    }
    std::unique_ptr<GbaMultiplayerSession> fresh;
    try {
        if (data == nullptr) size = 0;
        // The header is compared before anything is built.
        {
            SimStateReader header(data, size);
            expect_header(header, config_);
        }
        fresh = create_fresh();
        read_snapshot_into(*fresh, data, size);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
    machines_.swap(fresh->machines_);
    cable_.swap(fresh->cable_);
    wireless_.swap(fresh->wireless_);
    clock_ = fresh->clock_;
    for (size_t i = 0; i < machines_.size(); ++i) {
        gba::GbaPpu::PresentationObserver* observer = fresh->machines_[i]->ppu.observer();
        machines_[i]->ppu.set_observer(observer);
        if (observer != nullptr) observer->on_state_restored();
    }
    fresh.reset();
    return true;
}

}  // namespace gbaostrel
