// The serial port: an attached link device, or with none a transfer on the
// internal clock that completes after a fixed time with no partner answering.
#include <stdexcept>

#include "gba/io/gba_io.h"
#include "gba/serial/serial_device.h"

namespace gba {

namespace {

constexpr uint16_t kInternalClock = 0x0001;
constexpr uint16_t kStart = 0x0080;
// Bit 12 the 32-bit normal mode, bit 13 the multi-player mode.
constexpr uint16_t kModeBits = 0x3000;
constexpr uint16_t kIrqAtEnd = 0x4000;
constexpr uint32_t kSiodata8 = 0x12A;

// By (fast clock bit 1) + 2 * (32-bit bit 12).
constexpr uint32_t kTransferCycles[4] = {512, 64, 2048, 256};
// The first shift comes this many cycles after the write that starts the
// transfer, at either clock, and the interrupt in the cycle the start bit
// clears.
constexpr uint32_t kStartLatency = 6;
constexpr uint32_t kIrqLatency = 0;
// sio_busy: 0 idle, kShifting while the bits shift, kIrqDue from the end of
// the transfer until its interrupt.
constexpr uint8_t kShifting = 1;
constexpr uint8_t kIrqDue = 2;

}  // namespace

GbaSerialDevice::~GbaSerialDevice() {
    if (owner != nullptr) {
        owner->attach_serial_device(nullptr);
    }
}

void GbaSerialDevice::raise_serial_irq() {
    if (owner != nullptr) {
        owner->raise_irq(kIrqSerial);
    }
}

void GbaIo::write_siocnt(uint16_t value) {
    const uint16_t old = load16(io_reg::kSiocnt);
    store16(io_reg::kSiocnt, value);
    if ((old & kStart) == 0 && (value & kStart) != 0 && (value & kInternalClock) != 0 &&
        sio_busy == 0) {
        sio_busy = kShifting;
        sio_countdown =
            kStartLatency + kTransferCycles[((value >> 1) & 1) + 2 * ((value >> 12) & 1)];
    }
}

void GbaIo::advance_serial(uint32_t cycles) {
    if (serial_device != nullptr) {
        serial_device->advance(cycles);
        return;
    }
    if (sio_busy == 0) {
        return;
    }
    if (cycles < sio_countdown) {
        sio_countdown -= cycles;
        return;
    }
    const uint16_t siocnt = load16(io_reg::kSiocnt);
    if (sio_busy == kIrqDue) {
        sio_busy = 0;
        sio_countdown = 0;
        raise_irq(kIrqSerial);
        return;
    }
    const uint32_t rest = cycles - sio_countdown;
    sio_busy = 0;
    sio_countdown = 0;
    store16(io_reg::kSiocnt, static_cast<uint16_t>(siocnt & ~kStart));
    // With no partner the input line stays high: every bit shifted in is 1.
    // A normal 8-bit transfer shifts through SIODATA8 alone; the other modes
    // receive into the word at 0x120 (SIODATA32, SIOMULTI0-1).
    if ((siocnt & kModeBits) == 0) {
        regs[kSiodata8] = 0xFF;
    } else {
        store32(io_reg::kSiodata32, 0xFFFFFFFFu);
    }
    if ((siocnt & kIrqAtEnd) != 0) {
        sio_busy = kIrqDue;
        sio_countdown = kIrqLatency;
        advance_serial(rest);
    }
}

uint32_t GbaIo::cycles_to_next_serial_event() const {
    if (serial_device != nullptr) {
        return serial_device->cycles_until_event();
    }
    if (sio_busy != 0) {
        return sio_countdown != 0 ? sio_countdown : 1;
    }
    return 0xFFFFFFFFu;
}

void GbaIo::attach_serial_device(GbaSerialDevice* device) {
    if (device != nullptr && device == serial_device) {
        return;
    }
    if (device != nullptr && device->owner != nullptr) {
        throw std::logic_error("serial device already belongs to a GBA");
    }
    if (GbaSerialDevice* previous = serial_device; previous != nullptr) {
        serial_device = nullptr;
        previous->owner = nullptr;
        previous->on_attach_changed();
    }
    sio_busy = 0;
    sio_countdown = 0;
    if (device != nullptr) {
        serial_device = device;
        device->owner = this;
        device->on_attach_changed();
    }
}

}  // namespace gba
