/*
 * Answers the game's pin writes with a rotation sample sent bit by bit. configure decides from the
 * ROM's game code whether the sensor exists; after that write_pins latches and shifts samples, and
 * read_pin only reports the bit shifted out last.
 */
#include "gba/cartridge/gyro.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gba/cartridge/device_options.h"

namespace gba {

namespace {

constexpr uint64_t kGameCodeOffset = 0xAC;
constexpr const char* kGyroGameCodes[] = {"RZWE", "RZWJ", "RZWP"};

bool is_gyro_game(const uint8_t* rom) {
    for (const char* code : kGyroGameCodes) {
        if (std::memcmp(rom + kGameCodeOffset, code, 4) == 0) return true;
    }
    return false;
}

}  // namespace

void GbaGyro::configure(const uint8_t* rom, uint64_t size) {
    *this = GbaGyro{};
    // The four-byte code at 0xAC ends at byte 175, so is_gyro_game needs at least 176 bytes.
    if (rom == nullptr || size <= 175) return;
    gyro_present = is_gyro_game(rom);
    if (!gyro_present) return;

    const char* test = std::getenv("GBAOSTREL_GYRO_TEST");
    if (test == nullptr || test[0] == '\0') return;
    if (std::strcmp(test, "sweep") == 0) {
        gyro_sweep = true;
        return;
    }
    const long long value = device_options::prefixed_integer(test, nullptr);
    // Clamping comes before the narrowing cast: 4,294,967,296 becomes 2,303, where a bare cast
    // would wrap it to 0.
    set_rate(static_cast<int32_t>(std::clamp<long long>(value, kMinRate, kMaxRate)));
}

void GbaGyro::set_rate(int32_t rate) { gyro_rate = std::clamp(rate, kMinRate, kMaxRate); }

// A sample is the reading offset by 1,792, so the rate range maps to 0..4,095.
// The sweep runs a triangle from -1,280 to +1,280 and back over 240 samples.
void GbaGyro::latch_sample() {
    int32_t reading = gyro_rate;
    if (gyro_sweep) {
        const uint32_t position = gyro_sweep_counter++ % 240;
        const int32_t t =
            position < 120 ? static_cast<int32_t>(position) : static_cast<int32_t>(239 - position);
        // t climbs from 0 to 119 and falls back, so position 0 gives -1,280 and positions 119 and
        // 120 both give +1,280.
        reading = t * 2560 / 119 - 1280;
    }
    gyro_shift = static_cast<uint16_t>(reading + 1792);
}

void GbaGyro::shift_bit() {
    gyro_data_valid = true;
    // A 12-bit sample in a 16-bit register puts four zero bits ahead of its data.
    gyro_data_bit = static_cast<uint8_t>((gyro_shift >> 15) & 1);
    gyro_shift = static_cast<uint16_t>(gyro_shift << 1);
}

void GbaGyro::write_pins(uint8_t value) {
    const bool pin0 = (value & 1) != 0;
    const bool pin1 = (value & 2) != 0;
    // Pin 0 acts by level: each write with it high latches a new sample and overrides a clock
    // edge.
    if (pin0) {
        latch_sample();
        shift_bit();
    } else if (gyro_clock_level && !pin1) {
        shift_bit();
    }
    gyro_clock_level = pin1;
    gyro_pin3_level = (value & 8) != 0;
}

int32_t GbaGyro::read_pin(int pin) const {
    if (pin == 2 && gyro_data_valid) return gyro_data_bit;
    return -1;
}

}  // namespace gba
