// Sessions whose consoles are joined by wireless adapters: built in the
// link's order, run through translated code, saved with the domain's "GRFU"
// record and loaded back, and refused where the record or its clocks
// disagree with the session.
#include <cstring>
#include <stdexcept>

#include "linked_demo.h"

namespace {

using linked_test::LinkedDemo;
using linked_test::Session;

// Twelve leading bytes, then one fixed-size record for each of the two adapters. Two is also the
// largest wireless session that qualifies.
constexpr size_t kGrfuBytes = 12 + 2 * gba::GbaWirelessDomain::kAdapterRecordBytes;

// Takes a copy and switches its first link to medium 1, so the given configuration must already
// have a link.
Session::Config wireless(Session::Config c) {
    c.links[0].medium = 1;
    return c;
}

TEST_F(LinkedDemo, WirelessAdaptersSitOnTheConsolesInTheLinksOrder) {
    auto s = make(wireless(config({4, 9}, {9, 4})));
    ASSERT_NE(s->wireless(), nullptr);
    EXPECT_EQ(s->cable(), nullptr);
    EXPECT_THROW(s->require_cable(), std::logic_error);
    // Endpoints follow the link's order, 9 then 4, and not the machine list's order, 4 then 9.
    EXPECT_EQ(s->wireless()->endpoint(0).owner, &s->machine(9).bus.io);
    EXPECT_EQ(s->wireless()->endpoint(1).owner, &s->machine(4).bus.io);
    try {
        Session three(wireless(config({1, 2, 3})));
        ADD_FAILURE() << "three consoles on wireless adapters were built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "wireless adapter sessions are qualified for two machines only");
    }
}

// Two equal sessions get the same input for 120 frames, and one of them loads its own snapshot
// before each frame. Any state that the snapshot missed and that affects the run could show up as
// a digest difference at that frame.
TEST_F(LinkedDemo, AWirelessSessionRunsSavesAndLoadsBackByteIdentically) {
    auto s = make(wireless(config({0, 1})));
    auto reloaded = make(wireless(config({0, 1})));
    for (uint64_t f = 0; f < 120; ++f) {
        const std::vector<uint8_t> bytes = reloaded->snapshot();
        std::string error;
        ASSERT_TRUE(reloaded->load_snapshot(bytes.data(), bytes.size(), &error)) << error;
        ASSERT_EQ(reloaded->snapshot(), bytes) << "frame " << f;
        step(*s, f);
        step(*reloaded, f);
        ASSERT_EQ(s->state_digest(), reloaded->state_digest()) << "frame " << f;
    }
    const std::vector<uint8_t> bytes = s->snapshot();
    const std::vector<uint8_t> link = gbaostrel::save_link_state(*s);
    ASSERT_EQ(link.size(), kGrfuBytes);
    EXPECT_EQ(std::memcmp(link.data(), "GRFU", 4), 0);
    // The link record is the very end of the snapshot, which is what lets the next test find it by
    // counting back from the end.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - static_cast<long>(link.size()), bytes.end()),
              link);
    // Both adapters must have been brought up to the session clock by the end of the frame; a
    // snapshot where they differ is refused on load.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(s->wireless()->adapter_cycle(i), s->clock());
    EXPECT_EQ(s->clock(), 120 * Session::kSessionFrameCycles);
}

TEST_F(LinkedDemo, AWirelessSnapshotWithAnotherAdapterClockIsRefused) {
    auto s = make(wireless(config({0, 1})));
    for (uint64_t f = 0; f < 3; ++f) step(*s, f);
    const std::vector<uint8_t> live = s->snapshot();
    const size_t grfu = live.size() - kGrfuBytes;
    struct Row {
        const char* what;
        size_t at;
        uint8_t value;
        const char* text;
    };
    // Each row overwrites a single byte, so the size stays right and only the content can be
    // refused. After three frames the clock is 842,688, or 0xCDBC0, so taking 1 from its low byte
    // turns C0 into BF without a borrow.
    const Row rows[] = {
        {"adapter 1's clock a cycle behind", grfu + 12 + 1388 + 0,
         static_cast<uint8_t>(live[grfu + 12 + 1388] - 1), "link and session clocks differ"},
        {"a GRFU of another version", grfu + 4, 2, "invalid session link state"},
        {"a hosting byte of 2", grfu + 12 + 72, 2, "invalid session link state"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = live;
        bytes[row.at] = row.value;
        std::string error;
        EXPECT_FALSE(s->load_snapshot(bytes.data(), bytes.size(), &error));
        EXPECT_EQ(error, row.text);
        EXPECT_EQ(s->snapshot(), live);
    }
    // A cable session does not take a wireless session's bytes.
    auto cable = make(2);
    // The text is the identity mismatch, not the link state one, so the bytes are turned away
    // before their GRFU record is judged.
    std::string error;
    EXPECT_FALSE(cable->load_snapshot(live.data(), live.size(), &error));
    EXPECT_EQ(error, "simulation state identity mismatch");
}

}  // namespace
