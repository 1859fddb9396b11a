// The cartridge's 4-pin general-purpose I/O port and the interface of the
// devices that hang on its pins (clock, gyro, light sensor).
//
// The game reaches the port through three 16-bit registers inside the ROM
// space: data at ROM offset 0xC4, direction at 0xC6, control at 0xC8. A set
// direction bit makes that pin an output of the console; a clear bit lets the
// attached devices drive it. The port samples the device-driven pins only
// after a data or direction write, never on a read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gba/state/snapshot_stream.h"

namespace gba {

class GpioDevice {
public:
    virtual ~GpioDevice() = default;
    // Whether the device is present on this cartridge.
    virtual bool enabled() const = 0;
    // Receives the whole 4-bit data value the game wrote (input pins included).
    virtual void write_pins(uint8_t value) = 0;
    // Level (0 or 1) the device drives on pin 0-3, or -1 when it does not
    // drive that pin.
    virtual int32_t read_pin(int pin) const = 0;
};

class GbaGpioPort {
public:
    static constexpr uint32_t kDataOffset = 0xC4;
    static constexpr uint32_t kDirectionOffset = 0xC6;
    static constexpr uint32_t kControlOffset = 0xC8;
    static constexpr int kMaxDevices = 4;

    uint8_t gpio_data = 0;                       // last data value written, 4 bits
    uint8_t gpio_input = 0;                      // levels sampled from the devices on input pins
    uint8_t gpio_direction = 0;                  // set bit: output of the console
    bool gpio_readable = false;                  // control bit 0: the registers read back
    GpioDevice* gpio_devices[kMaxDevices] = {};  // attach order, not owned
    int32_t gpio_device_count = 0;

    // Appends the device; ignores null, a fifth device and a repeat.
    void attach(GpioDevice* device);
    bool has_enabled_device() const;

    // Register access by ROM offset. Reads give 0 while the port is not
    // readable; 0xC5, 0xC7 and 0xC9 read 0 and ignore writes.
    uint32_t read(uint32_t rom_offset) const;
    void write(uint32_t rom_offset, uint32_t value);

    // The port's block of the bus state: data, input levels, direction and
    // the readable flag, one byte each. The game sets the port up once (the
    // clock's driver makes it readable at start-up), so a state loaded into
    // a fresh machine needs these to keep talking to its devices. load_state
    // checks the block before it changes anything; a malformed block clears
    // the reader's ok, leaves the port as it was and gives false.
    static constexpr size_t kStateBytes = 4;
    void save_state(SnapshotWriter& w) const;
    bool load_state(SnapshotReader& r);
    static bool check_state(SnapshotReader& r);

private:
    void sample_inputs();
};

}  // namespace gba
