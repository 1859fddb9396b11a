// The wireless domain's "GRFU" record: its size and header, the refusals of
// the loader with the domain unchanged after each, and the connects that
// must leave a state the loader takes back.
#include <cstring>

#include "radio.h"

namespace {

using namespace radio_test;

// 1388 bytes: two records and the 12-byte header make the 2788 checked below.
constexpr size_t kRecord = Domain::kAdapterRecordBytes;

// The records follow the 12-byte header in index order, so field(1, 58) is 12 + 1388 + 58 = 1458.
size_t field(size_t adapter, size_t offset) { return 12 + adapter * kRecord + offset; }

// Low byte first, as the record stores its words: 2 becomes 02 00 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(WirelessState, TwoFreshAdaptersSaveTo2788BytesAndLoadBack) {
    Domain d(2);
    const std::vector<uint8_t> bytes = d.save_state();
    ASSERT_EQ(bytes.size(), 2788u);
    // The magic, then version 1 and the adapter count 2, each in four bytes with the low byte
    // first.
    const uint8_t head[12] = {'G', 'R', 'F', 'U', 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), head, 12), 0);
    EXPECT_EQ(bytes[field(1, 58)], 0x01) << "adapter id 0x6001";
    EXPECT_EQ(bytes[field(1, 59)], 0x60);
    Domain other(2);
    std::string err;
    EXPECT_TRUE(other.load_state(bytes.data(), bytes.size(), &err)) << err;
    EXPECT_EQ(other.save_state(), bytes);
    // 12 + 256 * 1388 = 355340.
    EXPECT_EQ(Domain(256).save_state().size(), 355340u);
}

// `edit` changes a valid record of two fresh adapters. `text` is the loader's exact message, which
// tells which kind of check refused it.
struct Refusal {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* text;
};

TEST(WirelessState, RefusedRecordsLeaveTheDomainAsItWas) {
    const Refusal rows[] = {
        {"version 2", [](auto& b) { b[4] = 2; }, "simulation state identity mismatch"},
        {"another magic", [](auto& b) { b[0] = 'X'; }, "simulation state identity mismatch"},
        {"three bytes", [](auto& b) { b.resize(3); }, "truncated simulation state"},
        {"eleven bytes", [](auto& b) { b.resize(11); }, "truncated simulation state"},
        {"another count", [](auto& b) { b[8] = 3; }, "simulation state identity mismatch"},
        {"one byte short", [](auto& b) { b.pop_back(); }, "truncated simulation state"},
        {"one byte more", [](auto& b) { b.push_back(0); }, "trailing RFU state data"},
        {"hosting 2", [](auto& b) { b[field(0, 72)] = 2; }, "invalid state boolean"},
        {"parent 0 in slot 255", [](auto& b) { put32(b, field(1, 80), 0); },
         "invalid wireless adapter state"},
        {"a child of 1 that does not know it",
         [](auto& b) {
             // Byte 72 is the hosting flag and the children start at 84, four bytes each, so this
             // puts adapter 1 in slot 1 while adapter 1 still has no parent.
             b[field(0, 72)] = 1;
             put32(b, field(0, 84 + 4), 1);
         },
         "inconsistent RFU child association"},
        {"a child the parent does not know",
         [](auto& b) {
             // The other direction: adapter 1 names parent 0 at offset 80 and slot 1 at offset 79,
             // but adapter 0 lists no child.
             put32(b, field(1, 80), 0);
             b[field(1, 79)] = 1;
         },
         "inconsistent RFU association"},
        {"adapter 1 as 0x6000", [](auto& b) { b[field(1, 58)] = 0; },
         "inconsistent RFU association"},
        {"a child with 17 bytes",
         [](auto& b) {
             // Adapter 0 does not list this child either, yet the message is the one for a bad
             // adapter: the length is judged before the link.
             put32(b, field(1, 80), 0);
             b[field(1, 79)] = 0;
             b[field(1, 1382)] = 17;
         },
         "invalid wireless adapter state"},
        {"a parent slot with 17 bytes", [](auto& b) { b[field(0, 1384 + 3)] = 17; },
         "invalid RFU child slot"},
        {"a child index past the domain", [](auto& b) { put32(b, field(0, 84), 2); },
         "invalid RFU child slot"},
        {"a parent index past the domain", [](auto& b) { put32(b, field(0, 80), 2); },
         "invalid wireless adapter state"},
        {"its own parent",
         [](auto& b) {
             // Both directions agree here, with adapter 0 as host and as its own child in slot 0,
             // so what is left to refuse is the link to itself.
             put32(b, field(0, 80), 0);
             b[field(0, 79)] = 0;
             b[field(0, 72)] = 1;
             put32(b, field(0, 84), 0);
         },
         "inconsistent RFU association"},
        {"handshake step 6", [](auto& b) { b[field(0, 60)] = 6; },
         "invalid wireless adapter state"},
        {"256 words", [](auto& b) { b[field(0, 63)] = 1; }, "invalid wireless adapter state"},
        {"receiving past its words",
         [](auto& b) {
             // Two words expected and two already taken: while receiving, the position has to stay
             // below the count, as a command runs once its last word is in.
             b[field(0, 66)] = Domain::kReceiving;
             b[field(0, 62)] = 2;
             b[field(0, 64)] = 2;
         },
         "invalid wireless adapter state"},
        {"replying past its words",
         [](auto& b) {
             // A reply is a header and then its words, three transfers for two words, so the
             // position refused here is one higher than when receiving.
             b[field(0, 66)] = Domain::kReplying;
             b[field(0, 62)] = 2;
             b[field(0, 64)] = 3;
         },
         "invalid wireless adapter state"},
        {"exchange state 5", [](auto& b) { b[field(0, 66)] = 5; },
         "invalid wireless adapter state"},
        {"no slots", [](auto& b) { b[field(0, 78)] = 0; }, "invalid wireless adapter state"},
        {"out_len 88", [](auto& b) { b[field(0, 1382)] = 88; }, "invalid wireless adapter state"},
        {"busy without the start bit", [](auto& b) { b[field(0, 68)] = 1; },
         "invalid wireless adapter state"},
        {"a delivery behind the clock",
         [](auto& b) {
             // The clock is at offset 0 and the delivery time at 16; 9 lies before 10, a moment
             // that has already passed.
             b[field(0, 0)] = 10;
             b[field(0, 16)] = 9;
         },
         "invalid wireless adapter state"},
        {"accepting without hosting", [](auto& b) { b[field(1, 73)] = 1; },
         "invalid wireless adapter state"},
    };
    // The live domain holds a parent and a child in the middle of things.
    Radio r(2);
    // This state differs from the fresh record the rows are built on, so even a partly applied
    // load would show against `live`.
    join(r, 0, {1});
    EXPECT_EQ(r.command(1, 0x24, {0x300, 0x00CCBBAA}), ok(0x24));
    const std::vector<uint8_t> live = r.domain.save_state();
    const std::vector<uint8_t> good = Domain(2).save_state();
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.name);
        // A new copy per row, so the edits do not pile up.
        std::vector<uint8_t> bytes = good;
        row.edit(bytes);
        // Preset so that a refusal without a message fails the comparison.
        std::string err = "untouched";
        EXPECT_FALSE(r.domain.load_state(bytes.data(), bytes.size(), &err));
        EXPECT_EQ(err, row.text);
        EXPECT_EQ(r.domain.save_state(), live);
        // The message is optional: a null pointer changes nothing about the refusal.
        EXPECT_FALSE(r.domain.load_state(bytes.data(), bytes.size(), nullptr));
    }
    // Even an unedited record is refused when its adapter count is not the domain's, here 2
    // against 3.
    Domain three(3);
    const std::vector<uint8_t> before = three.save_state();
    std::string err;
    EXPECT_FALSE(three.load_state(good.data(), good.size(), &err));
    EXPECT_EQ(err, "simulation state identity mismatch");
    EXPECT_EQ(three.save_state(), before);
    EXPECT_FALSE(three.load_state(nullptr, 0, &err));
    EXPECT_EQ(err, "truncated simulation state");
}

// Loads `r`'s state into a fresh domain of the same size.
void expect_reloads(Radio& r) {
    // A bare Domain is enough, as the record does not depend on attached consoles. Saving again
    // also catches a field that was accepted but not restored.
    const std::vector<uint8_t> bytes = r.domain.save_state();
    Domain fresh(r.domain.adapter_count());
    std::string err;
    EXPECT_TRUE(fresh.load_state(bytes.data(), bytes.size(), &err)) << err;
    EXPECT_EQ(fresh.save_state(), bytes);
}

// Adapter 0 hosts with adapter 1 as its child and `before` done; then it
// joins adapter 2's session as a child.
struct MendCase {
    const char* name;
    std::function<void(Radio&)> before;
    // 12 bytes fit a child's slot and stay; 40 are over its 16 and become 0, since the loader
    // refuses a child with 17.
    uint8_t out_len_after;
};

// Adapter 0 turns from parent to child with one connect, so its old child, its advertising and a
// send too long for a child must all go. Otherwise the saved state would break the rules tested
// above.
TEST(WirelessState, AParentThatJoinsAnotherAsAChildLeavesALoadableState) {
    // The length and ten words of data: allowed for a parent, too many for a child.
    const Words forty = {40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const MendCase cases[] = {
        {"with a child", [](Radio&) {}, 0},
        {"with 40 bytes pending", [&](Radio& r) { EXPECT_EQ(r.command(0, 0x24, forty), ok(0x24)); },
         0},
        {"with 40 bytes delivered",
         [&](Radio& r) {
             // The run passes the delivery, so nothing is pending any more, but the length of 40
             // still has to be dropped at the connect.
             EXPECT_EQ(r.command(0, 0x24, forty), ok(0x24));
             r.run(4096);
             EXPECT_FALSE(r.domain.adapter(0).data_pending);
         },
         0},
        {"with 12 bytes delivered",
         [&](Radio& r) {
             EXPECT_EQ(r.command(0, 0x24, {12, 1, 2, 3}), ok(0x24));
             r.run(4096);
         },
         12},
    };
    for (const MendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Adapter 0 is the parent that moves, 1 its child, 2 the session it joins and 3 a later
        // searcher.
        Radio r(4);
        join(r, 0, {1});
        r.handshake(2);
        EXPECT_EQ(r.command(2, 0x19), ok(0x19));
        // Runs while adapter 0 still hosts, since its sends use a parent's length and limit.
        c.before(r);
        EXPECT_EQ(r.command(0, 0x1C), ok(0x1C));
        EXPECT_EQ(r.command(0, 0x1F, {0x6002}), ok(0x1F));
        const Domain::Adapter& a = r.domain.adapter(0);
        EXPECT_EQ(a.parent, 2);
        EXPECT_FALSE(a.hosting || a.accepting || a.advertising);
        EXPECT_EQ(a.out_len, c.out_len_after);
        // Both ends of the old link must go; one left behind would be refused on reload as an
        // inconsistent association.
        EXPECT_EQ(a.children[0], -1);
        EXPECT_EQ(r.domain.adapter(1).parent, -1);
        // Told with 0x29, unless a delivery's 0x28 is still unread.
        EXPECT_TRUE(r.domain.adapter(1).event_pending);
        expect_reloads(r);
        // A searcher sees only the new parent.
        r.handshake(3);
        EXPECT_EQ(r.command(3, 0x1C), ok(0x1C));
        const Words list = r.command(3, 0x1D);
        // A header and one entry of seven words; a second entry would mean adapter 0 was still
        // listed.
        ASSERT_EQ(list.size(), 8u);
        // Free slot 1 in the upper half, as adapter 0 now holds slot 0.
        EXPECT_EQ(list[1], 0x00016002u);
        // The next delivery takes at most a slot's bytes from the child.
        EXPECT_EQ(r.command(2, 0x37), ok(0x37));
        r.run(4096);
        // The loader also refuses a parent's slot with 17 bytes, so the state is reloaded once
        // more after the delivery has filled it.
        EXPECT_LE(r.domain.adapter(2).child_data_len[0], 16);
        expect_reloads(r);
    }
}

}  // namespace
