#include "gba/cartridge/gpio_port.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gba::GbaGpioPort;

// A device that records what the port sends and drives fixed pin levels.
class FakeDevice : public gba::GpioDevice {
public:
    bool present = true;
    int32_t levels[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> writes;

    bool enabled() const override { return present; }
    void write_pins(uint8_t value) override { writes.push_back(value); }
    int32_t read_pin(int pin) const override { return levels[pin]; }
};

TEST(GpioPort, AttachIgnoresNullRepeatsAndAFifthDevice) {
    GbaGpioPort port;
    FakeDevice devices[5];
    port.attach(nullptr);
    port.attach(&devices[0]);
    port.attach(&devices[0]);
    EXPECT_EQ(port.gpio_device_count, 1);
    for (FakeDevice& d : devices) port.attach(&d);
    EXPECT_EQ(port.gpio_device_count, 4);
    EXPECT_EQ(port.gpio_devices[3], &devices[3]);
}

TEST(GpioPort, HasEnabledDeviceOnlyWhenOneIsPresent) {
    GbaGpioPort port;
    FakeDevice absent;
    absent.present = false;
    port.attach(&absent);
    EXPECT_FALSE(port.has_enabled_device());
    FakeDevice present;
    port.attach(&present);
    EXPECT_TRUE(port.has_enabled_device());
}

TEST(GpioPort, RegistersReadBackOnlyWhenReadable) {
    GbaGpioPort port;
    FakeDevice device;
    port.attach(&device);
    port.write(0xC6, 0xFF);
    port.write(0xC4, 0x1A);
    EXPECT_EQ(port.read(0xC4), 0u) << "not readable yet";
    EXPECT_EQ(device.writes, std::vector<uint8_t>{0xA}) << "writes reach devices regardless";
    port.write(0xC8, 1);
    EXPECT_EQ(port.read(0xC4), 0xAu);
    EXPECT_EQ(port.read(0xC6), 0xFu);
    EXPECT_EQ(port.read(0xC8), 1u);
    EXPECT_EQ(port.read(0xC5), 0u);
    port.write(0xC5, 0xF);
    EXPECT_EQ(port.read(0xC4), 0xAu);
}

TEST(GpioPort, InputPinsComeFromTheFirstDrivingDeviceOutputsFromTheGame) {
    GbaGpioPort port;
    FakeDevice absent, first, second;
    absent.present = false;
    absent.levels[0] = absent.levels[1] = absent.levels[2] = absent.levels[3] = 1;
    first.levels[1] = 1;   // drives pin 1 high
    second.levels[1] = 0;  // loses to the first on pin 1
    second.levels[2] = 1;  // drives pin 2
    second.levels[3] = 1;  // pin 3 will be an output
    port.attach(&absent);
    port.attach(&first);
    port.attach(&second);
    port.write(0xC8, 1);
    port.write(0xC6, 0x8);  // pin 3 output, the rest inputs
    port.write(0xC4, 0x0);
    // Pin 0 undriven (0), pin 1 from first, pin 2 from second, pin 3 the
    // game's own 0 although a device drives it.
    EXPECT_EQ(port.read(0xC4), 0x6u);
    EXPECT_TRUE(absent.writes.empty());

    // Sampling happens on writes only, not on reads.
    first.levels[1] = 0;
    EXPECT_EQ(port.read(0xC4), 0x6u);
    port.write(0xC6, 0x8);
    EXPECT_EQ(port.read(0xC4), 0x4u);
}

}  // namespace

namespace {

// A port set up by the game (readable, pins 0 and 2 outputs) comes back
// whole in a fresh port, and a block no port writes is refused untouched.
TEST(GpioPortState, RoundTripsIntoAFreshPortAndRefusesImpossibleBlocks) {
    gba::GbaGpioPort port;
    port.write(gba::GbaGpioPort::kControlOffset, 1);
    port.write(gba::GbaGpioPort::kDirectionOffset, 0x5);
    port.write(gba::GbaGpioPort::kDataOffset, 0x5);
    SnapshotWriter w;
    port.save_state(w);
    ASSERT_EQ(w.size(), gba::GbaGpioPort::kStateBytes);

    gba::GbaGpioPort fresh;
    SnapshotReader r(w);
    ASSERT_TRUE(fresh.load_state(r));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(fresh.read(gba::GbaGpioPort::kControlOffset), 1u);
    EXPECT_EQ(fresh.read(gba::GbaGpioPort::kDirectionOffset), 0x5u);
    EXPECT_EQ(fresh.read(gba::GbaGpioPort::kDataOffset), 0x5u);

    const std::vector<std::vector<uint8_t>> bad = {
        {0x10, 0, 0, 1}, {0, 0x10, 0, 1}, {0, 0, 0x10, 1}, {0, 0, 0, 2}, {0, 0, 0}};
    for (const std::vector<uint8_t>& block : bad) {
        gba::GbaGpioPort target;
        target.write(gba::GbaGpioPort::kDirectionOffset, 0x3);
        SnapshotReader br(block.data(), block.size());
        EXPECT_FALSE(target.load_state(br));
        EXPECT_FALSE(br.ok);
        EXPECT_EQ(target.gpio_direction, 0x3);
        EXPECT_FALSE(target.gpio_readable);
    }
}

}  // namespace
