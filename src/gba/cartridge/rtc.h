// Cartridge real-time clock: a serial device on the GPIO port (pin 0 SCK,
// pin 1 SIO, pin 2 CS) that keeps the date and time in BCD registers.
//
// Time source, first match wins: a pinned time (replays), the cycle clock
// (base + emulated cycles / 2^24; linked machines and netplay), the started
// clock (base + host steady seconds since the start, standing still when
// OSTREL_RTC_EPOCH is given), else the host's local wall time. The game's own
// date and time writes only move `rtc_offset`, which sits on top of the
// source.
#pragma once

#include <cstdint>

#include "gba/cartridge/gpio_port.h"
#include "gba/state/snapshot_stream.h"

struct RtcDateTime {
    int32_t year = 1970;
    uint8_t month = 1;    // 1-12
    uint8_t day = 1;      // 1-31
    uint8_t weekday = 4;  // 0-6, 0 = Sunday
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

namespace gba {

class GbaRtc : public GpioDevice {
public:
    // Serial phases.
    static constexpr uint32_t kPhaseIdle = 0;
    static constexpr uint32_t kPhaseCommand = 1;
    static constexpr uint32_t kPhaseSend = 2;
    static constexpr uint32_t kPhaseReceive = 3;
    static constexpr uint64_t kDataBytes = 7;
    // Bytes of the RTC block written by save_state.
    static constexpr size_t kStateBytes = 42;

    bool rtc_cycle_clock = false;
    uint64_t rtc_cycles = 0;
    bool rtc_present = false;
    bool rtc_sck_level = false;
    bool rtc_cs_level = false;
    uint8_t rtc_sio_out = 0;
    uint32_t rtc_phase = kPhaseIdle;
    uint8_t rtc_command = 0;
    uint8_t rtc_bit = 0;
    uint64_t rtc_byte_index = 0;
    uint64_t rtc_length = 0;
    uint8_t rtc_data[kDataBytes] = {};
    uint8_t rtc_register = 0;
    bool rtc_command_msb_first = false;
    uint8_t rtc_control = 0;  // bit 6: 24-hour mode
    int64_t rtc_offset = 0;
    bool rtc_started = false;
    int64_t rtc_base = 0;
    int64_t rtc_start = 0;
    bool rtc_epoch_set = false;
    bool rtc_fixed = false;
    int64_t rtc_fixed_seconds = 0;
    int64_t rtc_epoch = 0;
    bool rtc_trace = false;

    // Reads OSTREL_RTC_EPOCH and OSTREL_TRACE_RTC.
    GbaRtc();

    // Present when the image holds "SIIRTC_V" (and OSTREL_RTC_OFF is unset);
    // a present clock starts at once.
    void detect(const uint8_t* rom, uint64_t size);
    // detect's two halves: the image scan, and what follows from its answer.
    static bool has_signature(const uint8_t* rom, uint64_t size);
    void attach_scanned(bool signature);

    bool enabled() const override { return rtc_present; }
    void write_pins(uint8_t value) override;
    int32_t read_pin(int pin) const override { return pin == 1 ? rtc_sio_out : -1; }

    int64_t now() const;
    void use_cycle_clock(int64_t base_seconds, uint64_t start_cycles);
    void advance_cycles(uint32_t cycles) {
        if (rtc_cycle_clock) rtc_cycles += cycles;
    }

    // The RTC block of the bus state. load_state reads and checks the whole
    // block before it changes anything; a malformed block clears the
    // reader's ok, leaves the clock as it was and gives false. check_state
    // does the same reading and checking without applying.
    void save_state(SnapshotWriter& w) const;
    bool load_state(SnapshotReader& r);
    static bool check_state(SnapshotReader& r);

    void start_clock();
    RtcDateTime host_datetime() const;
    static int64_t datetime_to_seconds(const RtcDateTime& t);
    static RtcDateTime seconds_to_datetime(int64_t seconds);
    // Moves the offset so that the clock reads the given time.
    void set_time(const RtcDateTime& t);

private:
    // Reads a block into `into` (the saved time into rtc_base) and checks it.
    static bool read_block(SnapshotReader& r, GbaRtc& into);

    static int64_t steady_seconds();
    // Bytes the register transfers: 0, 1, 3 or 7.
    static uint64_t length_of_register(uint8_t reg);
    // The source time without the offset, pinned time not consulted.
    int64_t source_seconds() const;
    void clock_bit(bool sio);
    void advance_bit();
    void decode_command();
    void commit_write();
    uint8_t encode_hour(uint8_t hour) const;
    uint8_t decode_hour(uint8_t byte) const;
};

}  // namespace gba
