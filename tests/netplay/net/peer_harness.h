// Test peers for the peer session: a host table that samples a scripted
// input and records every delivered row, a loopback pair of callback
// transports whose datagrams a test may rewrite or drop, and the loop that
// pumps and steps a set of peers until each has delivered enough rows.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/qnet.h"

struct TestPeer {
    OstrelNetSession* session = nullptr;
    int seat = 0;
    // The payload this seat samples for a frame (4 bytes by default).
    std::function<void(uint32_t frame, OstrelNetInputSample*)> input;
    std::map<uint32_t, uint32_t> row_digests;  // frame -> digest of the delivered row
    uint32_t delivered = 0;

    ~TestPeer() { ostrel_net_destroy(session); }
};

inline void test_sample(uint32_t frame, OstrelNetInputSample* out, void* user) {
    auto* peer = static_cast<TestPeer*>(user);
    if (peer->input) {
        peer->input(frame, out);
        return;
    }
    out->size = 4;
    out->payload[0] = static_cast<uint8_t>(peer->seat);
    out->payload[1] = static_cast<uint8_t>(frame);
    out->payload[2] = static_cast<uint8_t>(frame >> 8);
    out->payload[3] = static_cast<uint8_t>(frame * 7u + static_cast<uint32_t>(peer->seat));
}

inline void test_deliver(uint32_t frame, const OstrelNetInputSample* rows, uint8_t count,
                         void* user) {
    auto* peer = static_cast<TestPeer*>(user);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(rows[i].size));
        bytes.insert(bytes.end(), rows[i].payload, rows[i].payload + rows[i].size);
    }
    peer->row_digests[frame] = ostrel_net_checksum(bytes.data(), bytes.size());
    ++peer->delivered;
}

inline OstrelNetConfig test_config(uint8_t seats, uint8_t seat, uint8_t delay,
                                   uint32_t key = 0x514E4554u) {
    OstrelNetConfig c{};
    c.seat_count = seats;
    c.local_seat = seat;
    c.input_delay = delay;
    c.match_id = 0xC0FFEE01u;
    c.session_key = key;
    return c;
}

inline std::unique_ptr<TestPeer> make_peer(const OstrelNetConfig& config) {
    auto peer = std::make_unique<TestPeer>();
    peer->seat = config.local_seat;
    OstrelNetHost host{};
    host.sample_input = test_sample;
    host.deliver_row = test_deliver;
    host.user = peer.get();
    peer->session = ostrel_net_create(&config, &host);
    return peer;
}

// Opens a host with a learned peer and guests pointed at it, all on
// 127.0.0.1 with ephemeral ports; the host is a hub when there are guests
// beyond one.
inline bool open_loopback(std::vector<std::unique_ptr<TestPeer>>& peers) {
    const bool hub = peers.size() > 2;
    const int rc = hub ? ostrel_net_open_udp_hub(peers[0]->session, "127.0.0.1:0")
                       : ostrel_net_open_udp(peers[0]->session, "127.0.0.1:0", nullptr);
    if (rc != 0) return false;
    const int port = ostrel_net_bound_port(peers[0]->session);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    for (size_t i = 1; i < peers.size(); ++i)
        if (ostrel_net_open_udp(peers[i]->session, "127.0.0.1:0", target.c_str()) != 0)
            return false;
    return true;
}

// Pumps and steps every peer until each delivered `rows` rows, or a peer
// stops with a desync, or `limit_ms` pass. True when every peer got there.
// A peer that got there keeps stepping, as a running match does: its steps
// resend the CONFIRMs the others may still lack.
inline bool run_lockstep(std::vector<std::unique_ptr<TestPeer>>& peers, uint32_t rows,
                         uint64_t limit_ms,
                         const std::function<void(TestPeer&)>& each_step = nullptr) {
    const uint64_t start = qnet_now_ms();
    for (;;) {
        bool all = true, progressed = false;
        for (auto& p : peers) {
            ostrel_net_pump(p->session);
            if (each_step) each_step(*p);
            if (ostrel_net_step_input(p->session, ostrel_net_current_frame(p->session)) == 1) {
                ostrel_net_advance_frame(p->session);
                progressed = true;
            }
            if (ostrel_net_desync_info(p->session, nullptr, nullptr, nullptr) == 1) return false;
            all = all && p->delivered >= rows;
        }
        if (all) return true;
        if (qnet_now_ms() - start > limit_ms) return false;
        if (!progressed) ostrel_net_wait(peers[0]->session, 1);
    }
}

// An in-memory link between callback transports: each end's sends land in
// the other end's queue, through an optional rewrite hook (return false to
// drop the datagram).
struct MemoryLink {
    struct End {
        MemoryLink* link;
        int index;
    };
    std::deque<std::vector<uint8_t>> queue[2];
    End ends[2]{{this, 0}, {this, 1}};
    std::function<bool(int from, std::vector<uint8_t>&)> rewrite;

    static int send(void* user, const uint8_t* bytes, size_t length) {
        auto* end = static_cast<End*>(user);
        std::vector<uint8_t> d(bytes, bytes + length);
        if (end->link->rewrite && !end->link->rewrite(end->index, d))
            return static_cast<int>(length);
        end->link->queue[1 - end->index].push_back(std::move(d));
        return static_cast<int>(length);
    }
    static int receive(void* user, uint8_t* buffer, size_t capacity, size_t* length,
                       sockaddr_in* from) {
        auto* end = static_cast<End*>(user);
        auto& q = end->link->queue[end->index];
        if (q.empty()) return 1;
        std::vector<uint8_t> d = std::move(q.front());
        q.pop_front();
        if (d.size() > capacity) return 1;
        std::copy(d.begin(), d.end(), buffer);
        *length = d.size();
        if (from != nullptr) *from = sockaddr_in{};
        return 0;
    }
    bool open(OstrelNetSession* a, OstrelNetSession* b) {
        return ostrel_net_open_callbacks(a, send, receive, &ends[0]) == 0 &&
               ostrel_net_open_callbacks(b, send, receive, &ends[1]) == 0;
    }
};

// Rewrites the trailer of a datagram after a test changed its bytes.
inline void reseal(std::vector<uint8_t>& d) {
    const uint32_t h = ostrel_net_checksum(d.data(), d.size() - 4);
    for (int i = 0; i < 4; ++i) d[d.size() - 4 + i] = static_cast<uint8_t>(h >> (8 * i));
}
