// The UDP transport seen from raw sockets: a hub learns each seat once and
// relays to the other guests only; forged and seatless datagrams teach it
// nothing; a direct transport adopts the first valid sender as its peer.
#include <gtest/gtest.h>

#include <string>

#include "netplay/net/ostrel_net_wire.h"
#include "netplay/net/qnet.h"
#include "peer_harness.h"

namespace {
constexpr uint32_t kKey = 0x514E4554u;
constexpr uint32_t kMatch = 0xC0FFEE01u;

struct RawSocket {
    int fd = -1;
    sockaddr_in to{};
    explicit RawSocket(int port) {
        fd = qnet_udp_socket();
        sockaddr_in local{};
        qnet_resolve_ipv4("127.0.0.1", 0, &local);
        qnet_socket_bind(fd, &local);
        qnet_socket_nonblocking(fd);
        qnet_resolve_ipv4("127.0.0.1", static_cast<uint16_t>(port), &to);
    }
    ~RawSocket() { qnet_socket_close(&fd); }
    void send(const uint8_t* b, int n) const {
        qnet_socket_sendto(fd, b, static_cast<size_t>(n), &to);
    }
    // The types of every datagram that arrives within the wait.
    std::vector<uint16_t> drain(int wait_ms = 30) const {
        std::vector<uint16_t> types;
        while (qnet_socket_wait_readable(fd, wait_ms) == 1) {
            uint8_t buf[1500];
            const int n = qnet_socket_recvfrom(fd, buf, sizeof buf, nullptr, nullptr);
            if (n < 0) break;
            if (n >= 6) types.push_back(static_cast<uint16_t>(buf[4] | (buf[5] << 8)));
            wait_ms = 5;
        }
        return types;
    }
};

int hello(uint8_t* b, uint8_t seat) {
    return ostrel_net_build_hello(b, 64, kKey, kMatch, seat, 3, 3, 2);
}
int notice(uint8_t* b, uint8_t seat) {
    return ostrel_net_build_notice(b, 64, kKey, kMatch, seat, 1, 2, 3, 4);
}
bool contains(const std::vector<uint16_t>& v, uint16_t t) {
    return std::find(v.begin(), v.end(), t) != v.end();
}

void pump_for(OstrelNetSession* s, int ms) {
    const uint64_t start = qnet_now_ms();
    while (qnet_now_ms() - start < static_cast<uint64_t>(ms)) {
        ostrel_net_pump(s);
        ostrel_net_wait(s, 1);
    }
}
}  // namespace

TEST(HubTransport, RelaysToOtherGuestsAndLearnsEachSeatOnce) {
    auto hub = make_peer(test_config(3, 0, 3));
    ASSERT_EQ(ostrel_net_open_udp_hub(hub->session, "127.0.0.1:0"), 0);
    const int port = ostrel_net_bound_port(hub->session);
    ASSERT_GT(port, 0);
    RawSocket one(port), two(port), forger(port);
    uint8_t b[64];

    // Seatless messages from an unknown address teach nothing and go nowhere.
    forger.send(b, ostrel_net_build_start(b, sizeof b, kKey, kMatch, 0));
    forger.send(b, ostrel_net_build_delay(b, sizeof b, kKey, kMatch, 5, 100));
    pump_for(hub->session, 10);
    one.send(b, hello(b, 1));
    pump_for(hub->session, 10);
    EXPECT_TRUE(forger.drain(10).empty());
    two.send(b, hello(b, 2));
    pump_for(hub->session, 10);
    // Seat 2's HELLO went to seat 1, not back to seat 2.
    auto at_one = one.drain();
    auto at_two = two.drain();
    EXPECT_TRUE(contains(at_one, OSTREL_NET_HELLO));
    EXPECT_FALSE(contains(at_two, OSTREL_NET_NOTICE));

    one.send(b, notice(b, 1));
    pump_for(hub->session, 10);
    EXPECT_TRUE(contains(two.drain(), OSTREL_NET_NOTICE));
    EXPECT_FALSE(contains(one.drain(), OSTREL_NET_NOTICE));

    // A valid datagram claiming seat 2 from another address: not learned, not
    // relayed, not seen by the session.
    OstrelNetStats before;
    ostrel_net_get_stats(hub->session, &before);
    forger.send(b, notice(b, 2));
    pump_for(hub->session, 10);
    EXPECT_FALSE(contains(one.drain(), OSTREL_NET_NOTICE));
    OstrelNetStats after;
    ostrel_net_get_stats(hub->session, &after);
    EXPECT_EQ(after.valid_received, before.valid_received);
    // Seat 2 keeps its address: seat 1's next message still reaches it, and
    // the forger hears nothing.
    one.send(b, notice(b, 1));
    pump_for(hub->session, 10);
    EXPECT_TRUE(contains(two.drain(), OSTREL_NET_NOTICE));
    EXPECT_FALSE(contains(forger.drain(10), OSTREL_NET_NOTICE));

    // A damaged datagram claiming seat 1 from the forger changes nothing.
    const int n = notice(b, 1);
    b[n - 1] ^= 1;
    forger.send(b, n);
    pump_for(hub->session, 10);
    EXPECT_FALSE(contains(two.drain(10), OSTREL_NET_NOTICE));
}

TEST(DirectTransport, AdoptsTheFirstValidSenderAndDiscardsOthers) {
    auto host = make_peer(test_config(2, 0, 3));
    ASSERT_EQ(ostrel_net_open_udp(host->session, "127.0.0.1:0", ""), 0);
    const int port = ostrel_net_bound_port(host->session);
    RawSocket stranger(port), guest(port);
    uint8_t b[64];
    // A datagram with a foreign key is not a peer.
    stranger.send(b, ostrel_net_build_hello(b, sizeof b, kKey + 1, kMatch, 1, 2, 3, 2));
    pump_for(host->session, 10);
    EXPECT_TRUE(stranger.drain(10).empty());
    guest.send(b, ostrel_net_build_hello(b, sizeof b, kKey, kMatch, 1, 2, 3, 2));
    pump_for(host->session, 120);
    EXPECT_TRUE(contains(guest.drain(), OSTREL_NET_READY));
    OstrelNetStats before;
    ostrel_net_get_stats(host->session, &before);
    stranger.send(b, ostrel_net_build_ready(b, sizeof b, kKey, kMatch, 1));
    pump_for(host->session, 10);
    OstrelNetStats after;
    ostrel_net_get_stats(host->session, &after);
    EXPECT_EQ(after.valid_received, before.valid_received);
    EXPECT_TRUE(stranger.drain(10).empty());
}

TEST(DirectTransport, BadEndpointsAreRefused) {
    auto peer = make_peer(test_config(2, 1, 3));
    EXPECT_EQ(ostrel_net_open_udp(peer->session, "127.0.0.1", nullptr), -1);
    EXPECT_EQ(ostrel_net_open_udp(peer->session, "127.0.0.1:0", "127.0.0.1:0"), -1);
    EXPECT_EQ(ostrel_net_open_udp(peer->session, "127.0.0.1:0", "nohost"), -1);
    EXPECT_EQ(ostrel_net_bound_port(peer->session), -1);
    EXPECT_EQ(ostrel_net_goodbye(peer->session), -1);
}
