// One peer's end of an ostrel_net peer session: two to eight seats that link
// over UDP, start together, exchange controller input frame by frame, move
// blobs reliably and carry the rollback driver's messages. Plain structures
// and free functions; everything runs on the thread that pumps the session
// and no function throws. A null session gives each function's neutral value.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "netplay/net/ostrel_net_wire.h"
#include "netplay/net/rbe_input_row.h"

struct OstrelNetSession;

struct OstrelNetConfig {
    uint8_t seat_count;   // 2..8
    uint8_t local_seat;   // 0..seat_count-1, or seat_count for an observer
    uint8_t wire_seat;    // sender byte of every datagram; 0 means the local seat
    uint8_t input_delay;  // initial input delay in frames
    uint8_t extra_window;
    uint32_t match_id;
    uint32_t session_key;
    uint32_t active_seat_mask;  // 0: every seat below the seat count
};

struct OstrelNetHost {
    void (*sample_input)(uint32_t frame, OstrelNetInputSample* out, void* user);  // required
    void (*deliver_row)(uint32_t frame, const OstrelNetInputSample* rows, uint8_t seat_count,
                        void* user);  // required
    uint64_t (*now_ms)(void* user);   // optional; qnet_now_ms when absent
    void* unused;
    void* user;
};

// The statistics snapshot of ostrel_net_get_stats (408 bytes).
struct OstrelNetStats {
    uint32_t current_frame;
    uint8_t input_delay;
    uint8_t local_seat;
    uint8_t seat_count;
    uint8_t spare0;
    uint32_t running;
    uint32_t closed;
    uint64_t ms_since_valid;
    uint32_t newest_remote_frame;
    int32_t remote_lead;
    uint32_t last_status;
    uint32_t stalled_steps;
    uint32_t rows_delivered;
    uint32_t stall_episodes;
    uint32_t current_stall_ms;
    uint32_t longest_stall_ms;
    uint32_t desync;
    uint32_t desync_frame;
    uint32_t local_row_digest;
    uint32_t remote_row_digest;
    uint32_t agent_link_state;
    char transport[4];
    uint8_t reserved[208];
    uint32_t transfer_active;
    uint8_t transfer_kind;
    uint8_t spare1[3];
    uint32_t transfer_outgoing;
    uint32_t transfer_total;
    uint32_t transfer_done;
    uint32_t valid_received;
    uint32_t inputs_sent;
    uint32_t receiver_mask;
    uint32_t receivers_done_mask;
    uint32_t incoming_mask;
    uint32_t offer_expected_mask;
    uint32_t offer_answered_mask;
    uint32_t departed_mask;
    uint32_t spare2;
    int64_t ms_since_heard[8];
};
static_assert(sizeof(OstrelNetStats) == 408);

// Callback transport: send (user, bytes, length) -> result; receive (user,
// buffer, capacity, out length, out source) -> 0 when a datagram was given.
using OstrelNetSendFn = int (*)(void* user, const uint8_t* bytes, size_t length);
using OstrelNetRecvFn = int (*)(void* user, uint8_t* buffer, size_t capacity, size_t* length,
                                sockaddr_in* from);

const char* ostrel_net_version();
OstrelNetSession* ostrel_net_create(const OstrelNetConfig* config, const OstrelNetHost* host);
void ostrel_net_destroy(OstrelNetSession* s);
int ostrel_net_open_udp(OstrelNetSession* s, const char* bind_endpoint, const char* peer_endpoint);
int ostrel_net_open_udp_hub(OstrelNetSession* s, const char* bind_endpoint);
int ostrel_net_open_callbacks(OstrelNetSession* s, OstrelNetSendFn send, OstrelNetRecvFn receive,
                              void* user);
int ostrel_net_open_agents(OstrelNetSession* s, OstrelNetSendFn send, OstrelNetRecvFn receive,
                           void* const agents[7]);
// The port the session's own UDP socket is bound to, or -1.
int ostrel_net_bound_port(const OstrelNetSession* s);
void ostrel_net_pump(OstrelNetSession* s);
void ostrel_net_receive(OstrelNetSession* s);
int ostrel_net_wait(OstrelNetSession* s, int timeout_ms);
int ostrel_net_goodbye(OstrelNetSession* s);
int ostrel_net_send_datagram(OstrelNetSession* s, const uint8_t* bytes, size_t length);

bool ostrel_net_link_timed_out(const OstrelNetSession* s, uint32_t limit_ms);
bool ostrel_net_seat_timed_out(const OstrelNetSession* s, int seat, uint32_t limit_ms);
uint32_t ostrel_net_timed_out_mask(const OstrelNetSession* s, uint32_t limit_ms);
uint32_t ostrel_net_departed_mask(const OstrelNetSession* s);
bool ostrel_net_seat_departed(const OstrelNetSession* s, int seat);
int64_t ostrel_net_ms_since_heard(const OstrelNetSession* s, int seat);
void ostrel_net_touch_liveness(OstrelNetSession* s);

int ostrel_net_local_seat(const OstrelNetSession* s);
int ostrel_net_is_observer(const OstrelNetSession* s);
int ostrel_net_is_running(const OstrelNetSession* s);
uint32_t ostrel_net_current_frame(const OstrelNetSession* s);
int ostrel_net_input_delay(const OstrelNetSession* s);
int ostrel_net_desync_info(const OstrelNetSession* s, uint32_t* frame, uint32_t* local_digest,
                           uint32_t* remote_digest);
void ostrel_net_get_stats(const OstrelNetSession* s, OstrelNetStats* out);
const char* ostrel_net_status_name(int code);
uint32_t ostrel_net_checksum(const void* bytes, size_t length);

// Seat agreement.
int ostrel_net_agree_begin(OstrelNetSession* s, uint32_t tag, const uint8_t proposal[16]);
int ostrel_net_agree_result(const OstrelNetSession* s, uint32_t* level, uint32_t* digest);
int ostrel_net_agree_value(const OstrelNetSession* s, int seat, uint8_t proposal[16]);

// Lockstep input.
int ostrel_net_step_input(OstrelNetSession* s, uint32_t frame);
void ostrel_net_advance_frame(OstrelNetSession* s);
int ostrel_net_set_input_delay(OstrelNetSession* s, int delay);

// The session key setting QNET_SESSION_KEY (8 hexadecimal digits; unset or
// empty gives 0x514E4554, "QNET"). It tells peers of different matches
// apart; it is not authentication. 0 with the key, or -1 with the refusal
// text in *error.
int ostrel_net_session_key_setting(uint32_t* key, const char** error);
// The same rule applied to a given text (null or empty: the default).
int ostrel_net_parse_session_key(const char* text, uint32_t* key, const char** error);
