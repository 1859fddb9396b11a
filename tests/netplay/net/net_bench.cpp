// Peer-session throughput on 127.0.0.1: lockstep rows per second of two
// sessions stepping as fast as their rows are agreed, and MiB per second of
// an 8 MiB bulk transfer from the host to the guest.
#include <cstdio>
#include <vector>

#include "netplay/net/qnet_state.h"
#include "peer_harness.h"

// Links a host and a guest over loopback, times 20000 lockstep rows, then times one bulk state
// transfer, printing a rate for each. Both sessions run in this one thread, so the figures include
// the work of both ends. The short first run has to succeed before any timing starts, which keeps
// linking out of the row rate. A failed step or a missed time limit ends the program with 1.
int main() {
    std::vector<std::unique_ptr<TestPeer>> peers;
    peers.push_back(make_peer(test_config(2, 0, 3)));
    peers.push_back(make_peer(test_config(2, 1, 3)));
    if (!open_loopback(peers) || !run_lockstep(peers, 10, 10000)) {
        std::fprintf(stderr, "bench_netplay_net: the sessions did not link\n");
        return 1;
    }
    constexpr uint32_t kRows = 20000;
    uint64_t start = qnet_now_ms();
    // The delivered count runs on from the first 10 rows, so the target is 20010 for 20000 timed
    // rows.
    if (!run_lockstep(peers, 10 + kRows, 120000)) return 1;
    uint64_t took = qnet_now_ms() - start;
    std::printf("bench: net_lockstep_rows_per_s: %.0f rows/s\n",
                kRows * 1000.0 / static_cast<double>(took != 0 ? took : 1));

    std::vector<uint8_t> blob(8u << 20);
    // The product is formed before the shift, so index 1 gives 0x9E.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    start = qnet_now_ms();
    if (qnet_state_send(peers[0]->session, 0, 0, blob.data(), static_cast<uint32_t>(blob.size())) !=
        0)
        return 1;
    // The clock stops only when the guest has the blob and the host has its own completion; each
    // flag, once set, ends the polling of its side.
    bool got = false, done = false;
    while (!(got && done)) {
        if (qnet_now_ms() - start > 120000) return 1;
        for (auto& p : peers) ostrel_net_pump(p->session);
        got = got || qnet_state_poll_received(peers[1]->session, nullptr, nullptr, nullptr, nullptr,
                                              nullptr) == 1;
        done = done || qnet_state_poll_received(peers[0]->session, nullptr, nullptr, nullptr,
                                                nullptr, nullptr) == 1;
    }
    took = qnet_now_ms() - start;
    std::printf("bench: net_bulk_mib_per_s: %.1f MiB/s\n",
                8.0 * 1000.0 / static_cast<double>(took != 0 ? took : 1));
    return 0;
}
