// The clock's block of the bus state. The block comes from savestate files
// and from netplay peers, so every field is checked before any is applied.
#include <cstring>

#include "gba/cartridge/rtc.h"

namespace gba {

namespace {

// Times beyond this many seconds from 1970 are refused: they cannot come
// from a real clock, and keeping them small keeps every sum in range.
constexpr int64_t kMaxSavedSeconds = int64_t{1} << 53;

}  // namespace

struct GbaRtc::SavedBlock {
    bool present = false;
    bool sck_level = false;
    bool cs_level = false;
    uint8_t sio_out = 0;
    uint8_t phase = 0;
    uint8_t command = 0;
    uint8_t bit = 0;
    uint64_t byte_index = 0;
    uint64_t length = 0;
    uint8_t data[kDataBytes] = {};
    uint8_t reg = 0;
    bool command_msb_first = false;
    uint8_t control = 0;
    int64_t saved_now = 0;
    bool started = false;
};

void GbaRtc::save_state(SnapshotWriter& w) const {
    snapshot_put_u8(w, rtc_present ? 1 : 0);
    snapshot_put_u8(w, rtc_sck_level ? 1 : 0);
    snapshot_put_u8(w, rtc_cs_level ? 1 : 0);
    snapshot_put_u8(w, rtc_sio_out);
    snapshot_put_u8(w, static_cast<uint8_t>(rtc_phase));
    snapshot_put_u8(w, rtc_command);
    snapshot_put_u8(w, rtc_bit);
    snapshot_put_u64(w, rtc_byte_index);
    snapshot_put_u64(w, rtc_length);
    snapshot_put_bytes(w, rtc_data, kDataBytes);
    snapshot_put_u8(w, rtc_register);
    snapshot_put_u8(w, rtc_command_msb_first ? 1 : 0);
    snapshot_put_u8(w, rtc_control);
    snapshot_put_u64(w, static_cast<uint64_t>(now()));
    snapshot_put_u8(w, rtc_started ? 1 : 0);
}

bool GbaRtc::read_block(SnapshotReader& r, SavedBlock* out) {
    SavedBlock b;
    b.present = r.read_u8() != 0;
    b.sck_level = r.read_u8() != 0;
    b.cs_level = r.read_u8() != 0;
    b.sio_out = r.read_u8();
    b.phase = r.read_u8();
    b.command = r.read_u8();
    b.bit = r.read_u8();
    b.byte_index = r.read_u64();
    b.length = r.read_u64();
    r.read_bytes(b.data, kDataBytes);
    b.reg = r.read_u8();
    b.command_msb_first = r.read_u8() != 0;
    b.control = r.read_u8();
    b.saved_now = static_cast<int64_t>(r.read_u64());
    b.started = r.read_u8() != 0;

    const bool valid = r.ok && b.sio_out <= 1 && b.phase <= kPhaseReceive && b.bit <= 7 &&
                       b.reg <= 7 && b.length == length_of_register(b.reg) &&
                       b.byte_index <= b.length && b.saved_now <= kMaxSavedSeconds &&
                       b.saved_now >= -kMaxSavedSeconds;
    if (!valid) {
        r.ok = false;
        return false;
    }
    *out = b;
    return true;
}

bool GbaRtc::check_state(SnapshotReader& r) {
    SavedBlock block;
    return read_block(r, &block);
}

// The saved time becomes the new base with a zero offset. On the host clock
// the clock runs on from there in host time. On the cycle clock the saved
// time already holds every cycle counted so far, so the cycle count starts
// again from zero; keeping it would add those cycles a second time, and two
// machines loading the same state would read different times.
bool GbaRtc::load_state(SnapshotReader& r) {
    SavedBlock b;
    if (!read_block(r, &b)) return false;
    rtc_present = b.present;
    rtc_sck_level = b.sck_level;
    rtc_cs_level = b.cs_level;
    rtc_sio_out = b.sio_out;
    rtc_phase = b.phase;
    rtc_command = b.command;
    rtc_bit = b.bit;
    rtc_byte_index = b.byte_index;
    rtc_length = b.length;
    std::memcpy(rtc_data, b.data, kDataBytes);
    rtc_register = b.reg;
    rtc_command_msb_first = b.command_msb_first;
    rtc_control = b.control;
    rtc_started = b.started;
    rtc_base = b.saved_now;
    rtc_offset = 0;
    rtc_start = steady_seconds();
    if (rtc_cycle_clock) rtc_cycles = 0;
    return true;
}

}  // namespace gba
