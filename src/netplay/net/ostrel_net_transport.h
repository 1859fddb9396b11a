// The datagram mover of a peer session: one non-blocking UDP socket (a direct
// link to one fixed or learned peer, or a hub that learns every seat and
// relays), or a callback pair, or an agent table; with the optional link
// simulator between the socket and the session.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "netplay/net/ostrel_net.h"

struct OstrelNetLinkSim;

enum OstrelNetTransportMode {
    TRANSPORT_NONE = 0,
    TRANSPORT_UDP = 1,
    TRANSPORT_CALLBACK = 2,
    TRANSPORT_AGENT = 3
};

struct OstrelNetTransport {
    int mode;
    int fd;
    sockaddr_in peer;
    bool peer_set;
    sockaddr_in candidate;
    bool candidate_pending;
    bool learn_peer;
    bool hub;
    bool seat_known[8];
    sockaddr_in seat_address[8];
    OstrelNetSendFn send;
    OstrelNetRecvFn receive;
    void* user;
    void* agents[8];  // slots 1..7
    int round_robin;
    OstrelNetLinkSim* sim;
    bool sim_checked;
    // What the hub checks before it learns a seat or relays.
    uint32_t key;
    uint32_t match_id;
    uint8_t seat_count;
    uint8_t own_seat;
};

// Each open starts from a cleared transport (closing an earlier socket and
// simulator). 0, or -1 with no socket left.
int transport_open_direct(OstrelNetTransport* t, const char* bind_endpoint, const char* peer);
int transport_open_hub(OstrelNetTransport* t, const char* bind_endpoint);
int transport_open_callbacks(OstrelNetTransport* t, OstrelNetSendFn send, OstrelNetRecvFn receive,
                             void* user);
int transport_open_agents(OstrelNetTransport* t, OstrelNetSendFn send, OstrelNetRecvFn receive,
                          void* const agents[7]);
void transport_close(OstrelNetTransport* t);
int transport_send(OstrelNetTransport* t, const uint8_t* bytes, size_t length);
// One datagram: its length, 0 when nothing is pending, -1 on error.
int transport_receive(OstrelNetTransport* t, uint8_t* buffer, size_t capacity);
// Called after a datagram passed the session's checks: a direct transport
// without a peer takes the pending candidate as its peer.
void transport_adopt_peer(OstrelNetTransport* t);
// True when the seat's datagrams come from an address bound to it (the
// peer of a direct link, the learned address of a hub seat; always on the
// callback and agent transports).
bool transport_seat_bound(const OstrelNetTransport* t, int seat);
// Checks a datagram the way the hub does before learning or relaying.
bool transport_frame_valid(uint32_t key, uint32_t match_id, const uint8_t* bytes, size_t length);
