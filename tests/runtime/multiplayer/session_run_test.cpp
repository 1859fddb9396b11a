// Assembly, the frame step and the snapshot round trip of linked demo
// consoles.
#include <cstring>

#include "linked_demo.h"
#include "runtime/core/memory_entry.h"

namespace {

using linked_test::LinkedDemo;
using linked_test::Session;

constexpr uint64_t kFrame = Session::kSessionFrameCycles;

TEST_F(LinkedDemo, MachinesSitOnTheCableInTheLinksOrder) {
    auto s = make(config({7, 3}, {3, 7}));
    ASSERT_EQ(s->machines().size(), 2u);
    EXPECT_EQ(s->machines()[0]->id, 7);
    EXPECT_EQ(s->machine(3).bus.io.serial_device, &s->cable()->endpoint(0));
    EXPECT_EQ(s->machine(7).bus.io.serial_device, &s->cable()->endpoint(1));
    EXPECT_THROW(s->machine(5), std::out_of_range);
    EXPECT_EQ(s->clock(), 0u);
    for (const auto& m : s->machines()) {
        EXPECT_EQ(m->clock.cycles, 0u);
        EXPECT_EQ(m->cpu.cpu.cpsr, 0xD3u);
    }
    auto fresh = s->create_fresh();
    EXPECT_EQ(fresh->machine(3).bus.io.serial_device, &fresh->cable()->endpoint(0));
    EXPECT_EQ(fresh->machine(7).bus.rom, nullptr) << "a fresh session has bare consoles";
}

TEST_F(LinkedDemo, ARowMustCoverEverySeatAndSetsKeysActiveLow) {
    auto s = make(2);
    const uint16_t three[3] = {};
    EXPECT_THROW(s->run_frame(three, 3), std::invalid_argument);
    EXPECT_EQ(s->clock(), 0u);
    const uint16_t keys[2] = {0x0401, 0};
    s->run_frame(keys, 2);
    EXPECT_EQ(s->machine(0).bus.io.key_player, 0x3FE) << "A pressed, bit 10 ignored";
    EXPECT_EQ(s->machine(0).bus.io.key_touch, 0x3FF);
    EXPECT_EQ(s->clock(), kFrame);
}

// Each console of a linked session runs the same machine as a console run
// alone would: the session clock is frames x 280,896 and every CPU clock is
// at or just past it (a halted one may stand behind).
TEST_F(LinkedDemo, TheSessionClockIsFramesTimesTheFrameCycles) {
    for (int n : {2, 4}) {
        SCOPED_TRACE(n);
        auto s = make(n);
        for (uint64_t f = 0; f < 60; ++f) step(*s, f);
        EXPECT_EQ(s->clock(), 60 * kFrame);
        for (const auto& m : s->machines()) {
            if (m->bus.io.halted == 0) {
                EXPECT_GE(m->clock.cycles, s->clock());
                EXPECT_LT(m->clock.cycles, s->clock() + 64);
            }
            EXPECT_EQ(m->ppu.frame_count, 60u);
        }
        EXPECT_EQ(runtime_active_bus(), nullptr) << "the caller's (empty) context is back";
    }
}

TEST_F(LinkedDemo, SnapshotsAreStableAndSplitIntoTheirDigestParts) {
    auto s = make(3);
    for (uint64_t f = 0; f < 20; ++f) step(*s, f);
    const std::vector<uint8_t> a = s->snapshot();
    EXPECT_EQ(a, s->snapshot());
    EXPECT_EQ(s->state_digest(), gbaostrel::state_digest_fnv1a(a.data(), a.size()));
    EXPECT_EQ(std::memcmp(a.data(), "GBSS\x02\0\0\0", 8), 0);

    // Header and clock, machine 0's record, the others', the link section.
    const auto parts = s->digest_parts();
    const std::vector<uint8_t> link = gbaostrel::save_link_state(*s);
    EXPECT_EQ(link.size(), 124u);
    const size_t link_start = a.size() - 4 - link.size();
    SimStateWriter header;
    gbaostrel::write_session_header(header, *s);
    const size_t head = header.size() + 8;
    std::vector<uint8_t> session(a.begin(), a.begin() + static_cast<long>(head));
    session.insert(session.end(), a.begin() + static_cast<long>(link_start), a.end());
    EXPECT_EQ(parts.session_state, gbaostrel::state_digest_fnv1a(session.data(), session.size()));
    const linked_test::Layout l = linked_test::layout_of(*s, a);
    EXPECT_EQ(l.machine0, head);
    const size_t cut = l.machine1;
    EXPECT_EQ(parts.first_machine, gbaostrel::state_digest_fnv1a(a.data() + head, cut - head));
    EXPECT_EQ(parts.other_machines,
              gbaostrel::state_digest_fnv1a(a.data() + cut, link_start - cut));
}

// Rollback's contract: a session that loads its own snapshot before every
// frame runs exactly as one that never does, and a snapshot taken right
// after a load is the loaded bytes.
TEST_F(LinkedDemo, LoadingBeforeEveryFrameChangesNothing) {
    constexpr uint64_t kFrames = 300;
    auto straight = make(2);
    auto reloaded = make(2);
    for (uint64_t f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> bytes = reloaded->snapshot();
        std::string error;
        ASSERT_TRUE(reloaded->load_snapshot(bytes.data(), bytes.size(), &error)) << error;
        ASSERT_EQ(reloaded->snapshot(), bytes) << "frame " << f;
        step(*straight, f);
        step(*reloaded, f);
        ASSERT_EQ(straight->state_digest(), reloaded->state_digest()) << "frame " << f;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(straight->machines()[i]->clock.cycles, reloaded->machines()[i]->clock.cycles);
        }
    }
}

}  // namespace
