// The cable's "GLNK" link state: its exact bytes, a transfer carried across
// a save and load, and each validity rule refusing with the hub unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cable.h"

namespace {

using namespace link_test;

// Stores v low byte first whatever the host's byte order, over bytes the blob already holds. It
// does not grow the vector, so at + sizeof(T) must not pass its end. T is named at the call
// because it sets the width: put<uint16_t>(b, 64, 0x1080) writes 0x80, then 0x10.
template <typename T>
void put(std::vector<uint8_t>& b, size_t at, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(LinkHubState, AnIdleTwoPortHubWritesItsExactBytes) {
    Cable c(2);
    std::vector<uint8_t> want = {'G', 'L', 'N', 'K', 2, 0, 0, 0, 2, 0, 0, 0};
    // The transfer fields at rest: active byte at 12, end time at 13, width at 21, start mask at
    // 22. With the 12-byte header and the eight 0xFF bytes they put the first port record at 12 +
    // 35 + 8 = 55, the base the edits below count from.
    want.resize(want.size() + 1 + 8 + 1 + 1 + 8 + 16, 0);
    want.resize(want.size() + 8, 0xFF);
    for (int p = 0; p < 2; ++p) {
        // A port record is 23 bytes: the attached flag, the 64-bit clock at +1, SIOCNT at +9, RCNT
        // at +11 (0x8000 at rest), then ten bytes of ones for the data words.
        const uint8_t port[23] = {1,    0,    0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0x00, 0x80, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        want.insert(want.end(), port, port + 23);
    }
    EXPECT_EQ(c.hub.save_state(), want);
    // 55 + 23 * n bytes: 55 + 69 = 124 for three ports, 55 + 92 = 147 for four.
    EXPECT_EQ(Cable(3).hub.save_state().size(), 124u);
    EXPECT_EQ(Cable(4).hub.save_state().size(), 147u);
}

TEST(LinkHubState, ATransferInFlightCompletesAtTheSameTimeAfterALoad) {
    Cable a(2);
    a.all(kRcnt, 0);
    a.all(kSiocnt, 0x2000 | 0x4000 | 3);
    a.write(0, kSend, 0x1234);
    a.write(1, kSend, 0x5678);
    a.write(0, kSiocnt, 0x2000 | 0x4000 | 3 | 0x80);
    // Stops 1000 cycles into a transfer of 5755, so the blob has to carry the 4755 still to run.
    a.advance(1000);
    const std::vector<uint8_t> blob = a.hub.save_state();
    EXPECT_EQ(blob[12], 1) << "active";

    // No register of b is written, so the words it reads at the end can have come from the blob
    // alone.
    Cable b(2);
    std::string error;
    ASSERT_TRUE(b.hub.load_state(blob.data(), blob.size(), &error));
    EXPECT_EQ(b.hub.save_state(), blob);
    EXPECT_EQ(b.io[0]->cycles_to_next_serial_event(), 5755u - 1000);
    b.advance(5755 - 1000);
    EXPECT_EQ(b.read(1, kSiomulti0), 0x1234);
    EXPECT_EQ(b.read(0, 0x122), 0x5678);
}

// A normal 8-bit transfer in flight, slow clock, both ports taking part.
std::vector<uint8_t> normal_in_flight() {
    Cable c(2);
    c.all(kRcnt, 0);
    // Port 1 waits on the external clock before port 0, with clock bit 0 set, starts the transfer.
    // It ends at cycle 512 and is saved with both port clocks at 100.
    c.write(1, kSiocnt, 0x80);
    c.write(0, kSiocnt, 0x81);
    c.advance(100);
    return c.hub.save_state();
}

// One change to a freshly saved blob and whether the load must still take it. The accepted rows
// keep the rules from refusing too much.
struct Edit {
    const char* what;
    std::vector<uint8_t> (*blob)();
    void (*edit)(std::vector<uint8_t>&);
    bool accepted;
};

std::vector<uint8_t> idle() { return Cable(2).hub.save_state(); }

const Edit kEdits[] = {
    {"the blob as saved", normal_in_flight, [](std::vector<uint8_t>&) {}, true},
    {"one byte short", idle, [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
    {"one byte over", idle, [](std::vector<uint8_t>& b) { b.push_back(0); }, false},
    {"another magic", idle, [](std::vector<uint8_t>& b) { b[3] = 'X'; }, false},
    {"version 1", idle, [](std::vector<uint8_t>& b) { b[4] = 1; }, false},
    {"width 16", normal_in_flight, [](std::vector<uint8_t>& b) { b[21] = 16; }, false},
    {"width 32 over 256 cycles", normal_in_flight,
     [](std::vector<uint8_t>& b) {
         // 32 bits at the fast rate take 32 * 8 = 256 cycles. SIOCNT has to change along with the
         // width, since bit 12 is what selects 32 bits.
         b[21] = 32;
         put<uint64_t>(b, 13, 256);
         for (size_t p = 0; p < 2; ++p) put<uint16_t>(b, 55 + 23 * p + 9, 0x1080);
     },
     true},
    {"width 32 over 512 cycles", normal_in_flight,
     [](std::vector<uint8_t>& b) {
         // The same edit with the end at 512, which is the time of a slow 8-bit transfer; 32 bits
         // take 256 or 2048.
         b[21] = 32;
         put<uint64_t>(b, 13, 512);
         for (size_t p = 0; p < 2; ++p) put<uint16_t>(b, 55 + 23 * p + 9, 0x1080);
     },
     false},
    {"a start mask past the ports", normal_in_flight, [](std::vector<uint8_t>& b) { b[22] = 0x04; },
     false},
    {"no transfer but an end time", idle, [](std::vector<uint8_t>& b) { b[13] = 5; }, false},
    {"active byte 2", normal_in_flight, [](std::vector<uint8_t>& b) { b[12] = 2; }, false},
    {"every port at the end time", normal_in_flight,
     [](std::vector<uint8_t>& b) {
         // With both clocks at 512 the transfer would be over, yet the active byte still says it
         // is running.
         for (size_t p = 0; p < 2; ++p) put<uint64_t>(b, 55 + 23 * p + 1, 512);
     },
     false},
    {"one port ten cycles behind the end", normal_in_flight,
     [](std::vector<uint8_t>& b) {
         // Ports may stand at different clocks: port 0 has reached 512, but port 1 at 502 still
         // has ten cycles to go.
         put<uint64_t>(b, 55 + 1, 512);
         put<uint64_t>(b, 55 + 23 + 1, 502);
     },
     true},
    {"a port that was not attached", idle, [](std::vector<uint8_t>& b) { b[55 + 23] = 0; }, false},
    {"a participant in multiplayer mode", normal_in_flight,
     [](std::vector<uint8_t>& b) { put<uint16_t>(b, 55 + 23 + 9, 0x2080); }, false},
};

TEST(LinkHubState, EachRuleRefusesTheWholeBlob) {
    for (const Edit& k : kEdits) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> blob = k.blob();
        k.edit(blob);
        Cable c(2);
        c.all(kRcnt, 0);
        // Gives the hub a state unlike that of any blob here, so a refused load that had already
        // copied some fields would show in the comparison with before.
        c.write(0, kSend, 0x4242);
        const std::vector<uint8_t> before = c.hub.save_state();
        std::string error;
        EXPECT_EQ(c.hub.load_state(blob.data(), blob.size(), &error), k.accepted);
        if (k.accepted) {
            EXPECT_EQ(c.hub.save_state(), blob);
        } else {
            // The rules share one message, so the row's name in the trace is what tells which of
            // them failed.
            EXPECT_EQ(error, "invalid cable snapshot or wiring mismatch");
            EXPECT_EQ(c.hub.save_state(), before) << "unchanged";
        }
    }
}

// The port count and the attached ports must both agree with the blob. A null error pointer is
// allowed when the caller does not want the message.
TEST(LinkHubState, TheWiringMustMatch) {
    const std::vector<uint8_t> three = Cable(3).hub.save_state();
    Cable two(2);
    EXPECT_FALSE(two.hub.load_state(three.data(), three.size(), nullptr));
    Cable half(2);
    half.io[1]->attach_serial_device(nullptr);
    const std::vector<uint8_t> both = Cable(2).hub.save_state();
    EXPECT_FALSE(half.hub.load_state(both.data(), both.size(), nullptr));
}

}  // namespace
