// The clock's block of the bus state. The block comes from savestate files
// and from netplay peers, so every field is checked before any is applied.
#include "gba/cartridge/rtc.h"

namespace gba {

namespace {

// Times beyond this many seconds from 1970 are refused: they cannot come
// from a real clock, and keeping them small keeps every sum in range.
constexpr int64_t kMaxSavedSeconds = int64_t{1} << 53;

}  // namespace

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

bool GbaRtc::read_block(SnapshotReader& r, GbaRtc& into) {
    into.rtc_present = r.read_u8() != 0;
    into.rtc_sck_level = r.read_u8() != 0;
    into.rtc_cs_level = r.read_u8() != 0;
    into.rtc_sio_out = r.read_u8();
    into.rtc_phase = r.read_u8();
    into.rtc_command = r.read_u8();
    into.rtc_bit = r.read_u8();
    into.rtc_byte_index = r.read_u64();
    into.rtc_length = r.read_u64();
    r.read_bytes(into.rtc_data, kDataBytes);
    into.rtc_register = r.read_u8();
    into.rtc_command_msb_first = r.read_u8() != 0;
    into.rtc_control = r.read_u8();
    into.rtc_base = static_cast<int64_t>(r.read_u64());
    into.rtc_started = r.read_u8() != 0;

    const bool valid = r.ok && into.rtc_sio_out <= 1 && into.rtc_phase <= kPhaseReceive &&
                       into.rtc_bit <= 7 && into.rtc_register <= 7 &&
                       into.rtc_length == length_of_register(into.rtc_register) &&
                       into.rtc_byte_index <= into.rtc_length &&
                       into.rtc_base <= kMaxSavedSeconds && into.rtc_base >= -kMaxSavedSeconds;
    if (!valid) r.ok = false;
    return valid;
}

bool GbaRtc::check_state(SnapshotReader& r) {
    GbaRtc scratch;
    return read_block(r, scratch);
}

// The saved time becomes the new base with a zero offset. On the host clock
// the clock runs on from there in host time. On the cycle clock the saved
// time already holds every cycle counted so far, so the cycle count starts
// again from zero; keeping it would add those cycles a second time, and two
// machines loading the same state would read different times.
bool GbaRtc::load_state(SnapshotReader& r) {
    GbaRtc staged = *this;
    if (!read_block(r, staged)) return false;
    *this = staged;
    rtc_offset = 0;
    rtc_start = steady_seconds();
    if (rtc_cycle_clock) rtc_cycles = 0;
    return true;
}

}  // namespace gba
