/*
 * Drives the serial port through register writes and explicit cycle advances, first on its own
 * clock and then with a device attached. Nothing moves by itself: a test writes the control
 * register at 0x128, asks how far away the next event is, advances, and reads back registers and
 * interrupt flags. With a device attached, the same calls are forwarded to it, and a fake device
 * records what arrives. The last tests cover ownership, which is a pair of pointers (the port's
 * serial_device and the device's owner) that have to change together.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gba/io/gba_io.h"
#include "gba/serial/serial_device.h"

namespace {

using gba::GbaIo;

// The first shift comes 6 cycles after the start write (64 cycles of shifts
// at 2 MHz follow); the start bit clears at the end and the interrupt comes
// in the same cycle.
TEST(SerialInternal, TransferWithNoPartnerCompletes) {
    GbaIo io;
    io.write16(0x128, 0x4083, true);
    // 6 + 64 = 70, so the advance of 69 below stops one cycle short, with the start bit still set
    // and no interrupt flag.
    EXPECT_EQ(io.cycles_to_next_serial_event(), 70u);
    io.advance_serial(69);
    EXPECT_NE(io.read16(0x128) & 0x80, 0);
    EXPECT_EQ(io.interrupt_flags(), 0u);
    io.advance_serial(1);
    EXPECT_EQ(io.read16(0x128) & 0x80, 0);
    EXPECT_EQ(io.interrupt_flags(), gba::kIrqSerial);
    // 0xFFFFFFFF is the answer when no serial event is pending.
    EXPECT_EQ(io.cycles_to_next_serial_event(), 0xFFFFFFFFu);
}

// One advance to or over the end raises the interrupt too; without the
// interrupt bit the transfer is over when the start bit clears.
TEST(SerialInternal, OneAdvanceOverTheEndRaisesTheInterruptToo) {
    struct Case {
        uint16_t siocnt;
        uint32_t advance;
        uint16_t flags;
    };
    for (const Case& c : {Case{0x4083, 70, gba::kIrqSerial}, Case{0x4083, 71, gba::kIrqSerial},
                          Case{0x4083, 500, gba::kIrqSerial}, Case{0x0083, 70, 0}}) {
        GbaIo io;
        io.write16(0x128, c.siocnt, true);
        io.advance_serial(c.advance);
        EXPECT_EQ(io.read16(0x128) & 0x80, 0)
            << std::hex << c.siocnt << " " << std::dec << c.advance;
        EXPECT_EQ(io.interrupt_flags(), c.flags) << c.advance;
        EXPECT_EQ(io.cycles_to_next_serial_event(), 0xFFFFFFFFu) << c.advance;
    }
}

TEST(SerialInternal, OnlyTheShiftedDataRegisterReceivesOnes) {
    // The idle input line reads 1: the register the transfer shifts through
    // ends all ones, the other data register keeps what the game wrote.
    struct Case {
        uint16_t siocnt;
        uint32_t siodata32;  // 0x120-0x123 after the transfer
        uint16_t siodata8;   // 0x12A-0x12B after the transfer
    };
    // 0x0081 shifts 8 bits, so just the low byte of 0x12A turns to ones (0x0AA0 becomes 0x0AFF).
    // 0x1083 has bit 12 set and shifts the 32 bits at 0x120 instead.
    for (const Case& c : {Case{0x0081, 0x12345678u, 0x0AFF}, Case{0x1083, 0xFFFFFFFFu, 0x0AA0}}) {
        GbaIo io;
        io.write32(0x120, 0x12345678u);
        io.write16(0x12A, 0x0AA0, true);
        io.write16(0x128, c.siocnt, true);
        io.advance_serial(io.cycles_to_next_serial_event());
        EXPECT_EQ(io.read32(0x120), c.siodata32) << std::hex << c.siocnt;
        EXPECT_EQ(io.read16(0x12A), c.siodata8) << std::hex << c.siocnt;
    }
}

TEST(SerialInternal, TransferTimes) {
    struct Case {
        uint16_t siocnt;
        uint32_t cycles;
    };
    // Six cycles to the first shift, then 8 or 32 bits at 256 kHz or 2 MHz.
    for (const Case& c : {Case{0x0081, 6 + 512}, Case{0x0083, 6 + 64}, Case{0x1081, 6 + 2048},
                          Case{0x1083, 6 + 256}}) {
        GbaIo io;
        io.write16(0x128, c.siocnt, true);
        EXPECT_EQ(io.cycles_to_next_serial_event(), c.cycles) << std::hex << c.siocnt;
    }
}

TEST(SerialInternal, ExternalClockAndByteWritesNeverStart) {
    GbaIo io;
    // Bit 0 is clear, which selects the external clock. No partner supplies one, so the start bit
    // still reads as set after 100,000 cycles.
    io.write16(0x128, 0x4082, true);
    io.advance_serial(100000);
    EXPECT_EQ(io.sio_busy, 0);
    EXPECT_NE(io.read16(0x128) & 0x80, 0);
    GbaIo bytes;
    // The same value written as a halfword does start a transfer; a byte write leaves the port
    // idle.
    bytes.write8(0x128, 0x83);
    EXPECT_EQ(bytes.sio_busy, 0);
}

// Stands in for an attached device: it stores register writes, adds up the cycles it is given and
// logs each attach change. The log is borrowed, so it must outlive the device.
class FakeDevice : public gba::GbaSerialDevice {
public:
    explicit FakeDevice(std::vector<std::string>* log, std::string name)
        : log_(log), name_(std::move(name)) {}
    uint16_t read_register(uint32_t offset) override {
        // The answer encodes the offset, so a read shows which register was asked for: 0x128 gives
        // 0x1228, whose high byte is 0x12.
        return static_cast<uint16_t>(0x1100 + offset);
    }
    void write_register(uint32_t offset, uint16_t value, uint16_t mask) override {
        writes.push_back({offset, value, mask});
    }
    void advance(uint32_t cycles) override { advanced += cycles; }
    uint32_t cycles_until_event() override { return 77; }
    // Relies on owner being updated before this call; otherwise "on" and "off" would be swapped.
    void on_attach_changed() override { log_->push_back(name_ + (owner ? " on" : " off")); }

    struct Write {
        uint32_t offset;
        uint16_t value, mask;
    };
    std::vector<Write> writes;
    uint64_t advanced = 0;

private:
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(SerialDevice, OwnsTheSerialRegistersWhileAttached) {
    std::vector<std::string> log;
    FakeDevice device(&log, "a");
    GbaIo io;
    io.attach_serial_device(&device);
    EXPECT_EQ(io.read16(0x128), 0x1228u);
    EXPECT_EQ(io.read8(0x129), 0x12);
    // Devices see halfwords at even offsets. A byte at 0x12B arrives as offset 0x12A, value
    // 0x5500, mask 0xFF00, and the word after it arrives as two writes, low half first.
    io.write8(0x12B, 0x55);
    io.write32(0x120, 0xAABBCCDD);
    ASSERT_EQ(device.writes.size(), 3u);
    EXPECT_EQ(device.writes[0].offset, 0x12Au);
    EXPECT_EQ(device.writes[0].value, 0x5500u);
    EXPECT_EQ(device.writes[0].mask, 0xFF00u);
    EXPECT_EQ(device.writes[2].offset, 0x122u);
    EXPECT_EQ(device.writes[2].value, 0xAABBu);
    io.advance_serial(10);
    EXPECT_EQ(device.advanced, 10u);
    EXPECT_EQ(io.cycles_to_next_serial_event(), 77u);
    EXPECT_EQ(io.load16(0x128), 0u) << "the image is not updated";
    device.raise_serial_irq();
    EXPECT_EQ(io.interrupt_flags(), gba::kIrqSerial);
}

TEST(SerialDevice, AttachRules) {
    std::vector<std::string> log;
    FakeDevice a(&log, "a");
    FakeDevice b(&log, "b");
    GbaIo first;
    GbaIo second;
    first.write16(0x128, 0x0081, true);
    first.attach_serial_device(&a);
    EXPECT_EQ(first.sio_busy, 0) << "attaching cancels an internal transfer";
    // A device belongs to one port at a time. The refused attach leaves the second port empty and
    // adds nothing to the log.
    EXPECT_THROW(second.attach_serial_device(&a), std::logic_error);
    EXPECT_EQ(second.serial_device, nullptr);
    first.attach_serial_device(&b);
    EXPECT_EQ(a.owner, nullptr);
    // The displaced device hears of its removal before the new one hears of its arrival.
    EXPECT_EQ(log, (std::vector<std::string>{"a on", "a off", "b on"}));
    first.attach_serial_device(&b);
    EXPECT_EQ(log.size(), 3u) << "re-attaching the same device does nothing";
}

TEST(SerialDevice, DestroyingTheDeviceDetachesIt) {
    std::vector<std::string> log;
    GbaIo io;
    {
        // The inner scope ends the device's life before the port's, so a pointer left behind in
        // the port would dangle.
        FakeDevice device(&log, "a");
        io.attach_serial_device(&device);
    }
    EXPECT_EQ(io.serial_device, nullptr);
    io.write16(0x128, 0x0083, true);
    EXPECT_EQ(io.sio_busy, 1) << "the port is idle and internal again";
}

}  // namespace
