// The adapter's command set: exact word counts, state conditions, send
// limits, slots, the parent list, sleep, and the worked two-console sequence,
// also continued through a saved and reloaded domain at every transfer.
#include <memory>

#include "radio.h"

namespace {

using namespace radio_test;

// Six words because 0x16 is refused with five; a parent list entry repeats them after its id word,
// so they can be compared as a block.
const Words kGame = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};

// The reply is compared whole, header first: ok(0x12, {0x00830117}) is {0x99660192, 0x00830117}
// and error(2) is {0x996601EE, 2}.
struct CommandCase {
    const char* name;
    uint8_t command;
    Words params;
    Words reply;
};

// Fresh adapters whose handshake is done: neither hosting nor a child.
TEST(WirelessCommands, WordCountsAndStateConditions) {
    // Code 2 answers a wrong word count or an unknown command, code 1 a command whose state is not
    // met. A send without words reports 1 here, not 2. Connecting to nobody is still acknowledged,
    // so a console learns the outcome from 0x20, not from 0x1F.
    const CommandCase cases[] = {
        {"system status", 0x12, {}, ok(0x12, {0x00830117})},
        {"system status with a word", 0x12, {0}, error(2)},
        {"game info with five words", 0x16, {1, 2, 3, 4, 5}, error(2)},
        {"setup without its word", 0x17, {}, error(2)},
        {"an unknown command", 0x18, {}, error(2)},
        {"another unknown one", 0x3C, {}, error(2)},
        {"send without words", 0x24, {}, error(1)},
        {"send without a session", 0x24, {0x300, 0}, error(1)},
        {"children without hosting", 0x1A, {}, error(1)},
        {"children and close without hosting", 0x1B, {}, error(1)},
        {"parents without searching", 0x1D, {}, error(1)},
        {"parents and stop without searching", 0x1E, {}, error(1)},
        {"deliver without hosting", 0x37, {}, error(1)},
        {"slots of nobody", 0x11, {}, ok(0x11, {0})},
        {"status of nobody", 0x13, {}, ok(0x13, {0})},
        {"free slot of nobody", 0x14, {}, ok(0x14, {255})},
        {"no parent", 0x20, {}, ok(0x20, {0x01000000})},
        {"config", 0x15, {}, ok(0x15, {0, 0, 0, 0, 0, 0, 0, 0x101})},
        {"nothing received", 0x26, {}, ok(0x26)},
        {"connect to nobody", 0x1F, {0x6005}, ok(0x1F)},
    };
    // A new pair per row, so no row depends on what an earlier command left behind.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Radio r(2);
        r.handshake(0);
        EXPECT_EQ(r.command(0, c.command, c.params), c.reply);
        // Nothing but the exchange moved.
        const Domain::Adapter& a = r.domain.adapter(0);
        EXPECT_FALSE(a.hosting || a.searching || a.data_pending || a.wait_mode);
        EXPECT_EQ(a.out_len, 0);
    }
}

// join gives adapter 1 slot 0 under parent 0. The send limits are approached from both sides, 17
// and 16 bytes for the child, 88 and 87 for the parent, so a limit that is off by one shows.
TEST(WirelessCommands, AChildCannotHostOrConnectAndSendsAtMostSixteenBytes) {
    Radio r(2);
    join(r, 0, {1});
    EXPECT_EQ(r.command(1, 0x19), error(1));
    EXPECT_EQ(r.command(1, 0x1F, {0x6000}), error(1));
    // The low half is the adapter's own id, 0x6001 here and 0x6000 for the parent below; the upper
    // half differs between a child and a host.
    EXPECT_EQ(r.command(1, 0x13), ok(0x13, {0x05016001}));
    EXPECT_EQ(r.command(1, 0x11), ok(0x11, {0x000000FF}));
    EXPECT_EQ(r.command(0, 0x11), ok(0x11, {0x000000FF}));
    EXPECT_EQ(r.command(0, 0x13), ok(0x13, {0x02006000}));
    // The first word is the next free slot, 1 because the child took slot 0; after it comes a word
    // per child.
    EXPECT_EQ(r.command(0, 0x14), ok(0x14, {1, 0x6001}));
    // Slot 0 keeps its length from bit 8 up. Five data words hold 20 bytes, so it is the length 17
    // that gets refused, not missing data.
    EXPECT_EQ(r.command(1, 0x24, {17u << 8, 0, 0, 0, 0, 0}), error(2));
    EXPECT_EQ(r.command(1, 0x24, {16u << 8, 0, 0, 0}), error(2)) << "fewer bytes than the length";
    EXPECT_EQ(r.command(1, 0x24, {16u << 8, 1, 2, 3, 4}), ok(0x24));
    EXPECT_EQ(r.domain.adapter(1).out_len, 16);
    // A parent sends up to 87 bytes.
    Words big(23, 0);
    // 23 words are the length word and 22 of data, 88 bytes, so a length of 88 is fully supplied
    // and fails on the limit alone.
    big[0] = 88;
    EXPECT_EQ(r.command(0, 0x24, big), error(2));
    big[0] = 87;
    EXPECT_EQ(r.command(0, 0x24, big), ok(0x24));
    // With only its first word a send keeps the bytes it had.
    EXPECT_EQ(r.command(0, 0x24, {5}), ok(0x24));
    // The new length replaces the 87 of the send before.
    EXPECT_EQ(r.domain.adapter(0).out_len, 5);
}

// The setup word 0x00020000 leaves two slots; with 0 a third child fits, as the next test shows.
TEST(WirelessCommands, AParentOfTwoSlotsTakesNoThirdChild) {
    Radio r(3);
    join(r, 0, {1, 2}, 0x00020000);
    EXPECT_EQ(r.domain.adapter(0).slot_count, 2);
    for (uint32_t c : {1u, 2u}) {
        // Slot in the upper half, id in the lower: child 2 reads 0x00016002.
        EXPECT_EQ(r.command(c, 0x20), ok(0x20, {((c - 1) << 16) | (0x6000 + c)}));
    }
    // 255 in place of a free slot means the session is full.
    EXPECT_EQ(r.command(0, 0x14), ok(0x14, {255, 0x6001, 0x16002}));
    // The third connect gets the same acknowledgement as the others. The refusal shows in 0x20,
    // which reads as it does without a parent, and in the parent's empty third entry.
    Radio more(4);
    more.handshake(0);
    EXPECT_EQ(more.command(0, 0x17, {0x00020000}), ok(0x17));
    EXPECT_EQ(more.command(0, 0x19), ok(0x19));
    for (size_t c : {1u, 2u, 3u}) {
        more.handshake(c);
        EXPECT_EQ(more.command(c, 0x1C), ok(0x1C));
        EXPECT_EQ(more.command(c, 0x1F, {0x6000}), ok(0x1F));
    }
    EXPECT_EQ(more.command(3, 0x20), ok(0x20, {0x01000000}));
    EXPECT_EQ(more.domain.adapter(0).children[2], -1);
}

// A child's length field starts at bit 8 + 5 * slot: slot 0 uses 8 to 12 and slot 2 uses 18 to 22,
// so 3 bytes are 3u << 18 = 0x000C0000.
TEST(WirelessCommands, AChildInSlotTwoSendsItsLengthInBitsEighteenToTwentyTwo) {
    Radio r(4);
    join(r, 0, {1, 2, 3});
    // Slots follow the order of connecting, so the third child gets 2.
    EXPECT_EQ(r.domain.adapter(3).own_slot, 2);
    EXPECT_EQ(r.command(3, 0x24, {3u << 18, 0x00CCBBAA}), ok(0x24));
    EXPECT_EQ(r.command(0, 0x26), ok(0x26)) << "nothing before the delivery";
    // 0x37 starts a delivery without new bytes from the parent. It happens later on the domain
    // clock, so the run must pass it before 0x26 has anything to give.
    EXPECT_EQ(r.command(0, 0x37), ok(0x37));
    r.run(4096);
    EXPECT_EQ(r.command(0, 0x26), ok(0x26, {3u << 18, 0x00CCBBAA}));
    // Receiving takes the bytes out, so a second 0x26 is empty.
    EXPECT_EQ(r.command(0, 0x26), ok(0x26));
}

// Adapters 1 to 5 host and adapter 0 searches, so there is one parent more than the list holds.
TEST(WirelessCommands, TheParentListHoldsFourAndForgetsClosedParentsLate) {
    Radio r(6);
    for (size_t p = 1; p < 6; ++p) {
        r.handshake(p);
        EXPECT_EQ(r.command(p, 0x19), ok(0x19));
        EXPECT_EQ(r.command(p, 0x16, kGame), ok(0x16));
    }
    r.handshake(0);
    EXPECT_EQ(r.command(0, 0x1C), ok(0x1C));
    // Seven words per parent: the free slot and the id in one word, then the six game words. The
    // header counts 28, or 0x1C, which makes it 0x99661C9D.
    const Words list = r.command(0, 0x1D);
    ASSERT_EQ(list.size(), 1u + 4 * 7);
    EXPECT_EQ(list[0], command_word(0x9D, 28));
    // Entry e starts at 1 + 7e: for e = 1 the id is list[8] and the game words are list[9] to
    // list[14]. Parents come in index order, so 0x6005 is the one left out.
    for (size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(list[1 + 7 * e], 0x6001 + e);
        EXPECT_EQ(Words(list.begin() + 2 + 7 * e, list.begin() + 8 + 7 * e), kGame);
    }
    // Parents 1 to 4 stop accepting; they stay listed for 0x3000000 cycles
    // past their advertising.
    for (size_t p = 1; p < 5; ++p) EXPECT_EQ(r.command(p, 0x1B), ok(0x1B));
    Words later = r.command(0, 0x1D);
    EXPECT_EQ(later.size(), 1u + 4 * 7);
    EXPECT_EQ(later[1], 0x00FF6001u) << "no free slot while closed";
    // This takes parents 1 to 4 past their limit. Parent 5 never closed, so it now gets the room
    // they held.
    r.run(0x3000000);
    later = r.command(0, 0x1E);
    ASSERT_EQ(later.size(), 1u + 7);
    EXPECT_EQ(later[1], 0x6005u);
    EXPECT_EQ(r.command(0, 0x1D), error(1)) << "0x1E ended the search";
    // A searcher whose clock is behind the advertising sees no closed parent.
    Radio b(2);
    b.handshake(1);
    EXPECT_EQ(b.command(1, 0x19), ok(0x19));
    EXPECT_EQ(b.command(1, 0x1B), ok(0x1B));
    // The advertising now lies 1000000 cycles ahead of adapter 1's clock, and both consoles
    // advance together. Adapter 0's handshake is five transfers, 1280 cycles, and its two commands
    // add a few more, so its search still happens before that point.
    edit(b.domain, 1, [](Domain::Adapter& a) { a.advertised_at = a.cycle + 1000000; });
    b.handshake(0);
    EXPECT_EQ(b.command(0, 0x1C), ok(0x1C));
    EXPECT_EQ(b.command(0, 0x1D), ok(0x1D));
}

// 0x3D still gets its normal reply before the adapter goes quiet, and the child loses its parent
// without any command of its own.
TEST(WirelessCommands, SleepHaltsTheAdapterUntilTheResetEdge) {
    Radio r(2);
    join(r, 0, {1});
    EXPECT_EQ(r.command(0, 0x3D), ok(0x3D));
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kHalted);
    EXPECT_EQ(r.domain.adapter(1).parent, -1);
    // A command, a zero and the opening handshake word all get the same answer, so none of them
    // wakes a halted adapter.
    for (uint32_t w : {command_word(0x12, 0), 0u, 0x494Eu})
        EXPECT_EQ(r.transfer(0, w), 0x80000000u);
    // Bits 15 and 5 go up first with bit 1 low, so the second write changes nothing but bit 1, the
    // rising edge that resets.
    r.write(0, kRcnt, 0x8020);
    r.write(0, kRcnt, 0x8022);
    EXPECT_EQ(r.domain.adapter(0).exchange_state, Domain::kHandshake);
    r.handshake(0);
    EXPECT_EQ(r.command(0, 0x12), ok(0x12, {0x00830117}));
}

// The worked sequence: host, list, connect, send both ways, delivery with the
// parent's event clocked to its waiting console, receive. `halfway` runs in
// the middle of every transfer; it may swap the radio.
// Every step goes through `radio` afresh, since `halfway` may replace it.
uint32_t transfer(std::unique_ptr<Radio>& radio, size_t p, uint32_t w,
                  const std::function<void()>& halfway) {
    // Data goes in before the start bit. The two runs of 128 make up the 256 cycles of a fast
    // transfer, so `halfway` meets it unfinished and a reload there must carry the word and the
    // time left.
    radio->set_data(p, w);
    radio->write(p, kSiocnt, kNormal32Fast | kInternal | kStart);
    radio->run(128);
    if (halfway) halfway();
    radio->run(128);
    EXPECT_EQ(radio->read(p, kSiocnt) & kStart, 0);
    return radio->data(p);
}

// Both adapters must have finished their handshake. The result is what the consoles heard, replies
// and event words in order, so two runs can be compared as a whole.
Words worked_sequence(std::unique_ptr<Radio>& radio, const std::function<void()>& halfway) {
    Words heard;
    // Does the work of Radio::command, whose transfers have no place to call `halfway`.
    const auto cmd = [&](size_t p, uint8_t c, const Words& params) {
        EXPECT_EQ(transfer(radio, p, command_word(c, params.size()), halfway), 0x80000000u);
        for (uint32_t w : params) EXPECT_EQ(transfer(radio, p, w, halfway), 0x80000000u);
        Words reply{transfer(radio, p, 0, halfway)};
        // Bits 8 to 15 of the header count the words to fetch; the idle answer 0x80000000 has 0
        // there, so the loop ends at once.
        for (uint32_t k = 0; k < ((reply[0] >> 8) & 0xFF); ++k) {
            reply.push_back(transfer(radio, p, 0, halfway));
        }
        heard.insert(heard.end(), reply.begin(), reply.end());
        return reply;
    };
    EXPECT_EQ(cmd(0, 0x17, {0}), ok(0x17));
    EXPECT_EQ(cmd(0, 0x16, kGame), ok(0x16));
    EXPECT_EQ(cmd(0, 0x19, {}), ok(0x19));
    EXPECT_EQ(cmd(1, 0x1C, {}), ok(0x1C));
    Words list{0x00006000};
    list.insert(list.end(), kGame.begin(), kGame.end());
    EXPECT_EQ(cmd(1, 0x1D, {}), ok(0x1D, list));
    EXPECT_EQ(cmd(1, 0x1F, {0x00006000}), ok(0x1F));
    EXPECT_EQ(cmd(1, 0x20, {}), ok(0x20, {0x00006001}));
    EXPECT_EQ(cmd(0, 0x1A, {}), ok(0x1A, {0x00006001}));
    EXPECT_EQ(cmd(1, 0x24, {0x300, 0x00CCBBAA}), ok(0x24));
    // 0x25 sends two bytes as 0x24 would and also enters wait mode, so the next transfer of this
    // console is clocked by the adapter.
    EXPECT_EQ(cmd(0, 0x25, {2, 0x00002211}), ok(0x25));
    // Kept as a plain number, so it outlives a swap of the radio.
    const uint64_t due = radio->domain.adapter(0).delivery_at;
    EXPECT_TRUE(radio->domain.adapter(0).wait_mode);
    // The parent's console waits on the external clock.
    radio->write(0, kSiocnt, kNormal32Fast | kIrq | kStart);
    // Stops one cycle short of the delivery, so the single cycle below pins down when it happens.
    radio->run(due - radio->domain.adapter(0).cycle - 1);
    if (halfway) halfway();
    EXPECT_EQ(radio->domain.adapter(1).parent_data_len, 0);
    radio->run(1);
    EXPECT_TRUE(radio->domain.adapter(1).event_pending);
    EXPECT_EQ(radio->domain.adapter(1).event_code, 0x28);
    // The event word is a transfer of its own, 256 cycles long, that begins after the delivery.
    radio->run(128);
    if (halfway) halfway();
    radio->run(128);
    EXPECT_EQ(radio->read(0, kSiocnt) & kStart, 0);
    heard.push_back(radio->data(0));
    EXPECT_EQ(heard.back(), kMark | 0x28);
    // The acknowledgement is the event code with bit 7 set: 0x28 | 0x80 = 0xA8. Wait mode ends
    // once it has been taken.
    radio->set_data(0, kMark | 0xA8);
    radio->write(0, kSiocnt, kNormal32Fast | kIrq | kStart);
    radio->run(128);
    if (halfway) halfway();
    radio->run(128);
    heard.push_back(radio->data(0));
    EXPECT_EQ(heard.back(), 0x80000000u);
    EXPECT_FALSE(radio->domain.adapter(0).wait_mode);
    // The console takes the clock back, as the commands that follow are clocked by it.
    radio->write(0, kSiocnt, kNormal32Fast | kInternal);
    // The parent finds the child's length at slot 0's bits, 3 << 8 = 0x300; the child finds the
    // parent's length in the low bits.
    EXPECT_EQ(cmd(0, 0x26, {}), ok(0x26, {0x300, 0x00CCBBAA}));
    EXPECT_EQ(cmd(1, 0x26, {}), ok(0x26, {2, 0x00002211}));
    return heard;
}

std::unique_ptr<Radio> handshaken_pair() {
    auto r = std::make_unique<Radio>(2);
    r->handshake(0);
    r->handshake(1);
    return r;
}

TEST(WirelessCommands, TheWorkedSequenceAndItsContinuationFromEverySavedPoint) {
    std::unique_ptr<Radio> straight = handshaken_pair();
    const Words expected = worked_sequence(straight, {});
    // A failed first run would make `expected` worthless as a reference.
    ASSERT_FALSE(HasFailure());
    // Count the points, then swap the domain for a reloaded one at each.
    size_t points = 0;
    {
        std::unique_ptr<Radio> r = handshaken_pair();
        // This comes to 52 points: 49 command transfers and three around the event.
        worked_sequence(r, [&] { ++points; });
    }
    // Keeps the loop below from passing just because `halfway` was hardly called.
    ASSERT_GT(points, 40u);
    for (size_t at = 0; at < points; ++at) {
        SCOPED_TRACE(testing::Message() << "reloaded at point " << at);
        std::unique_ptr<Radio> r = handshaken_pair();
        size_t seen = 0;
        const Words heard = worked_sequence(r, [&] {
            // The post-increment lets one call per run through, the one numbered `at`.
            if (seen++ != at) return;
            const std::vector<uint8_t> bytes = r->domain.save_state();
            // No handshake here: the loaded record must bring the whole exchange state, even in
            // mid-transfer.
            auto fresh = std::make_unique<Radio>(2);
            std::string err;
            // A failing ASSERT leaves just the lambda, so the sequence goes on with the old radio
            // and the HasFailure check ends the loop afterwards.
            ASSERT_TRUE(fresh->domain.load_state(bytes.data(), bytes.size(), &err)) << err;
            ASSERT_EQ(fresh->domain.save_state(), bytes);
            // The saved console's registers are the adapter's own.
            r = std::move(fresh);
        });
        EXPECT_EQ(heard, expected);
        if (HasFailure()) break;
    }
}

}  // namespace
