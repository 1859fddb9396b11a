// The adapter's exchange with its console: the handshake, command framing,
// transfer timing on the domain clock, the reset edge, abandoned transfers,
// adapter-clocked events and what detaching an adapter does to its links.
#include <stdexcept>

#include "radio.h"

namespace {

using namespace radio_test;

template <typename E, typename F>
std::string thrown(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

TEST(WirelessDomain, SizeIsOneToTwoHundredFiftySix) {
    EXPECT_EQ(thrown<std::invalid_argument>([] { Domain d(0); }), "invalid wireless domain size");
    EXPECT_EQ(thrown<std::invalid_argument>([] { Domain d(257); }), "invalid wireless domain size");
    Domain big(256);
    EXPECT_EQ(big.adapter(255).adapter_id, 0x60FF);
    EXPECT_NE(thrown<std::out_of_range>([&] { big.endpoint(256); }), "");
    EXPECT_NE(thrown<std::out_of_range>([&] { big.adapter_cycle(256); }), "");
    Radio r(2);
    EXPECT_EQ(r.io[0]->cycles_to_next_serial_event(), 0xFFFFFFFFu);
    EXPECT_EQ(r.read(0, kRcnt), 0x8000);
}

TEST(WirelessDomain, TheHandshakeEchoesTheComplementOfTheLastWord) {
    Radio r(2);
    r.reset(0);
    // The first word after a reset is answered with 0, even the opening one.
    EXPECT_EQ(r.transfer(0, 0xFFFF494E), 0u);
    EXPECT_EQ(r.domain.adapter(0).handshake_step, 1);
    EXPECT_EQ(r.transfer(0, 0xB6B1544E), 0x544EB6B1u);
    EXPECT_EQ(r.domain.adapter(0).handshake_step, 2);
    // A wrong high half is answered but does not advance.
    EXPECT_EQ(r.transfer(0, 0x12344E45), 0x4E45ABB1u);
    EXPECT_EQ(r.domain.adapter(0).handshake_step, 2);
    // Unknown words are answered 0.
    EXPECT_EQ(r.transfer(0, 0x00001234), 0u);
    r.handshake(0);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kIdle);
    // SI reads as the inverse of SO while the console clocks.
    EXPECT_EQ(r.read(0, kSiocnt) & 0x4, 0x4);
    r.write(0, kSiocnt, kNormal32Fast | kInternal | 0x8);
    EXPECT_EQ(r.read(0, kSiocnt) & 0x4, 0);
}

TEST(WirelessDomain, ACommandWithoutWordsRunsAtOnceAndRepliesNextTransfer) {
    Radio r(2);
    r.handshake(0);
    EXPECT_EQ(r.transfer(0, command_word(0x12, 0)), 0x80000000u);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kReplying);
    EXPECT_EQ(r.transfer(0, 0xDEADBEEF), command_word(0x92, 1));
    EXPECT_EQ(r.transfer(0, 0), 0x00830117u);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kIdle);
    // Words that are not a command are ignored while idle.
    EXPECT_EQ(r.transfer(0, 0x12345678), 0x80000000u);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kIdle);
}

// A transfer lasts 256 cycles with SIOCNT bit 1, 2048 without, on the
// adapter's clock, and completes only once every attached console is there.
TEST(WirelessDomain, TransfersCompleteWhenEveryConsoleHasReachedTheirEnd) {
    struct Row {
        uint16_t clock_bit;
        uint32_t cycles;
    };
    for (const Row row : {Row{0x2, 256}, Row{0x0, 2048}}) {
        SCOPED_TRACE(row.cycles);
        Radio r(2);
        r.reset(0);
        r.write(0, kRcnt, 0);
        r.write(0, kSiocnt, static_cast<uint16_t>(0x1000 | row.clock_bit | kInternal | kIrq));
        r.write(0, kSiocnt,
                static_cast<uint16_t>(0x1000 | row.clock_bit | kInternal | kIrq | kStart));
        EXPECT_EQ(r.io[0]->cycles_to_next_serial_event(), row.cycles);
        r.io[0]->advance_serial(row.cycles);
        EXPECT_EQ(r.io[0]->cycles_to_next_serial_event(), 0u);
        EXPECT_NE(r.read(0, kSiocnt) & kStart, 0) << "the other console is still behind";
        r.io[1]->advance_serial(row.cycles - 1);
        EXPECT_NE(r.read(0, kSiocnt) & kStart, 0);
        EXPECT_EQ(r.io[0]->interrupt_flags(), 0);
        r.io[1]->advance_serial(1);
        EXPECT_EQ(r.read(0, kSiocnt) & kStart, 0);
        EXPECT_EQ(r.io[0]->interrupt_flags(), gba::kIrqSerial);
        EXPECT_EQ(r.io[1]->interrupt_flags(), 0);
    }
    // A detached console does not hold the clock back.
    Radio r(2);
    r.io[1]->attach_serial_device(nullptr);
    r.reset(0);
    r.write(0, kSiocnt, kNormal32Fast | kInternal | kStart);
    r.io[0]->advance_serial(256);
    EXPECT_EQ(r.read(0, kSiocnt) & kStart, 0);
}

TEST(WirelessDomain, TheStartBitNeedsTheConsolesClockOrAQueuedEvent) {
    Radio r(2);
    r.reset(0);
    r.write(0, kSiocnt, kNormal32Fast | kStart);
    EXPECT_FALSE(r.domain.adapter(0).transfer_busy);
    EXPECT_EQ(r.io[0]->cycles_to_next_serial_event(), 0xFFFFFFFFu);
    // Outside 32-bit normal mode, or with RCNT in general-purpose mode, the
    // start bit does not stay.
    r.write(0, kSiocnt, 0x2000 | kInternal | kStart);
    EXPECT_EQ(r.read(0, kSiocnt) & kStart, 0);
    r.write(0, kRcnt, 0x8000);
    r.write(0, kSiocnt, kNormal32Fast | kInternal | kStart);
    EXPECT_EQ(r.read(0, kSiocnt) & kStart, 0);
    EXPECT_FALSE(r.domain.adapter(0).transfer_busy);
}

TEST(WirelessDomain, TheResetEdgeIsBitOneRisingWithBitsFifteenAndFive) {
    Radio r(2);
    r.handshake(0);
    edit(r.domain, 0, [](Domain::Adapter& a) { a.rcnt = 0x8022; });
    r.write(0, kRcnt, 0x8022);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kIdle) << "no edge: no reset";
    r.write(0, kRcnt, 0x8020);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kIdle);
    r.write(0, kRcnt, 0x8022);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kHandshake);
    EXPECT_EQ(r.domain.adapter(0).rcnt, 0x8022);
    EXPECT_EQ(r.domain.adapter(0).adapter_id, 0x6000);
}

TEST(WirelessDomain, ClearingTheStartBitAbandonsATransfer) {
    Radio r(2);
    r.handshake(0);
    r.set_data(0, command_word(0x12, 0));
    r.write(0, kSiocnt, kNormal32Fast | kInternal | kIrq | kStart);
    r.run(100);
    r.write(0, kSiocnt, kNormal32Fast | kInternal | kIrq);
    r.run(1000);
    EXPECT_EQ(r.data(0), command_word(0x12, 0)) << "no reply word";
    EXPECT_EQ(r.io[0]->interrupt_flags(), 0);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kIdle) << "the word never arrived";
}

// Wait mode: after 0xA7 the console switches to the external clock and sets
// the start bit; the adapter clocks the event header, then takes the
// acknowledgement.
TEST(WirelessDomain, EventsAreClockedToAWaitingConsoleAndAcknowledged) {
    Radio r(2);
    join(r, 0, {1});
    EXPECT_EQ(r.command(1, 0x27), ok(0x27));
    EXPECT_TRUE(r.domain.adapter(1).wait_mode);
    r.write(1, kSiocnt, kNormal32Fast | kIrq | kStart);
    r.run(10000);
    EXPECT_NE(r.read(1, kSiocnt) & kStart, 0) << "nothing to deliver yet";
    // The parent leaves: its console unplugs the adapter.
    r.io[0]->attach_serial_device(nullptr);
    EXPECT_EQ(r.domain.adapter(0).hosting, false);
    r.run(256);
    EXPECT_EQ(r.read(1, kSiocnt) & kStart, 0);
    EXPECT_EQ(r.data(1), kMark | 0x29);
    EXPECT_EQ(r.domain.adapter(1).parent, -1);
    // A wrong acknowledgement keeps the adapter waiting.
    r.set_data(1, kMark | 0x28);
    r.write(1, kSiocnt, kNormal32Fast | kIrq | kStart);
    r.run(256);
    EXPECT_EQ(r.data(1), 0x80000000u);
    EXPECT_TRUE(r.domain.adapter(1).wait_mode);
    r.set_data(1, kMark | 0xA9);
    r.write(1, kSiocnt, kNormal32Fast | kIrq | kStart);
    r.run(256);
    EXPECT_EQ(r.data(1), 0x80000000u);
    EXPECT_FALSE(r.domain.adapter(1).wait_mode);
    EXPECT_FALSE(r.domain.adapter(1).event_pending);
    EXPECT_EQ(r.domain.adapter(1).exchange_state, Domain::kIdle);
}

TEST(WirelessDomain, ASecondEventIsDroppedAndTheTimeOutWaitsForNone) {
    Radio r(2);
    join(r, 0, {1});
    // One frame of time-out.
    EXPECT_EQ(r.command(1, 0x17, {1}), ok(0x17));
    // The parent delivers nothing but its own event, twice over.
    EXPECT_EQ(r.command(0, 0x24, {3, 0x00332211}), ok(0x24));
    r.run(4096);
    EXPECT_TRUE(r.domain.adapter(1).event_pending);
    EXPECT_EQ(r.domain.adapter(1).event_code, 0x28);
    EXPECT_EQ(r.command(0, 0x30, {1}), ok(0x30));  // drops the child: 0x29 is lost
    EXPECT_EQ(r.domain.adapter(1).event_code, 0x28);
    EXPECT_EQ(r.command(1, 0x27), ok(0x27));
    const uint64_t deadline = r.domain.adapter(1).wait_deadline;
    EXPECT_EQ(deadline - r.domain.adapter(1).cycle, 280896u);
    r.run(300000);
    EXPECT_EQ(r.domain.adapter(1).event_code, 0x28) << "no time-out while an event is pending";

    // With no event pending the time-out comes after its frames.
    Radio t(2);
    t.handshake(0);
    EXPECT_EQ(t.command(0, 0x17, {2}), ok(0x17));
    EXPECT_EQ(t.command(0, 0x27), ok(0x27));
    const uint64_t left = t.domain.adapter(0).wait_deadline - t.domain.adapter(0).cycle;
    EXPECT_EQ(left, 2 * 280896u);
    EXPECT_EQ(t.io[0]->cycles_to_next_serial_event(), left);
    t.run(left - 1);
    EXPECT_FALSE(t.domain.adapter(0).event_pending);
    t.run(1);
    EXPECT_TRUE(t.domain.adapter(0).event_pending);
    EXPECT_EQ(t.domain.adapter(0).event_code, 0x27);
}

TEST(WirelessDomain, AParentDeliveringNoBytesStillCollectsItsChildren) {
    Radio r(2);
    join(r, 0, {1});
    EXPECT_EQ(r.command(1, 0x24, {0x200, 0x0000BBAA}), ok(0x24));
    EXPECT_EQ(r.command(0, 0x37), ok(0x37));
    r.run(4096);
    EXPECT_FALSE(r.domain.adapter(1).event_pending) << "the child got nothing";
    EXPECT_FALSE(r.domain.adapter(1).data_pending);
    EXPECT_TRUE(r.domain.adapter(0).event_pending);
    EXPECT_EQ(r.domain.adapter(0).event_code, 0x28);
    EXPECT_EQ(r.command(0, 0x26), ok(0x26, {0x200, 0x0000BBAA}));
}

TEST(WirelessDomain, ADetachedParentIsResetAndItsChildrenToldWhenTheyNextWait) {
    Radio r(3);
    join(r, 0, {1, 2});
    r.io[0]->attach_serial_device(nullptr);
    const Domain::Adapter& p = r.domain.adapter(0);
    EXPECT_EQ(p.exchange_state, Domain::kHandshake);
    EXPECT_FALSE(p.hosting);
    EXPECT_EQ(p.children[0], -1);
    for (size_t c : {1u, 2u}) {
        EXPECT_EQ(r.domain.adapter(c).parent, -1);
        EXPECT_EQ(r.domain.adapter(c).own_slot, 255);
        EXPECT_EQ(r.command(c, 0x20), ok(0x20, {0x01000000}));
        EXPECT_EQ(r.command(c, 0x27), ok(0x27));
        r.write(c, kSiocnt, kNormal32Fast | kStart);
        r.run(256);
        EXPECT_EQ(r.data(c), kMark | 0x29);
    }
}

}  // namespace
