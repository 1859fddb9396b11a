// The session's UDP, callback and agent transports. A hub learns each seat's
// address once, from its first datagram that passes key, match id and
// trailer; a later datagram claiming that seat from another address is
// dropped, neither learned nor relayed.
#include "netplay/net/ostrel_net_transport.h"

#include <cstring>

#include "netplay/net/ostrel_net_link_sim.h"
#include "netplay/net/qnet.h"
#include "netplay/net/wire_bytes.h"

namespace {
// Moves datagrams for a session through a UDP socket, a callback pair or a table of agents; the
// open call picks the mode on which later sends and receives branch. Each open clears the struct
// first, so addresses and simulator state from an earlier link don't carry over. In hub mode a
// receive also learns the sender's seat and relays to the others before the session sees the
// bytes. On a direct link opened without a peer, a receive only records the sender as candidate,
// and sends fail until transport_adopt_peer has been called.
constexpr int kReceiveBuffer = 262144;

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Drops back to TRANSPORT_NONE but carries the key, match id, seat count and own seat over, so
// they may be set before an open. The old descriptor is read first, so a new struct needs fd set
// to -1 before its first open or close: 0 would be closed as a real descriptor.
void clear(OstrelNetTransport* t) {
    if (t->fd >= 0) qnet_socket_close(&t->fd);
    link_sim_release(t->sim);
    const uint32_t key = t->key, match = t->match_id;
    const uint8_t count = t->seat_count, own = t->own_seat;
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->fd = -1;
    t->key = key;
    t->match_id = match;
    t->seat_count = count;
    t->own_seat = own;
}

// The mode stays TRANSPORT_NONE until both the bind and the non-blocking switch have worked, so
// after a failure sends return -1 and receives return 0.
int open_socket(OstrelNetTransport* t, const char* bind_endpoint) {
    clear(t);
    qnet_net_init();
    char host[128];
    uint16_t port = 0;
    sockaddr_in local{};
    if (bind_endpoint == nullptr ||
        qnet_split_host_port(bind_endpoint, host, sizeof host, &port) != 0 ||
        qnet_resolve_ipv4(host, port, &local) != 0)
        return -1;
    t->fd = qnet_udp_socket();
    if (t->fd < 0) return -1;
    // Address reuse must be set before the bind to affect it.
    qnet_socket_reuse_addr(t->fd, 1);
    qnet_socket_recv_buffer(t->fd, kReceiveBuffer);
    if (qnet_socket_bind(t->fd, &local) != 0 || qnet_socket_nonblocking(t->fd) < 0) {
        qnet_socket_close(&t->fd);
        return -1;
    }
    t->mode = TRANSPORT_UDP;
    return 0;
}

// Hub handling of one datagram: false when it is to be dropped.
bool hub_accept(OstrelNetTransport* t, const uint8_t* bytes, size_t length,
                const sockaddr_in& from) {
    // True here means handing the bytes up without learning or relaying; the false returns below
    // discard the datagram before the session sees it.
    if (!transport_frame_valid(t->key, t->match_id, bytes, length)) return true;  // session drops
    const uint16_t type = wire_get16(bytes + 4);
    if (type == OSTREL_NET_START || type == OSTREL_NET_DELAY) {
        // These carry no seat: relayed only when they come from a known seat.
        bool known = false;
        for (int s = 0; s < 8; ++s)
            known = known || (t->seat_known[s] && same_address(t->seat_address[s], from));
        if (!known) return false;
    } else {
        const uint8_t seat = bytes[10];
        // The test against 8 guards the arrays even if seat_count is larger. Refusing own_seat
        // keeps the hub from storing an address for itself and then relaying to it.
        if (seat >= t->seat_count || seat >= 8 || seat == t->own_seat) return false;
        if (!t->seat_known[seat]) {
            t->seat_known[seat] = true;
            t->seat_address[seat] = from;
        } else if (!same_address(t->seat_address[seat], from)) {
            return false;
        }
    }
    // The sender is skipped by address rather than by seat, which also works for START and DELAY.
    // With seats 1, 2 and 3 known at different addresses, a datagram from seat 2 goes to 1 and 3.
    // A failed relay is ignored, like a lost packet.
    for (int s = 0; s < 8; ++s) {
        if (t->seat_known[s] && !same_address(t->seat_address[s], from))
            qnet_socket_sendto(t->fd, bytes, length, &t->seat_address[s]);
    }
    return true;
}

// One read from the socket or the callbacks, without the simulator.
int read_once(OstrelNetTransport* t, uint8_t* buffer, size_t capacity, sockaddr_in* from) {
    if (t->mode == TRANSPORT_CALLBACK) {
        size_t length = 0;
        if (t->receive == nullptr || t->receive(t->user, buffer, capacity, &length, from) != 0)
            return 0;
        return static_cast<int>(length);
    }
    // A rejected datagram leads to another read, since returning 0 would tell the caller that the
    // socket is empty while good datagrams still wait.
    for (;;) {
        int would_block = 0;
        const int got = qnet_socket_recvfrom(t->fd, buffer, capacity, from, &would_block);
        if (got < 0) return would_block != 0 ? 0 : -1;
        if (t->hub) {
            if (!hub_accept(t, buffer, static_cast<size_t>(got), *from)) continue;
        } else if (t->peer_set && !same_address(t->peer, *from)) {
            continue;
        }
        return got;
    }
}

// Polls the agents in turn and returns the first usable datagram, after passing it to the other
// agents. An agent is read until it has nothing more before the next one is tried.
int read_agents(OstrelNetTransport* t, uint8_t* buffer, size_t capacity) {
    for (int n = 0; n < 7; ++n) {
        // Maps onto slots 1 to 7, starting after the slot served last: with round_robin 3 the
        // order is 4, 5, 6, 7, 1, 2, 3.
        const int slot = 1 + (t->round_robin + n) % 7;
        void* agent = t->agents[slot];
        if (agent == nullptr || t->receive == nullptr) continue;
        for (;;) {
            size_t length = 0;
            sockaddr_in from{};
            if (t->receive(agent, buffer, capacity, &length, &from) != 0) break;
            // Anything under 14 bytes can't hold a header and trailer.
            if (length <= 13 || length > capacity) continue;
            t->seat_known[slot] = true;
            for (int other = 1; other < 8; ++other)
                if (other != slot && t->agents[other] != nullptr && t->send != nullptr)
                    t->send(t->agents[other], buffer, length);
            // Slot 7 stores 0, so the next call starts at slot 1; a busy agent can't starve the
            // others.
            t->round_robin = slot % 7;
            return static_cast<int>(length);
        }
    }
    return 0;
}

// A later datagram overwrites the candidate, so adoption must follow the check of a datagram
// before the next receive.
void note_candidate(OstrelNetTransport* t, const sockaddr_in& from) {
    if (t->mode == TRANSPORT_UDP && !t->hub && t->learn_peer && !t->peer_set) {
        t->candidate = from;
        t->candidate_pending = true;
    }
}
}  // namespace

bool transport_frame_valid(uint32_t key, uint32_t match_id, const uint8_t* bytes, size_t length) {
    // 14 is the 10-byte header plus the 4-byte trailer; the test also keeps length - 4 below from
    // wrapping.
    if (bytes == nullptr || length < 14) return false;
    if (wire_get32(bytes) != key || wire_get32(bytes + 6) != match_id) return false;
    return ostrel_net_fnv1a(bytes, length - 4) == wire_get32(bytes + length - 4);
}

int transport_open_direct(OstrelNetTransport* t, const char* bind_endpoint, const char* peer) {
    if (t == nullptr || open_socket(t, bind_endpoint) != 0) return -1;
    if (peer == nullptr || peer[0] == '\0') {
        t->learn_peer = true;
        return 0;
    }
    char host[128];
    uint16_t port = 0;
    // Port 0 is refused for a peer, as nothing can be sent to it, while the bind endpoint may use
    // it to let the system choose.
    if (qnet_split_host_port(peer, host, sizeof host, &port) != 0 || port == 0 ||
        qnet_resolve_ipv4(host, port, &t->peer) != 0) {
        qnet_socket_close(&t->fd);
        t->mode = TRANSPORT_NONE;
        return -1;
    }
    t->peer_set = true;
    return 0;
}

int transport_open_hub(OstrelNetTransport* t, const char* bind_endpoint) {
    if (t == nullptr || open_socket(t, bind_endpoint) != 0) return -1;
    t->hub = true;
    return 0;
}

int transport_open_callbacks(OstrelNetTransport* t, OstrelNetSendFn send, OstrelNetRecvFn receive,
                             void* user) {
    if (t == nullptr) return -1;
    clear(t);
    if (send == nullptr || receive == nullptr) return -1;
    t->mode = TRANSPORT_CALLBACK;
    t->send = send;
    t->receive = receive;
    t->user = user;
    return 0;
}

int transport_open_agents(OstrelNetTransport* t, OstrelNetSendFn send, OstrelNetRecvFn receive,
                          void* const agents[7]) {
    if (t == nullptr) return -1;
    clear(t);
    bool any = false;
    for (int i = 0; agents != nullptr && i < 7; ++i) {
        // Agent i serves seat i + 1; slot 0 stays null.
        t->agents[i + 1] = agents[i];
        any = any || agents[i] != nullptr;
    }
    if (!any) return -1;
    t->send = send;
    t->receive = receive;
    t->mode = TRANSPORT_AGENT;
    t->hub = true;
    return 0;
}

void transport_close(OstrelNetTransport* t) {
    if (t != nullptr) clear(t);
}

int transport_send(OstrelNetTransport* t, const uint8_t* bytes, size_t length) {
    if (t == nullptr || bytes == nullptr || length == 0) return -1;
    switch (t->mode) {
        case TRANSPORT_UDP:
            if (!t->hub)
                return t->peer_set ? qnet_socket_sendto(t->fd, bytes, length, &t->peer) : -1;
            {
                int result = 0;
                for (int s = 1; s < 8; ++s) {
                    if (!t->seat_known[s]) continue;
                    const int sent = qnet_socket_sendto(t->fd, bytes, length, &t->seat_address[s]);
                    // One failing seat doesn't stop the rest: the last successful result is
                    // returned, or 0 if no seat was reached.
                    if (sent >= 0) result = sent;
                }
                return result;
            }
        case TRANSPORT_CALLBACK:
            return t->send != nullptr ? t->send(t->user, bytes, length) : -1;
        case TRANSPORT_AGENT: {
            int result = 0;
            for (int s = 1; s < 8; ++s) {
                if (t->agents[s] == nullptr || t->send == nullptr) continue;
                const int sent = t->send(t->agents[s], bytes, length);
                if (sent >= 0) result = sent;
            }
            return result;
        }
        default:
            return -1;
    }
}

int transport_receive(OstrelNetTransport* t, uint8_t* buffer, size_t capacity) {
    if (t == nullptr || buffer == nullptr) return -1;
    if (t->mode == TRANSPORT_AGENT) return read_agents(t, buffer, capacity);
    if (t->mode != TRANSPORT_UDP && t->mode != TRANSPORT_CALLBACK) return 0;
    // The environment is consulted once per open, on the first receive, because clear() resets
    // this flag.
    if (!t->sim_checked) {
        t->sim = link_sim_create_from_env();
        t->sim_checked = true;
    }
    sockaddr_in from{};
    if (t->sim == nullptr) {
        const int got = read_once(t, buffer, capacity, &from);
        if (got > 0) note_candidate(t, from);
        return got;
    }
    const uint64_t now = qnet_now_ms();
    link_sim_status(t->sim, now);
    int status = 0;
    // Drains the input into the simulator until a datagram is let through at once or nothing is
    // left. Hub relaying has already happened inside read_once, so held datagrams reach the other
    // seats undelayed.
    for (;;) {
        const int got = read_once(t, buffer, capacity, &from);
        if (got <= 0) {
            status = got;
            break;
        }
        if (link_sim_hold(t->sim, buffer, static_cast<size_t>(got), from, now) == 0) {
            note_candidate(t, from);
            return got;
        }
    }
    const int due = link_sim_deliver(t->sim, buffer, capacity, &from, now);
    if (due > 0) {
        note_candidate(t, from);
        return due;
    }
    // A read error is reported only when the simulator had nothing due to deliver.
    return status < 0 ? -1 : 0;
}

void transport_adopt_peer(OstrelNetTransport* t) {
    if (t == nullptr || t->mode != TRANSPORT_UDP || t->hub || !t->learn_peer || t->peer_set ||
        !t->candidate_pending)
        return;
    t->peer = t->candidate;
    t->peer_set = true;
    t->candidate_pending = false;
}

bool transport_seat_bound(const OstrelNetTransport* t, int seat) {
    if (t == nullptr || seat < 0 || seat >= 8) return false;
    if (t->mode == TRANSPORT_CALLBACK) return true;
    if (t->mode == TRANSPORT_AGENT) return true;
    if (t->mode != TRANSPORT_UDP) return false;
    return t->hub ? t->seat_known[seat] : t->peer_set;
}
