// A device on the console's serial (link) port. While attached it owns the
// serial registers (0x120-0x12B, RCNT at 0x134) completely: the I/O block
// forwards every access to it and keeps no image of them. It is clocked by its
// console's cycles and reports when its next event is due.
#pragma once

#include <cstdint>

namespace gba {

class GbaIo;

class GbaSerialDevice {
public:
    GbaSerialDevice() = default;
    GbaSerialDevice(const GbaSerialDevice&) = delete;
    GbaSerialDevice& operator=(const GbaSerialDevice&) = delete;
    // Detaches from the owning console.
    virtual ~GbaSerialDevice();

    virtual uint16_t read_register(uint32_t offset) = 0;
    // `mask` names the bits the guest wrote (0x00FF, 0xFF00 or 0xFFFF).
    virtual void write_register(uint32_t offset, uint16_t value, uint16_t mask) = 0;
    virtual void advance(uint32_t cycles) = 0;
    // Cycles until the next event, 0xFFFFFFFF for none.
    virtual uint32_t cycles_until_event() = 0;
    // Told after the device was attached or detached.
    virtual void on_attach_changed() {}

    // Raises the owner's serial interrupt (IF bit 7); nothing when detached.
    void raise_serial_irq();

    GbaIo* owner = nullptr;
};

}  // namespace gba
