// The BUS0 savestate section: the memories, BIOS protection state, the clock,
// the cartridge's GPIO port, the page mapper, the memory control register and the wait state that
// cannot be re-derived from the register images.
#include "gba/bus/gba_bus.h"

namespace gba {

namespace {

constexpr size_t kFixedBytes = GbaBus::kEwramSize + GbaBus::kIwramSize + GbaBus::kPaletteSize +
                               GbaBus::kVramSize + GbaBus::kOamSize + 4 + 1 + 8;
constexpr size_t kTailBytes = 4 + 4 + 4;

size_t rtc_state_size(const GbaRtc& rtc) {
    SnapshotWriter probe;
    rtc.save_state(probe);
    return probe.size();
}

}  // namespace

void GbaBus::save_state(SnapshotWriter& w) const {
    snapshot_put_bytes(w, ewram, kEwramSize);
    snapshot_put_bytes(w, iwram, kIwramSize);
    snapshot_put_bytes(w, palette, kPaletteSize);
    snapshot_put_bytes(w, vram, kVramSize);
    snapshot_put_bytes(w, oam, kOamSize);
    snapshot_put_u32(w, last_bios_word);
    snapshot_put_u8(w, bios_readable);
    snapshot_put_u64(w, unmapped_count);
    rtc.save_state(w);
    gpio.save_state(w);
    matrix.save_state(w);
    snapshot_put_u32(w, memory_control);
    snapshot_put_u32(w, waits_in_use->n16[2]);
    snapshot_put_u32(w, waits_in_use->prefetch_state);
}

// Every part has a fixed size, so a payload of exactly the written size
// whose clock block checks out cannot run short anywhere while it is applied.
bool GbaBus::check_state(SnapshotReader r) const {
    const size_t expected = kFixedBytes + rtc_state_size(rtc) + GbaGpioPort::kStateBytes +
                            GbaMatrixMapper::kStateSize + kTailBytes;
    if (r.remaining() != expected) {
        return false;
    }
    SnapshotReader blocks(r.cur + kFixedBytes, expected - kFixedBytes);
    return GbaRtc::check_state(blocks) && GbaGpioPort::check_state(blocks) && blocks.ok &&
           blocks.remaining() == GbaMatrixMapper::kStateSize + kTailBytes;
}

bool GbaBus::load_state(SnapshotReader& r) {
    if (!check_state(r)) {
        return false;
    }
    note_video_write();
    note_vram_rewritten();
    r.read_bytes(ewram, kEwramSize);
    r.read_bytes(iwram, kIwramSize);
    r.read_bytes(palette, kPaletteSize);
    r.read_bytes(vram, kVramSize);
    r.read_bytes(oam, kOamSize);
    last_bios_word = r.read_u32();
    bios_readable = r.read_u8() != 0 ? 1 : 0;
    unmapped_count = r.read_u64();
    rtc.load_state(r);
    gpio.load_state(r);
    matrix.load_state(r);
    waits_in_use->reset();
    memory_control = r.read_u32();
    const uint32_t ewram_wait = r.read_u32();
    if (ewram_wait >= 1 && ewram_wait <= 15) {
        waits_in_use->n16[2] = static_cast<uint8_t>(ewram_wait);
    }
    // An older snapshot kept the buffer's head address here: it reads back
    // as the steady state.
    waits_in_use->prefetch_state = gba_prefetch_state_or_steady(r.read_u32());
    waits_in_use->waited_fetch_pc = 0;
    waits_in_use->waited_fetch_cycles = 0;
    waits_in_use->late_data_pc = 0;
    waits_in_use->late_data_state = 0;
    waits_in_use->away_head = 0;
    refresh_wait_states();
    return r.ok;
}

}  // namespace gba
