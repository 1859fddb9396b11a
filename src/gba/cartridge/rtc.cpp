// Presence and serial protocol of the cartridge clock.
#include "gba/cartridge/rtc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/cartridge/device_options.h"

namespace gba {

namespace {

constexpr uint8_t kControl24Hour = 0x40;

// 59 becomes 0x59. The value must be below 100 for the tens digit to fit its nibble.
uint8_t to_bcd(unsigned value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

// Tens digit times ten plus units digit; the digits are not validated.
unsigned from_bcd(uint8_t byte) { return (byte >> 4) * 10u + (byte & 0xFu); }

uint8_t reverse_bits(uint8_t v) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out << 1 | ((v >> i) & 1));
    return out;
}

// A length of 0 means the register has no data bytes, so clock_bit ignores the clock edges that
// follow its command. read_block also uses these lengths to check a saved transfer.
uint64_t register_length(uint8_t reg) {
    switch (reg) {
        case 1:
            return 1;
        case 2:
            return 7;
        case 3:
            return 3;
        default:
            return 0;
    }
}

unsigned at_most(unsigned value, unsigned limit) { return value > limit ? limit : value; }

}  // namespace

uint64_t GbaRtc::length_of_register(uint8_t reg) { return register_length(reg); }

GbaRtc::GbaRtc() {
    if (const char* epoch = std::getenv("OSTREL_RTC_EPOCH")) {
        int64_t value = 0;
        if (device_options::decimal_integer(epoch, &value)) {
            rtc_epoch_set = true;
            rtc_epoch = value;
        }
    }
    rtc_trace = std::getenv("OSTREL_TRACE_RTC") != nullptr;
}

void GbaRtc::detect(const uint8_t* rom, uint64_t size) { attach_scanned(has_signature(rom, size)); }

bool GbaRtc::has_signature(const uint8_t* rom, uint64_t size) {
    // The eight-byte signature needs at least eight bytes; a smaller size would also wrap the
    // unsigned size - 8 below.
    if (rom == nullptr || size <= 7) return false;
    static constexpr char kSignature[8] = {'S', 'I', 'I', 'R', 'T', 'C', '_', 'V'};
    // memchr finds each candidate first byte far faster than a byte loop.
    const uint8_t* const last = rom + (size - 8);  // the last place the signature fits
    for (const uint8_t* p = rom; p <= last; ++p) {
        // The count includes `last` itself, so an image of exactly eight bytes still has one
        // position searched.
        p = static_cast<const uint8_t*>(std::memchr(p, 'S', static_cast<size_t>(last - p) + 1));
        if (p == nullptr) return false;
        if (std::memcmp(p, kSignature, 8) == 0) return true;
    }
    return false;
}

void GbaRtc::attach_scanned(bool signature) {
    // Cleared first, so a new scan that finds no signature, or OSTREL_RTC_OFF set to any value,
    // removes a clock that was present before.
    rtc_present = false;
    if (std::getenv("OSTREL_RTC_OFF") != nullptr) return;
    if (!signature) return;
    rtc_present = true;
    start_clock();
}

void GbaRtc::write_pins(uint8_t value) {
    const bool sck = (value & 1) != 0;
    const bool sio = (value & 2) != 0;
    const bool cs = (value & 4) != 0;
    const bool rising = !rtc_sck_level && sck;
    // Raising CS starts a new command whatever the previous transfer had reached. If SCK rises in
    // the same write, that edge already carries the first command bit.
    if (cs && !rtc_cs_level) {
        rtc_phase = kPhaseCommand;
        rtc_command = 0;
        rtc_bit = 0;
        if (rising) clock_bit(sio);
    } else if (cs) {
        if (rising) clock_bit(sio);
    } else if (rtc_cs_level) {
        // Dropping CS abandons a write that is still incomplete: commit_write runs only after the
        // last data bit, so a partial date never reaches the clock.
        rtc_phase = kPhaseIdle;
    }
    // The levels are stored last because the edge tests above compare against the previous write.
    rtc_sck_level = sck;
    rtc_cs_level = cs;
}

void GbaRtc::clock_bit(bool sio) {
    // Register bytes travel in the opposite bit order to the command: after a command sent most
    // significant bit first, bit 0 of each byte comes first, otherwise bit 7.
    const unsigned position = rtc_command_msb_first ? rtc_bit : 7u - rtc_bit;
    switch (rtc_phase) {
        case kPhaseCommand:
            rtc_command = static_cast<uint8_t>(rtc_command << 1 | (sio ? 1 : 0));
            if (++rtc_bit == 8) decode_command();
            break;
        case kPhaseSend:
            // Once every byte has been sent, further clocks leave the last level on SIO.
            if (rtc_byte_index < rtc_length) {
                rtc_sio_out = static_cast<uint8_t>((rtc_data[rtc_byte_index] >> position) & 1);
                advance_bit();
            }
            break;
        case kPhaseReceive:
            if (rtc_byte_index < rtc_length) {
                uint8_t& byte = rtc_data[rtc_byte_index];
                if (sio) {
                    byte = static_cast<uint8_t>(byte | (1u << position));
                } else {
                    byte = static_cast<uint8_t>(byte & ~(1u << position));
                }
                advance_bit();
            }
            break;
        default:
            break;
    }
}

void GbaRtc::advance_bit() {
    if (rtc_bit < 7) {
        ++rtc_bit;
        return;
    }
    rtc_bit = 0;
    ++rtc_byte_index;
    // The index reaches the length once per transfer, and clock_bit stops advancing there, so
    // extra clocks cannot commit the same write twice.
    if (rtc_phase == kPhaseReceive && rtc_byte_index == rtc_length) commit_write();
}

// A command byte whose upper nibble reads 0110 arrived most significant bit
// first; its register bytes then travel least significant bit first. Any
// other byte is taken as sent the other way round.
void GbaRtc::decode_command() {
    const uint8_t received = rtc_command;
    rtc_command_msb_first = (received >> 4) == 0x6;
    // For example, 0xA6 does not start with 0110 and is reversed to 0x65: register (0x65 >> 1) & 7
    // = 2 with the read bit set, which is a seven-byte date and time read.
    const uint8_t command = rtc_command_msb_first ? received : reverse_bits(received);
    rtc_bit = 0;
    rtc_byte_index = 0;
    std::memset(rtc_data, 0, sizeof rtc_data);
    rtc_register = static_cast<uint8_t>((command >> 1) & 7);
    const bool read = (command & 1) != 0;
    rtc_length = register_length(rtc_register);

    // Selecting register 0 is a reset in itself, for a read or a write: it returns to 12-hour mode
    // and drops the time the game had set.
    if (rtc_register == 0) {
        rtc_control = 0;
        rtc_offset = 0;
    }
    if (read) {
        if (rtc_register == 1) {
            rtc_data[0] = rtc_control;
        } else if (rtc_register == 2 || rtc_register == 3) {
            // The time is taken once, when the command ends, so a second or a day that rolls over
            // during the transfer cannot mix old and new fields.
            const RtcDateTime t = seconds_to_datetime(now());
            if (rtc_register == 2) {
                int32_t year = t.year % 100;
                // The remainder of a negative year is negative in C++: -1 becomes 99, which keeps
                // the cast to unsigned in BCD range.
                if (year < 0) year += 100;
                rtc_data[0] = to_bcd(static_cast<unsigned>(year));
                rtc_data[1] = to_bcd(t.month);
                rtc_data[2] = to_bcd(t.day);
                rtc_data[3] = static_cast<uint8_t>(t.weekday & 7);
                rtc_data[4] = encode_hour(t.hour);
                rtc_data[5] = to_bcd(t.minute);
                rtc_data[6] = to_bcd(t.second);
            } else {
                rtc_data[0] = encode_hour(t.hour);
                rtc_data[1] = to_bcd(t.minute);
                rtc_data[2] = to_bcd(t.second);
            }
        }
    }
    rtc_phase = read ? kPhaseSend : kPhaseReceive;

    if (rtc_trace) {
        std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", unsigned{rtc_register},
                     read ? "read" : "write", static_cast<size_t>(rtc_length),
                     rtc_command_msb_first ? "msb" : "lsb");
    }
}

uint8_t GbaRtc::encode_hour(uint8_t hour) const {
    if (rtc_control & kControl24Hour) return to_bcd(hour);
    // In 12-hour mode bit 7 marks the afternoon and hour 0 is written as 12: 0 gives 0x12, 12
    // gives 0x92 and 15 gives 0x83.
    const unsigned twelve = hour % 12 == 0 ? 12 : hour % 12;
    return static_cast<uint8_t>(to_bcd(twelve) | (hour >= 12 ? 0x80 : 0));
}

uint8_t GbaRtc::decode_hour(uint8_t byte) const {
    // Only two bits of the tens digit count, which keeps the afternoon flag out of the number. In
    // 12-hour mode 0x92 gives 12 % 12 + 12 = 12 and 0x12 gives 0, the reverse of encode_hour.
    const unsigned h = (byte & 0xFu) + ((byte >> 4) & 3u) * 10u;
    if (rtc_control & kControl24Hour) return static_cast<uint8_t>(at_most(h, 23));
    return static_cast<uint8_t>(h % 12 + ((byte & 0x80) ? 12 : 0));
}

void GbaRtc::commit_write() {
    if (rtc_register == 1) {
        rtc_control = rtc_data[0];
        return;
    }
    RtcDateTime t;
    if (rtc_register == 2) {
        // The register holds two year digits, taken as years from 2000. The weekday byte,
        // rtc_data[3], is not used: later reads derive the weekday from the date.
        t.year = 2000 + static_cast<int32_t>(from_bcd(rtc_data[0]));
        const unsigned month = from_bcd(rtc_data[1]);
        const unsigned day = from_bcd(rtc_data[2]);
        t.month = static_cast<uint8_t>(month < 1 ? 1 : at_most(month, 12));
        // The limit is 31 in every month; 30 February 2023 runs on and reads back as 2 March.
        t.day = static_cast<uint8_t>(day < 1 ? 1 : at_most(day, 31));
        t.hour = decode_hour(rtc_data[4]);
        t.minute = static_cast<uint8_t>(at_most(from_bcd(rtc_data[5]), 59));
        t.second = static_cast<uint8_t>(at_most(from_bcd(rtc_data[6]), 59));
    } else if (rtc_register == 3) {
        // A time-only write keeps the date the clock shows now and replaces just the hour, minute
        // and second.
        t = seconds_to_datetime(now());
        t.hour = decode_hour(rtc_data[0]);
        t.minute = static_cast<uint8_t>(at_most(from_bcd(rtc_data[1]), 59));
        t.second = static_cast<uint8_t>(at_most(from_bcd(rtc_data[2]), 59));
    } else {
        return;
    }
    set_time(t);
}

}  // namespace gba
