/*
 * Models the four pins between a game and its cartridge devices: register writes drive the pins,
 * and reads combine the last written data with levels sampled earlier. A data write goes first to
 * the enabled devices and then resamples the inputs, so a device's answer to that write is what
 * the next read returns. Devices are borrowed pointers, and their attach order decides which one
 * wins a contested pin. Snapshots carry the pin state but not the device list.
 */
#include "gba/cartridge/gpio_port.h"

namespace gba {

void GbaGpioPort::attach(GpioDevice* device) {
    if (device == nullptr || gpio_device_count >= kMaxDevices) return;
    for (int32_t i = 0; i < gpio_device_count; ++i) {
        if (gpio_devices[i] == device) return;
    }
    gpio_devices[gpio_device_count++] = device;
}

bool GbaGpioPort::has_enabled_device() const {
    for (int32_t i = 0; i < gpio_device_count; ++i) {
        if (gpio_devices[i]->enabled()) return true;
    }
    return false;
}

uint32_t GbaGpioPort::read(uint32_t rom_offset) const {
    if (!gpio_readable) return 0;
    switch (rom_offset) {
        case kDataOffset:
            // Output pins read back the written data and input pins the sampled levels: data 0x5,
            // direction 0x5 and input 0x2 give 0x5 | 0x2 = 0x7.
            return ((gpio_data & gpio_direction) | (gpio_input & ~gpio_direction)) & 0xF;
        case kDirectionOffset:
            return gpio_direction;
        case kControlOffset:
            return 1;
        default:
            return 0;
    }
}

void GbaGpioPort::write(uint32_t rom_offset, uint32_t value) {
    switch (rom_offset) {
        case kDataOffset:
            gpio_data = static_cast<uint8_t>(value & 0xF);
            // The devices must see the new value before the inputs are sampled, because a device
            // may change its output in write_pins; sampling first would return its answer to the
            // previous write.
            for (int32_t i = 0; i < gpio_device_count; ++i) {
                if (gpio_devices[i]->enabled()) gpio_devices[i]->write_pins(gpio_data);
            }
            sample_inputs();
            break;
        case kDirectionOffset:
            gpio_direction = static_cast<uint8_t>(value & 0xF);
            // Devices are not told about a direction change, but a pin that has just become an
            // input needs its level from them.
            sample_inputs();
            break;
        case kControlOffset:
            gpio_readable = (value & 1) != 0;
            break;
        default:
            break;
    }
}

// Each input pin takes its level from the first enabled device, in attach
// order, that drives it; an undriven input reads 0 and output pins give 0.
void GbaGpioPort::sample_inputs() {
    uint8_t levels = 0;
    for (int pin = 0; pin < 4; ++pin) {
        if (gpio_direction & (1u << pin)) continue;
        for (int32_t i = 0; i < gpio_device_count; ++i) {
            GpioDevice* device = gpio_devices[i];
            if (!device->enabled()) continue;
            const int32_t level = device->read_pin(pin);
            if (level >= 0) {
                levels |= static_cast<uint8_t>((level & 1) << pin);
                break;
            }
        }
    }
    gpio_input = levels;
}

namespace {

struct PortBlock {
    uint8_t data, input, direction, readable;
};

// Every field holds 4 pin bits (or a flag): anything wider did not come from
// a port.
bool read_port_block(SnapshotReader& r, PortBlock* block) {
    block->data = r.read_u8();
    block->input = r.read_u8();
    block->direction = r.read_u8();
    block->readable = r.read_u8();
    const bool valid = r.ok && block->data <= 0xF && block->input <= 0xF &&
                       block->direction <= 0xF && block->readable <= 1;
    if (!valid) r.ok = false;
    return valid;
}

}  // namespace

void GbaGpioPort::save_state(SnapshotWriter& w) const {
    snapshot_put_u8(w, gpio_data);
    snapshot_put_u8(w, gpio_input);
    snapshot_put_u8(w, gpio_direction);
    snapshot_put_u8(w, gpio_readable ? 1 : 0);
}

bool GbaGpioPort::check_state(SnapshotReader& r) {
    PortBlock block{};
    return read_port_block(r, &block);
}

bool GbaGpioPort::load_state(SnapshotReader& r) {
    PortBlock block{};
    if (!read_port_block(r, &block)) return false;
    gpio_data = block.data;
    // The sampled levels come from the block and not from the devices, so this load does not
    // depend on whether their own state has been restored yet.
    gpio_input = block.input;
    gpio_direction = block.direction;
    gpio_readable = block.readable != 0;
    return true;
}

}  // namespace gba
