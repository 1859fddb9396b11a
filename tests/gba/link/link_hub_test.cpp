// The cable hub on real I/O blocks: multiplayer and normal transfers, the
// composed register reads, aborts and every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "cable.h"

namespace {

using namespace link_test;

// SIOCNT bits: bit 13 selects multiplayer mode while bit 12 is clear, bit 14 asks for the
// interrupt at the end, and bit 7 starts a transfer and reads as busy until it ends.
constexpr uint16_t kMultiplayer = 0x2000;
constexpr uint16_t kIrq = 0x4000;
constexpr uint16_t kStart = 0x0080;

// Runs f and returns the message of the E it throws, or an empty string if it throws nothing, so a
// missing exception fails the comparison. An exception of an unrelated type passes through and
// fails the test by itself. Types derived from E are caught too, which leaves the message to tell
// them apart.
template <typename E>
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

TEST(LinkHub, ANewHubReadsIdle) {
    for (size_t n : {2u, 3u, 4u}) {
        Cable c(n);
        for (size_t p = 0; p < n; ++p) {
            for (uint32_t o = kSiomulti0; o <= 0x126; o += 2) EXPECT_EQ(c.read(p, o), 0xFFFF);
            EXPECT_EQ(c.read(p, kSend), 0xFFFF);
            EXPECT_EQ(c.read(p, kRcnt), 0x8000);
            EXPECT_EQ(c.read(p, kSiocnt), 0x0000);
            // All ones means that no serial event is due.
            EXPECT_EQ(c.io[p]->cycles_to_next_serial_event(), 0xFFFFFFFFu);
        }
    }
    EXPECT_EQ(thrown<std::invalid_argument>([] { gba::GbaLinkHub h(1); }),
              "GBA cable requires two to four ports");
    EXPECT_EQ(thrown<std::invalid_argument>([] { gba::GbaLinkHub h(5); }),
              "GBA cable requires two to four ports");
    gba::GbaLinkHub two(2);
    // Ports count from 0, so index 2 is the first one past a two-port hub.
    EXPECT_EQ(thrown<std::out_of_range>([&] { two.endpoint(2); }), "GBA cable port");
    EXPECT_EQ(thrown<std::out_of_range>([&] { two.port_clock(2); }), "GBA cable port");
}

// Every baud rate on every port count: the duration, the busy bit, what each
// port receives, and the interrupt only where SIOCNT bit 14 asks for it.
TEST(LinkHub, MultiplayerTransfersTakeTheirTimeAndDeliverEveryWord) {
    // Rows are the baud codes 0 to 3, columns two, three and four ports: code 3 with three ports
    // is kCycles[3][1], 8376 cycles.
    constexpr uint32_t kCycles[4][3] = {
        {63427, 94884, 125829}, {16241, 24104, 31457}, {10998, 16241, 20972}, {5755, 8376, 10486}};
    for (size_t n : {2u, 3u, 4u}) {
        for (uint16_t baud = 0; baud < 4; ++baud) {
            SCOPED_TRACE(testing::Message() << n << " ports, baud code " << baud);
            Cable c(n);
            c.all(kRcnt, 0);
            for (size_t p = 0; p < n; ++p) {
                // Port 1 leaves bit 14 clear, so each run also shows a port that receives the
                // words without an interrupt.
                c.write(p, kSiocnt, kMultiplayer | baud | (p == 1 ? 0 : kIrq));
                c.write(p, kSend, static_cast<uint16_t>(0x1100 * (p + 1)));
            }
            // Comes after the other ports have their mode and word, because the start needs every
            // port in multiplayer mode.
            c.write(0, kSiocnt, kMultiplayer | baud | kIrq | kStart);
            const uint32_t d = kCycles[baud][n - 2];
            for (size_t p = 0; p < n; ++p) {
                EXPECT_EQ(c.io[p]->cycles_to_next_serial_event(), d);
                EXPECT_NE(c.read(p, kSiocnt) & kStart, 0) << "busy on port " << p;
                EXPECT_EQ(c.read(p, kRcnt) & 1, 0) << "SD low while busy";
            }
            // Stopping one cycle short and then taking the last one pins the end to exactly d; a
            // transfer that ended early would have dropped the busy bit here.
            c.advance(d - 1);
            EXPECT_NE(c.read(1, kSiocnt) & kStart, 0);
            c.advance(1);
            for (size_t p = 0; p < n; ++p) {
                EXPECT_EQ(c.read(p, kSiocnt) & kStart, 0);
                for (size_t k = 0; k < 4; ++k) {
                    // Each port sees the same four words, its own among them. Slots without a port
                    // stay at ones: with three ports they read 0x1100, 0x2200, 0x3300, 0xFFFF.
                    EXPECT_EQ(c.read(p, static_cast<uint32_t>(kSiomulti0 + 2 * k)),
                              k < n ? 0x1100 * (k + 1) : 0xFFFF)
                        << "port " << p << " word " << k;
                }
                EXPECT_EQ(c.io[p]->interrupt_flags(), p == 1 ? 0 : gba::kIrqSerial);
            }
        }
    }
}

TEST(LinkHub, PortsReportTheirIdAndWhetherTheyAreChildren) {
    Cable c(3);
    c.all(kRcnt, 0);
    c.all(kSiocnt, kMultiplayer | 3);
    for (uint16_t p = 0; p < 3; ++p) {
        const uint16_t siocnt = c.read(p, kSiocnt);
        // Bits 4-5 hold the port's number, bit 2 is set on the children and bit 3 once all ports
        // are in multiplayer mode. The hub adds them when the register is read; the mode written
        // above holds none of them.
        EXPECT_EQ((siocnt >> 4) & 3, p);
        EXPECT_EQ((siocnt >> 2) & 1, p != 0 ? 1 : 0);
        EXPECT_EQ((siocnt >> 3) & 1, 1) << "all ports ready";
        // Gives 3 on port 0 and 7 on the children, whose bit 2 agrees with SIOCNT bit 2.
        EXPECT_EQ(c.read(p, kRcnt) & 7, 1 | 2 | (p != 0 ? 4 : 0));
    }
}

TEST(LinkHub, OnlyTheParentStartsAndOnlyWhenEveryPortIsReady) {
    Cable c(2);
    c.all(kRcnt, 0);
    c.all(kSiocnt, kMultiplayer | 3);
    // Writes 0x6F83 to the child. The hub keeps 0x6003: the start bit and bits 8-11 are dropped,
    // and no transfer begins.
    c.write(1, kSiocnt, 0x7FFF & (kMultiplayer | kIrq | 3 | kStart | 0x0F00));
    EXPECT_EQ(c.hub.port(1).siocnt, kMultiplayer | kIrq | 3) << "bits 0-1, 12-14 kept";
    EXPECT_EQ(c.io[0]->cycles_to_next_serial_event(), 0xFFFFFFFFu);

    // Port 1 of this cable never leaves SIOCNT 0, which is normal mode. The parent's start is then
    // ignored without an exception, unlike the starts off the rendezvous further down.
    Cable d(2);
    d.all(kRcnt, 0);
    d.write(0, kSiocnt, kMultiplayer | 3);
    d.write(0, kSiocnt, kMultiplayer | 3 | kStart);
    EXPECT_EQ(d.read(0, kSiocnt) & kStart, 0) << "port 1 is still in normal mode";
    EXPECT_EQ(d.read(1, kSiocnt) & kStart, 0);
}

// A mode and its time: bit 12 makes the word 32 bits instead of 8, and bit 1 cuts a bit from 64
// cycles to 8. 0x1002 thus takes 32 * 8 = 256.
struct NormalCase {
    uint16_t siocnt;  // of both ports, start and clock bits aside
    uint32_t cycles;
};

// Port 1 waits on the external clock; port 0 drives it. Port 1 receives port
// 0's word, port 0 the idle line's ones.
TEST(LinkHub, NormalTransfersShiftAlongTheChain) {
    for (const NormalCase k : {NormalCase{0x0000, 512}, NormalCase{0x0002, 64},
                               NormalCase{0x1000, 2048}, NormalCase{0x1002, 256}}) {
        SCOPED_TRACE(k.siocnt);
        const bool wide = (k.siocnt & 0x1000) != 0;
        Cable c(2);
        c.all(kRcnt, 0);
        c.all(kSiocnt, k.siocnt | kIrq);
        if (wide) {
            // A 32-bit word lies across the first two multiplayer data registers; an 8-bit one
            // goes in the send register.
            c.io[0]->write32(kSiomulti0, 0x5A5A1234u);
            c.io[1]->write32(kSiomulti0, 0x33333333u);
        } else {
            c.write(0, kSend, 0x005A);
            c.write(1, kSend, 0x0033);
        }
        // Port 1 has to be waiting before port 0 drives the clock, since port 0's write is what
        // starts the transfer for both.
        c.write(1, kSiocnt, k.siocnt | kIrq | kStart);
        c.write(0, kSiocnt, k.siocnt | kIrq | kStart | 1);
        EXPECT_EQ(c.io[1]->cycles_to_next_serial_event(), k.cycles);
        c.advance(k.cycles);
        if (wide) {
            EXPECT_EQ(c.io[1]->read32(kSiomulti0), 0x5A5A1234u);
            EXPECT_EQ(c.io[0]->read32(kSiomulti0), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(c.read(1, kSend) & 0xFF, 0x5A);
            EXPECT_EQ(c.read(0, kSend) & 0xFF, 0xFF);
        }
        for (size_t p = 0; p < 2; ++p) {
            EXPECT_EQ(c.read(p, kSiocnt) & kStart, 0);
            EXPECT_EQ(c.io[p]->interrupt_flags(), gba::kIrqSerial);
        }
    }
}

// A way to break off a transfer. The flag picks the kind to set up, and abort runs on it straight
// after the start, before any cycle has passed.
struct AbortCase {
    const char* what;
    bool multiplayer;
    void (*abort)(Cable&);
};

const AbortCase kAborts[] = {
    {"RCNT bit 15 on a child, multiplayer", true, [](Cable& c) { c.write(1, kRcnt, 0x8000); }},
    {"RCNT bit 15 on a child, normal", false, [](Cable& c) { c.write(1, kRcnt, 0x8000); }},
    {"a detached endpoint, multiplayer", true,
     [](Cable& c) { c.io[1]->attach_serial_device(nullptr); }},
    {"the driver clears its start bit", false, [](Cable& c) { c.write(0, kSiocnt, kIrq | 1); }},
    {"a mode change", false, [](Cable& c) { c.write(1, kSiocnt, 0x1000 | kStart); }},
};

TEST(LinkHub, AnAbortedTransferDeliversNothing) {
    for (const AbortCase& k : kAborts) {
        SCOPED_TRACE(k.what);
        Cable c(2);
        c.all(kRcnt, 0);
        c.write(0, kSend, 0x005A);
        c.write(1, kSend, 0x0033);
        if (k.multiplayer) {
            c.all(kSiocnt, kMultiplayer | kIrq | 3);
            c.write(0, kSiocnt, kMultiplayer | kIrq | 3 | kStart);
        } else {
            c.write(1, kSiocnt, kIrq | kStart);
            c.write(0, kSiocnt, kIrq | kStart | 1);
        }
        k.abort(c);
        for (size_t p = 0; p < 2; ++p) {
            // Looks at the hub's own copy of the register, which can still be read for a port
            // whose I/O block has been detached. Both start bits must go, even where the abort
            // itself wrote one, as the mode change does.
            EXPECT_EQ(c.hub.port(p).siocnt & kStart, 0);
            EXPECT_EQ(c.io[p]->cycles_to_next_serial_event(), 0xFFFFFFFFu);
        }
        // Far past the 5755 or 512 cycles these transfers would have taken, so an end that was
        // still scheduled would show up in the checks below.
        c.advance(70000);
        EXPECT_EQ(c.hub.port(1).send & 0xFF, 0x33) << "no data delivered";
        EXPECT_EQ(c.hub.port(1).multi[0], 0xFFFF);
        // Port 0 asked for the interrupt in both setups, so its absence shows that an abort raises
        // none.
        EXPECT_EQ(c.io[0]->interrupt_flags(), 0);
    }
}

TEST(LinkHub, StartsOffTheRendezvousAndUnknownModesAreRefused) {
    Cable c(2);
    c.all(kRcnt, 0);
    c.all(kSiocnt, kMultiplayer | 3);
    // Puts port 1 ten cycles ahead. A start needs the ports at the same clock, as they are after a
    // common advance.
    c.io[1]->advance_serial(10);
    EXPECT_EQ(thrown<std::logic_error>([&] { c.write(0, kSiocnt, kMultiplayer | 3 | kStart); }),
              "SIO start requires a session rendezvous");
    EXPECT_EQ(c.hub.port(0).siocnt, kMultiplayer | 3) << "SIOCNT put back";

    Cable n(2);
    n.all(kRcnt, 0);
    n.io[0]->advance_serial(1);
    EXPECT_EQ(thrown<std::logic_error>([&] { n.write(0, kSiocnt, kStart | 1); }),
              "normal serial start requires a session rendezvous");

    Cable u(2);
    u.all(kRcnt, 0);
    // Bits 12 and 13 together select a mode the hub does not run. The message shows the value as
    // written, start bit included: 0x3000 | 0x80 = 3080.
    EXPECT_EQ(thrown<std::logic_error>([&] { u.write(0, kSiocnt, 0x3000 | kStart); }),
              "unqualified serial start: SIOCNT=3080 RCNT=0000");

    Cable x(2);
    x.all(kRcnt, 0);
    x.write(1, kSiocnt, kStart);
    x.write(0, kSiocnt, kStart | 1);
    // The transfer ends at 512. A step may land on that cycle but not jump over it, and the check
    // comes before the clock moves, so the port is still at 0 afterwards.
    EXPECT_EQ(thrown<std::logic_error>([&] { x.io[0]->advance_serial(513); }),
              "GBA crossed an unprocessed cable event");
    EXPECT_EQ(x.hub.port_clock(0), 0u) << "clock unchanged";
}

}  // namespace
