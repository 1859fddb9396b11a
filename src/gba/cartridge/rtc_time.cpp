// Time sources and calendar conversions of the cartridge clock.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "gba/cartridge/rtc.h"

namespace gba {

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 need
// this: -1 / 86400 must be day -1, so that the second within the day stays in 0..86399.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date. The day enters
// linearly, so a day past the end of its month runs on into the next one.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floor_div(year, 400);
    const int64_t year_of_era = year - era * 400;
    const int64_t shifted_month = month > 2 ? month - 3 : month + 9;
    // The fraction gives the days before each month counted from March: April (1) gives 155 / 5 =
    // 31 and May (2) gives 308 / 5 = 61.
    const int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 Gregorian years have 146,097 days, and 719,468 days lie between 1 March of year 0 and 1
    // January 1970, which therefore comes out as day 0.
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

// The steady clock's starting point is arbitrary, so only the difference between two of these
// values means anything.
int64_t GbaRtc::steady_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t GbaRtc::datetime_to_seconds(const RtcDateTime& t) {
    const int64_t month = t.month < 1 ? 1 : (t.month > 12 ? 12 : t.month);
    const int64_t days = days_from_civil(t.year, month, t.day);
    return days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}

RtcDateTime GbaRtc::seconds_to_datetime(int64_t seconds) {
    const int64_t days = floor_div(seconds, 86400);
    const int64_t second_of_day = seconds - days * 86400;

    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t day_of_era = z - era * 146097;
    // The divisions take out the leap days so that 365 divides evenly. The last term serves the
    // final day of the era: for 146,096 it gives 145,999 / 365 = 399, where 146,000 would give
    // year 400.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;

    RtcDateTime t;
    t.year = static_cast<int32_t>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    // Day 0 was a Thursday, hence the 4. The floor keeps earlier days in 0..6: day -5 gives -1 + 7
    // = 6, a Saturday.
    t.weekday = static_cast<uint8_t>(days + 4 - floor_div(days + 4, 7) * 7);
    t.hour = static_cast<uint8_t>(second_of_day / 3600);
    t.minute = static_cast<uint8_t>(second_of_day / 60 % 60);
    t.second = static_cast<uint8_t>(second_of_day % 60);
    return t;
}

RtcDateTime GbaRtc::host_datetime() const {
    if (rtc_epoch_set) return seconds_to_datetime(rtc_epoch);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // When the host time cannot be read, the clock falls back to midnight on Saturday, 1 January
    // 2000.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        RtcDateTime fallback;
        fallback.year = 2000;
        fallback.weekday = 6;
        return fallback;
    }
    RtcDateTime t;
    t.year = local.tm_year + 1900;
    t.month = static_cast<uint8_t>(local.tm_mon + 1);
    t.day = static_cast<uint8_t>(local.tm_mday);
    t.weekday = static_cast<uint8_t>(local.tm_wday);
    t.hour = static_cast<uint8_t>(local.tm_hour);
    t.minute = static_cast<uint8_t>(local.tm_min);
    // A leap second reads as the last ordinary one.
    t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    return t;
}

void GbaRtc::start_clock() {
    // A clock that is already running keeps its base and the game's offset, so detecting the
    // cartridge again does not reset the time.
    if (rtc_started) return;
    rtc_base = rtc_epoch_set ? rtc_epoch : datetime_to_seconds(host_datetime());
    rtc_control &= static_cast<uint8_t>(~0x80u);
    rtc_offset = 0;
    rtc_started = true;
    rtc_start = steady_seconds();
}

int64_t GbaRtc::source_seconds() const {
    // 2^24 cycles make one second and part seconds are dropped: 33,554,431 cycles still count as
    // 1.
    if (rtc_cycle_clock) return static_cast<int64_t>(rtc_cycles >> 24) + rtc_base;
    if (rtc_started) {
        if (rtc_epoch_set) return rtc_base;
        return steady_seconds() - rtc_start + rtc_base;
    }
    return datetime_to_seconds(host_datetime());
}

int64_t GbaRtc::now() const {
    if (rtc_fixed) return rtc_fixed_seconds + rtc_offset;
    return source_seconds() + rtc_offset;
}

void GbaRtc::use_cycle_clock(int64_t base_seconds, uint64_t start_cycles) {
    rtc_cycle_clock = true;
    rtc_cycles = start_cycles;
    rtc_base = base_seconds;
    // Marking the clock as started makes a later start_clock return early; otherwise it would
    // replace the given base with the host's time.
    rtc_started = true;
    rtc_offset = 0;
}

void GbaRtc::set_time(const RtcDateTime& t) {
    // The source is read without the old offset, so a new setting replaces the previous one: with
    // the source at 1,000 s, setting 1,600 s stores 600.
    rtc_offset = datetime_to_seconds(t) - source_seconds();
    if (rtc_trace) {
        std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n",
                     t.year, unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                     unsigned{t.minute}, unsigned{t.second}, static_cast<long long>(rtc_offset));
    }
}

}  // namespace gba
