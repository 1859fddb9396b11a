/*
 * Tests a cartridge real-time clock at three levels: the calendar arithmetic, the three-wire
 * serial protocol, and the saved state. RtcWire turns register reads and writes into pin changes,
 * so a transfer runs as select, command byte, data bytes, deselect. The time a game sees is a base
 * from one of several sources plus an offset that game writes move, and the tests check the two
 * parts separately. Most protocol tests stop the clock at a known second first, so that the
 * expected bytes are exact.
 */
#include "gba/cartridge/rtc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using gba::GbaRtc;

constexpr uint8_t kSck = 1, kSio = 2, kCs = 4;

// Drives the clock's three pins the way a game does.
struct RtcWire {
    GbaRtc& rtc;

    void select() {
        // Chip select has to be low before it goes high, because the rise is what starts a new
        // command.
        rtc.write_pins(0);
        rtc.write_pins(kCs);
    }
    void deselect() { rtc.write_pins(0); }
    void send_bit(int bit) {
        const uint8_t sio = bit ? kSio : 0;
        // The data bit is set up while the clock is low; the rising edge in the second write takes
        // it.
        rtc.write_pins(kCs | sio);
        rtc.write_pins(kCs | sio | kSck);
    }
    void send_byte(uint8_t byte, bool msb_first) {
        for (int i = 0; i < 8; ++i) send_bit((byte >> (msb_first ? 7 - i : i)) & 1);
    }
    uint8_t receive_byte(bool msb_first) {
        uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            rtc.write_pins(kCs);
            rtc.write_pins(kCs | kSck);
            // Pin 1 is the data line, the bit that kSio (2) masks, and it is sampled after the
            // clock has risen.
            const int bit = rtc.read_pin(1);
            byte = static_cast<uint8_t>(byte | (bit << (msb_first ? 7 - i : i)));
        }
        return byte;
    }
    // A whole transfer: the command (sent most significant bit first, so its
    // register bytes travel least significant bit first), then the bytes.
    std::vector<uint8_t> read(uint8_t reg, size_t count) {
        select();
        // The fixed upper bits are 0110, then three register bits, then 1 for a read: register 2
        // gives 0x60 | 4 | 1 = 0x65.
        send_byte(static_cast<uint8_t>(0x60 | reg << 1 | 1), true);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < count; ++i) out.push_back(receive_byte(false));
        deselect();
        return out;
    }
    void write(uint8_t reg, const std::vector<uint8_t>& bytes) {
        select();
        send_byte(static_cast<uint8_t>(0x60 | reg << 1), true);
        for (uint8_t b : bytes) send_byte(b, false);
        deselect();
    }
};

// A present clock standing still at the given time.
void stand_at(GbaRtc& rtc, int64_t seconds) {
    // The epoch is set before start_clock so that the clock starts from it.
    rtc.rtc_epoch_set = true;
    rtc.rtc_epoch = seconds;
    rtc.rtc_present = true;
    rtc.start_clock();
}

// 2024-02-29 13:45:30, a Thursday.
constexpr int64_t kLeapDayAfternoon = 1709214330;

TEST(RtcCalendar, ConversionsBothWays) {
    struct Case {
        int64_t seconds;
        int32_t year;
        uint8_t month, day, weekday, hour, minute, second;
    };
    // Weekdays count from Sunday as 0, so the Thursday of second 0 is 4. Second -1 must round down
    // to the previous day, not towards zero. The year 2000 is a leap year although it is a
    // century, and 1900 is not.
    for (const Case c :
         {Case{0, 1970, 1, 1, 4, 0, 0, 0}, Case{-1, 1969, 12, 31, 3, 23, 59, 59},
          Case{kLeapDayAfternoon, 2024, 2, 29, 4, 13, 45, 30},
          Case{951782400, 2000, 2, 29, 2, 0, 0, 0}, Case{-2208988800, 1900, 1, 1, 1, 0, 0, 0}}) {
        const RtcDateTime t = GbaRtc::seconds_to_datetime(c.seconds);
        EXPECT_EQ(t.year, c.year) << c.seconds;
        EXPECT_EQ(t.month, c.month) << c.seconds;
        EXPECT_EQ(t.day, c.day) << c.seconds;
        EXPECT_EQ(t.weekday, c.weekday) << c.seconds;
        EXPECT_EQ(t.hour, c.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.minute) << c.seconds;
        EXPECT_EQ(t.second, c.second) << c.seconds;
        EXPECT_EQ(GbaRtc::datetime_to_seconds(t), c.seconds);
    }
    // Days past the end of the month run on into the next one.
    RtcDateTime feb31;
    feb31.year = 2023;
    feb31.month = 2;
    feb31.day = 31;
    RtcDateTime mar3 = feb31;
    mar3.month = 3;
    mar3.day = 3;
    EXPECT_EQ(GbaRtc::datetime_to_seconds(feb31), GbaRtc::datetime_to_seconds(mar3));
}

TEST(RtcProtocol, DateTimeReadInBothCommandBitOrders) {
    GbaRtc rtc;
    stand_at(rtc, kLeapDayAfternoon);
    rtc.rtc_control = 0x40;  // 24-hour mode
    // Each byte is binary-coded decimal, from year to second: 13:45:30 is sent as 0x13, 0x45,
    // 0x30.
    const std::vector<uint8_t> expected = {0x24, 0x02, 0x29, 0x04, 0x13, 0x45, 0x30};

    RtcWire wire{rtc};
    wire.select();
    wire.send_byte(0x65, true);
    EXPECT_TRUE(rtc.rtc_command_msb_first);
    EXPECT_EQ(rtc.rtc_length, 7u);
    std::vector<uint8_t> lsb_first;
    for (int i = 0; i < 7; ++i) lsb_first.push_back(wire.receive_byte(false));
    wire.deselect();
    EXPECT_EQ(lsb_first, expected);
    EXPECT_EQ(rtc.rtc_phase, GbaRtc::kPhaseIdle);

    wire.select();
    // 0x65 is 01100101, and reversed it is 10100110, or 0xA6. The clock tells the order from the
    // command itself and then sends the register bytes in the opposite bit order to the first
    // case.
    wire.send_byte(0xA6, true);  // the same command sent the other way round
    EXPECT_FALSE(rtc.rtc_command_msb_first);
    EXPECT_EQ(rtc.rtc_register, 2);
    std::vector<uint8_t> msb_first;
    for (int i = 0; i < 7; ++i) msb_first.push_back(wire.receive_byte(true));
    wire.deselect();
    EXPECT_EQ(msb_first, expected);
}

TEST(RtcProtocol, HourByteIn12And24HourMode) {
    struct Case {
        int64_t second_of_day;
        uint8_t control, hour_byte;
    };
    // In 12-hour mode bit 7 marks the afternoon and the hour runs 12, 1 to 11: noon is 0x80 | 0x12
    // = 0x92 and 23:59 is 0x80 | 0x11 = 0x91. Control 0x40 selects plain 24-hour values.
    for (const Case c : {Case{0, 0x00, 0x12}, Case{12 * 3600, 0x00, 0x92},
                         Case{23 * 3600 + 59 * 60 + 59, 0x00, 0x91},
                         Case{23 * 3600 + 59 * 60 + 59, 0x40, 0x23}, Case{0, 0x40, 0x00}}) {
        GbaRtc rtc;
        stand_at(rtc, c.second_of_day);
        rtc.rtc_control = c.control;
        RtcWire wire{rtc};
        EXPECT_EQ(wire.read(3, 3)[0], c.hour_byte) << c.second_of_day << " " << int{c.control};
    }
}

TEST(RtcProtocol, TimeWritesMoveOnlyTheOffset) {
    GbaRtc rtc;
    stand_at(rtc, kLeapDayAfternoon);
    RtcWire wire{rtc};
    wire.write(1, {0x40});
    EXPECT_EQ(rtc.rtc_control, 0x40);
    EXPECT_EQ(wire.read(1, 1), std::vector<uint8_t>{0x40});

    wire.write(3, {0x23, 0x59, 0x59});
    EXPECT_EQ(wire.read(3, 3), (std::vector<uint8_t>{0x23, 0x59, 0x59}));
    EXPECT_EQ(rtc.rtc_base, kLeapDayAfternoon);
    // The date is kept: the old time of day is taken off and 23:59:59, which is 86399 seconds, is
    // added. The difference goes into the offset, so the base stays as it was.
    EXPECT_EQ(rtc.now(), kLeapDayAfternoon - (13 * 3600 + 45 * 60 + 30) + 86399);
    wire.write(1, {0x00});
    EXPECT_EQ(wire.read(3, 3), (std::vector<uint8_t>{0x91, 0x59, 0x59}));

    // Writing the date and time clamps what is out of range: hour 0x35 in
    // 24-hour mode is 23, month 0 is January, second 0x75 is 59.
    wire.write(1, {0x40});
    wire.write(2, {0x05, 0x00, 0x10, 0x00, 0x35, 0x30, 0x75});
    // The weekday written as 0 reads back as 1 because it is worked out from the date; 10 January
    // 2005 was a Monday.
    EXPECT_EQ(wire.read(2, 7), (std::vector<uint8_t>{0x05, 0x01, 0x10, 0x01, 0x23, 0x30, 0x59}));
}

TEST(RtcProtocol, ResetClearsControlAndOffsetOnReadAndWrite) {
    for (bool read : {true, false}) {
        GbaRtc rtc;
        stand_at(rtc, 1000);
        rtc.rtc_control = 0x40;
        rtc.rtc_offset = 55;
        RtcWire wire{rtc};
        wire.select();
        // Register 0 carries no data bytes, so the command alone performs the reset, whichever way
        // its read bit is set.
        wire.send_byte(read ? 0x61 : 0x60, true);
        wire.deselect();
        EXPECT_EQ(rtc.rtc_control, 0);
        EXPECT_EQ(rtc.rtc_offset, 0);
        EXPECT_EQ(rtc.now(), 1000);
    }
}

TEST(RtcProtocol, RaisingCsWithAClockEdgeClocksTheFirstBit) {
    GbaRtc rtc;
    stand_at(rtc, 0);
    rtc.write_pins(0);
    rtc.write_pins(kCs | kSck | kSio);
    EXPECT_EQ(rtc.rtc_phase, GbaRtc::kPhaseCommand);
    EXPECT_EQ(rtc.rtc_bit, 1);
    EXPECT_EQ(rtc.rtc_command, 1);
    // Dropping CS abandons the command.
    rtc.write_pins(0);
    EXPECT_EQ(rtc.rtc_phase, GbaRtc::kPhaseIdle);
}

TEST(RtcTime, EpochStandsStillAndGameWritesMoveIt) {
    setenv("OSTREL_RTC_EPOCH", "0", 1);
    GbaRtc rtc;
    // The variable can go at once, because the constructor has already read it.
    unsetenv("OSTREL_RTC_EPOCH");
    ASSERT_TRUE(rtc.rtc_epoch_set);
    const std::vector<uint8_t> rom = {'x', 'S', 'I', 'I', 'R', 'T', 'C', '_', 'V'};
    rtc.detect(rom.data(), rom.size());
    ASSERT_TRUE(rtc.enabled());
    RtcWire wire{rtc};
    wire.write(1, {0x40});
    EXPECT_EQ(wire.read(2, 7), (std::vector<uint8_t>{0x70, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}));
    wire.write(2, {0x24, 0x02, 0x29, 0x00, 0x13, 0x45, 0x30});
    EXPECT_EQ(rtc.now(), kLeapDayAfternoon);
    // The base is second 0 here, so the offset alone equals the whole new time.
    EXPECT_EQ(rtc.rtc_offset, kLeapDayAfternoon);
}

TEST(RtcTime, SourcesInOrder) {
    GbaRtc rtc;
    rtc.use_cycle_clock(1000000, 0);
    // One second is 2^24 cycles, so the two calls add 2 to the starting time.
    rtc.advance_cycles(1u << 24);
    rtc.advance_cycles(1u << 24);
    EXPECT_EQ(rtc.now(), 1000002);
    rtc.rtc_offset = 10;
    rtc.rtc_fixed = true;
    rtc.rtc_fixed_seconds = 500;
    // The fixed time replaces the cycle clock, but the game's offset still applies: 500 + 10.
    EXPECT_EQ(rtc.now(), 510);

    GbaRtc host;
    host.advance_cycles(1u << 30);  // ignored without the cycle clock
    EXPECT_EQ(host.rtc_cycles, 0u);
}

TEST(RtcDetect, SignatureAnywhere) {
    struct Case {
        std::string rom;
        const char* off;
        bool present;
    };
    for (const Case& c : {Case{"abcSIIRTC_Vdef", nullptr, true}, Case{"xxSIIRTC_V", nullptr, true},
                          // A first byte that starts no signature, then one that does.
                          Case{"SSIIRTC_V", nullptr, true}, Case{"SIIRTC_SIIRTC_V", nullptr, true},
                          Case{"SIIRTC_", nullptr, false}, Case{"SIIRTC_W", nullptr, false},
                          Case{"SIIRTC_V", "", false}}) {
        // Set before construction, so the variable is in place for both the constructor and
        // detect.
        if (c.off) setenv("OSTREL_RTC_OFF", c.off, 1);
        GbaRtc rtc;
        rtc.detect(reinterpret_cast<const uint8_t*>(c.rom.data()), c.rom.size());
        unsetenv("OSTREL_RTC_OFF");
        EXPECT_EQ(rtc.enabled(), c.present) << c.rom;
        EXPECT_EQ(rtc.rtc_started, c.present) << c.rom;
    }
}

std::vector<uint8_t> save(const GbaRtc& rtc) {
    SnapshotWriter w;
    rtc.save_state(w);
    return w;
}

TEST(RtcState, SaveLoadSaveGivesTheSameBytes) {
    GbaRtc rtc;
    stand_at(rtc, kLeapDayAfternoon);
    rtc.rtc_offset = 100;
    RtcWire wire{rtc};
    wire.select();
    wire.send_byte(0x65, true);
    wire.receive_byte(false);
    wire.receive_byte(false);
    rtc.write_pins(kCs);  // mid-transfer: byte 2, bit 0
    const std::vector<uint8_t> first = save(rtc);
    ASSERT_EQ(first.size(), GbaRtc::kStateBytes);

    GbaRtc restored;
    restored.rtc_epoch_set = true;  // stands still, so the saved time holds
    SnapshotReader r(first);
    ASSERT_TRUE(restored.load_state(r));
    // The saved block holds the total time, and loading folds the old offset of 100 into the base.
    // That is why both clocks save the same bytes although their offsets differ.
    EXPECT_EQ(restored.rtc_offset, 0);
    EXPECT_EQ(restored.now(), kLeapDayAfternoon + 100);
    EXPECT_EQ(save(restored), first);
    EXPECT_EQ(restored.rtc_byte_index, 2u);
}

TEST(RtcState, HostClockContinuesFromTheSavedTime) {
    GbaRtc rtc;
    rtc.rtc_present = true;
    rtc.start_clock();
    // An hour behind the host, so a restored clock that simply followed the host would be 3600
    // seconds off.
    rtc.rtc_offset = -3600;
    const std::vector<uint8_t> bytes = save(rtc);
    const int64_t saved = rtc.now();
    GbaRtc restored;
    SnapshotReader r(bytes);
    ASSERT_TRUE(restored.load_state(r));
    EXPECT_EQ(restored.rtc_offset, 0);
    EXPECT_LE(restored.now() - saved, 1);  // the host clock may tick meanwhile
    EXPECT_GE(restored.now() - saved, 0);
}

TEST(RtcState, CycleClockCountsTheSavedCyclesOnce) {
    GbaRtc a;
    a.use_cycle_clock(5000, 0);
    a.advance_cycles(3u << 24);
    const std::vector<uint8_t> bytes = save(a);
    ASSERT_EQ(a.now(), 5003);

    // Two machines with different cycle histories load the same state and
    // then agree: the saved 3 seconds count once.
    GbaRtc b, c;
    b.use_cycle_clock(0, 0);
    c.use_cycle_clock(0, 0);
    c.advance_cycles(7u << 24);
    // Loading must replace each machine's own count: if c kept its 7 seconds on top of the saved
    // time, it would read 5010.
    for (GbaRtc* m : {&b, &c}) {
        SnapshotReader r(bytes);
        ASSERT_TRUE(m->load_state(r));
        EXPECT_EQ(m->now(), 5003);
        m->advance_cycles(1u << 24);
        EXPECT_EQ(m->now(), 5004);
    }
    SnapshotReader r(bytes);
    // Loading into the machine that made the state must not add its 3 elapsed seconds again, which
    // would give 5006.
    ASSERT_TRUE(a.load_state(r));
    EXPECT_EQ(a.now(), 5003);
}

TEST(RtcState, MalformedBlocksAreRefusedAndChangeNothing) {
    GbaRtc source;
    stand_at(source, 1000);
    const std::vector<uint8_t> good = save(source);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    // Stores a 64-bit value least significant byte first, the layout of the block's wide fields.
    auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Each edit breaks one rule of a block saved while idle, where index, length and register are
    // all 0. A byte index of 1 then exceeds the length, and a length of 7 belongs to register 2,
    // not 0.
    const std::vector<Case> cases = {
        {"sio level 2", [](auto& b) { b[3] = 2; }},
        {"phase 4", [](auto& b) { b[4] = 4; }},
        {"bit 8", [](auto& b) { b[6] = 8; }},
        {"byte index past length", [&](auto& b) { put64(b, 7, 1); }},
        {"length not the register's", [&](auto& b) { put64(b, 15, 7); }},
        {"register 2 with length 0", [](auto& b) { b[30] = 2; }},
        {"time far beyond any calendar", [&](auto& b) { put64(b, 33, uint64_t{1} << 62); }},
        {"truncated", [](auto& b) { b.resize(b.size() - 1); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        GbaRtc target;
        stand_at(target, 77);
        target.rtc_offset = 3;
        const std::vector<uint8_t> before = save(target);
        SnapshotReader check(bytes);
        EXPECT_FALSE(GbaRtc::check_state(check)) << c.name;
        SnapshotReader r(bytes);
        EXPECT_FALSE(target.load_state(r)) << c.name;
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(save(target), before) << c.name;
        // The saved bytes show only the total, 77 + 3 = 80, so a load that moved the offset into
        // the base would pass the byte comparison. The offset is therefore checked by itself.
        EXPECT_EQ(target.rtc_offset, 3) << c.name;
    }
}

}  // namespace
