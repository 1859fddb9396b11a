// Sessions of two to four consoles running our link cable cartridge for 600
// frames: each console's mailbox must hold the words its port sees, and a
// snapshot taken while a transfer runs across the end of a frame must load
// back to the same bytes.
#include <cstring>

#include "link/link_log.h"
#include "linked_demo.h"
#include "ostrel_mailbox.h"
#include "runtime/core/memory_entry.h"

namespace {

using linked_test::LinkedDemo;
using linked_test::Session;

constexpr uint64_t kFrames = 600;
constexpr uint32_t kEwram = 0x02000000;

class LinkCable : public LinkedDemo {
protected:
    std::string cartridge() const override { return "link"; }

    static uint32_t word(const Session::Machine& m, uint32_t address) {
        uint32_t v = 0;
        std::memcpy(&v, &m.bus.ewram[address - kEwram], 4);
        return v;
    }

    // What port `port` of `n` must have logged.
    static std::vector<uint32_t> expected_log(uint32_t port, uint32_t n) {
        std::vector<uint32_t> log;
        for (uint32_t baud = 0; baud < 4; ++baud) {
            for (uint32_t irq = 0; irq < 2; ++irq) {
                for (uint32_t k = 0; k < 4; ++k) {
                    log.push_back(k < n ? (0x1000 * (k + 1) | baud << 4 | irq) : 0xFFFF);
                }
            }
        }
        // A normal transfer shifts each port's data to the next one; the
        // parent reads an open line.
        log.push_back(port == 0 ? 0xFF : 0xA0 | (port - 1));
        log.push_back(port == 0 ? 0xFFFFFFFF : 0x12345600 | (port - 1));
        return log;
    }

    void run_cable(uint32_t n) {
        auto s = make(static_cast<int>(n));
        size_t mid_multiplayer = 0;
        size_t mid_normal = 0;
        const std::vector<uint16_t> no_keys(n, 0);
        for (uint64_t f = 0; f < kFrames; ++f) {
            s->run_frame(no_keys.data(), n);
            const gba::GbaLinkHub::Transfer& t = s->cable()->transfer();
            // Every third frame that ends inside a transfer is saved and
            // loaded; the schedule's ten-frame round meets every kind.
            if (t.active == 0 || f % 3 != 0) continue;
            ++(t.normal_width == 0 ? mid_multiplayer : mid_normal);
            const std::vector<uint8_t> bytes = s->snapshot();
            std::string error;
            ASSERT_TRUE(s->load_snapshot(bytes.data(), bytes.size(), &error))
                << "frame " << f << ": " << error;
            ASSERT_EQ(s->snapshot(), bytes) << "frame " << f;
        }
        EXPECT_EQ(s->clock(), kFrames * Session::kSessionFrameCycles);
        EXPECT_GT(mid_multiplayer, 0u) << "no frame ended inside a multiplayer transfer";
        EXPECT_GT(mid_normal, 0u) << "no frame ended inside a normal transfer";
        for (uint32_t port = 0; port < n; ++port) {
            SCOPED_TRACE(testing::Message() << "port " << port << " of " << n);
            const Session::Machine& m = *s->machines()[port];
            EXPECT_EQ(word(m, OSTREL_MAILBOX_ADDRESS), OSTREL_MAILBOX_MAGIC);
            EXPECT_EQ(word(m, OSTREL_MAILBOX_ADDRESS + OSTREL_MAILBOX_STATUS_OFFSET),
                      OSTREL_STATUS_PASSED)
                << "case " << word(m, OSTREL_MAILBOX_ADDRESS + OSTREL_MAILBOX_CASE_OFFSET);
            EXPECT_EQ(word(m, LINK_LOG_ID), port);
            ASSERT_EQ(word(m, LINK_LOG_COUNT), static_cast<uint32_t>(LINK_LOG_WORDS));
            std::vector<uint32_t> log;
            for (uint32_t i = 0; i < LINK_LOG_WORDS; ++i) {
                log.push_back(word(m, LINK_LOG_WORDS_AT + 4 * i));
            }
            EXPECT_EQ(log, expected_log(port, n));
            // One transfer a frame, ten a round, after a frame of set-up.
            EXPECT_GE(word(m, LINK_LOG_ROUNDS), (kFrames - 2) / 10 - 1);
        }
    }
};

TEST_F(LinkCable, TwoConsolesSeeEveryWordOfSixHundredFrames) { run_cable(2); }
TEST_F(LinkCable, ThreeConsolesSeeEveryWordOfSixHundredFrames) { run_cable(3); }
TEST_F(LinkCable, FourConsolesSeeEveryWordOfSixHundredFrames) { run_cable(4); }

// A console halted in IntrWait for its serial interrupt resumes 4 cycles
// after the transfer's end; one that starts a UART transfer stops the frame
// with the cable's text, and the caller's execution context is back.
TEST_F(LinkCable, HaltedConsolesWakeFourCyclesAfterTheTransferAndUartStartsStop) {
    auto s = make(2);
    const uint16_t no_keys[2] = {};
    uint64_t end = 0;
    for (uint64_t f = 0; f < 40 && end == 0; ++f) {
        s->run_frame(no_keys, 2);
        const gba::GbaLinkHub::Transfer& t = s->cable()->transfer();
        bool all_halted = t.active != 0;
        for (const auto& m : s->machines()) all_halted = all_halted && m->bus.io.halted != 0;
        if (all_halted) end = t.end_time;
    }
    ASSERT_NE(end, 0u) << "no frame ended with both consoles waiting on a transfer";
    s->run_until(end);
    for (const auto& m : s->machines()) EXPECT_NE(m->bus.io.halted, 0);
    s->run_until(end + 1);
    for (const auto& m : s->machines()) {
        EXPECT_EQ(m->bus.io.halted, 0);
        EXPECT_EQ(m->clock.cycles, end + Session::kSessionWakeDelay);
    }

    const uint16_t select[2] = {0, 1u << 2};
    try {
        for (int f = 0; f < 3; ++f) s->run_frame(select, 2);
        ADD_FAILURE() << "the UART start went through";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "unqualified serial start: SIOCNT=3080 RCNT=0000");
    }
    EXPECT_EQ(runtime_active_bus(), nullptr) << "the caller's (empty) context is back";
}

// On wireless adapters the cartridge's multiplayer transfers find no cable:
// the adapters keep no start bit outside 32-bit normal mode, so both
// consoles read port 0, log empty words and wait for a serial interrupt that
// never comes. The session runs, saves and loads all the same.
TEST_F(LinkCable, OnWirelessAdaptersTheCartridgeRunsAndReloadsByteIdentically) {
    Session::Config c = config({0, 1});
    c.links[0].medium = 1;
    auto straight = make(c);
    auto reloaded = make(c);
    for (uint64_t f = 0; f < 60; ++f) {
        const std::vector<uint8_t> bytes = reloaded->snapshot();
        std::string error;
        ASSERT_TRUE(reloaded->load_snapshot(bytes.data(), bytes.size(), &error)) << error;
        ASSERT_EQ(reloaded->snapshot(), bytes) << "frame " << f;
        step(*straight, f);
        step(*reloaded, f);
        ASSERT_EQ(straight->state_digest(), reloaded->state_digest()) << "frame " << f;
    }
    for (const auto& m : straight->machines()) {
        EXPECT_EQ(word(*m, LINK_LOG_ID), 0u);
        ASSERT_EQ(word(*m, LINK_LOG_COUNT), 4u) << "stopped in the first IRQ-driven exchange";
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(word(*m, LINK_LOG_WORDS_AT + 4 * i), 0u);
        EXPECT_NE(m->bus.io.halted, 0);
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(straight->wireless()->adapter(i).siocnt & 0x3000, 0x2000);
        EXPECT_EQ(straight->wireless()->adapter_cycle(i), straight->clock());
    }
}

}  // namespace
