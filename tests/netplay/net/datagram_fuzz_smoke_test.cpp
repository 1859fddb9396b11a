// Runs the datagram fuzz target over mutated copies of real datagrams,
// including a whole small transfer, so that the entry point stays sound
// between fuzzing runs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "netplay/net/ostrel_net_wire.h"

// Packs built datagrams into one buffer, each behind a two-byte length, then passes that buffer
// and 3000 randomly damaged copies of it to the fuzz entry point in this process. The intact
// buffer goes first, so a failure there points to the harness or the datagrams rather than to an
// edit. The generator seed is fixed, so a failing round comes back on the next run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// The length goes low byte first, so 300 is stored as 0x2C, 0x01.
void append(std::vector<uint8_t>& input, const uint8_t* d, int n) {
    input.push_back(static_cast<uint8_t>(n));
    input.push_back(static_cast<uint8_t>(n >> 8));
    input.insert(input.end(), d, d + n);
}
}  // namespace

TEST(DatagramFuzzTarget, SurvivesMutatedTransfers) {
    std::vector<uint8_t> base;
    uint8_t d[kOstrelNetMaxDatagram];
    std::vector<uint8_t> blob(2500);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 13);
    const uint32_t sum = ostrel_net_fnv1a(blob.data(), blob.size());
    append(base, d, ostrel_net_build_xfer_begin(d, sizeof d, 0, 0, 0, 0, 0, 1, 2500, sum));
    // Gives chunks of 1120, 1120 and 260 bytes at offsets 0, 1120 and 2240.
    for (uint32_t off = 0; off < 2500; off += 1120) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(1120, 2500 - off));
        append(base, d,
               ostrel_net_build_xfer_chunk(d, sizeof d, 0, 0, 0, 1, off, blob.data() + off, n));
    }
    const OstrelNetInputSample e{5, 1, {7}, 1, 0};
    append(base, d, ostrel_net_build_input(d, sizeof d, 0, 0, 0, 0, 3, &e, 1, nullptr, 0));
    append(base, d,
           ostrel_net_build_rb_mod(d, sizeof d, 0, 0, OSTREL_NET_RB_MOD_SET, 0, 0, "x", 1));
    EXPECT_EQ(LLVMFuzzerTestOneInput(base.data(), base.size()), 0);
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> input = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < edits; ++i)
            input[random() % input.size()] = static_cast<uint8_t>(random());
        // About one round in four is cut short, possibly to nothing or in the middle of a length.
        if (random() % 4 == 0) input.resize(random() % input.size());
        ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}
