// Creation, opening and closing of a peer session, the common send step,
// liveness and the statistics snapshot.
#include <cstdlib>
#include <cstring>
#include <new>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/qnet.h"

// Creates, opens and destroys a peer session, hands its datagrams to the transport and reports on
// its peers' presence and its progress. ostrel_net_create validates the configuration and returns
// an idle session; one of the open calls must then succeed to move it to linking. Sends go through
// ostrel_net_send_datagram, which adds the session's generation to a range of rollback types. The
// timeout queries read the heard_at and last_valid_at stamps, where zero means nothing heard yet.
// The session clock is the host's now_ms callback if there is one, otherwise qnet_now_ms.
uint64_t session_now(const OstrelNetSession* s) {
    return s->host.now_ms != nullptr ? s->host.now_ms(s->host.user) : qnet_now_ms();
}

// The range tests come first so that the shift only sees seats 0 to 7.
bool seat_active(const OstrelNetSession* s, int seat) {
    return seat >= 0 && seat < s->config.seat_count && seat < 8 &&
           (s->active_mask & (1u << seat)) != 0;
}

int session_send(OstrelNetSession* s, const uint8_t* bytes, size_t length) {
    return ostrel_net_send_datagram(s, bytes, length);
}

const char* ostrel_net_version() { return "0.1.0"; }

uint32_t ostrel_net_checksum(const void* bytes, size_t length) {
    return ostrel_net_fnv1a(bytes, length);
}

// Returns null on a bad configuration or failed allocation. The caller owns the result and
// releases it with ostrel_net_destroy. Config and host structs are copied, but whatever their
// pointers refer to must outlive the session.
OstrelNetSession* ostrel_net_create(const OstrelNetConfig* config, const OstrelNetHost* host) {
    if (config == nullptr || host == nullptr || host->sample_input == nullptr ||
        host->deliver_row == nullptr)
        return nullptr;
    // local_seat may equal seat_count, which marks an observer: with 4 seats, 0 to 3 play and 4
    // watches.
    if (config->seat_count < 2 || config->seat_count > 8 || config->local_seat > config->seat_count)
        return nullptr;
    const bool observer = config->local_seat == config->seat_count;
    // An observer that names a wire seat must choose one beyond the playing seats, or its messages
    // would carry a player's seat number.
    if (observer && config->wire_seat != 0 && config->wire_seat < config->seat_count)
        return nullptr;
    // Zeroed memory is the starting state for the rings, queues and flags; the lines below set
    // just the fields whose initial value isn't zero or comes from the arguments.
    auto* s = static_cast<OstrelNetSession*>(std::calloc(1, sizeof(OstrelNetSession)));
    if (s == nullptr) return nullptr;
    s->config = *config;
    s->host = *host;
    s->observer = observer;
    s->is_host = config->local_seat == 0;
    // Zero means no separate wire seat was given, so the local seat number goes on the wire.
    s->wire_seat = config->wire_seat != 0 ? config->wire_seat : config->local_seat;
    s->delay = config->input_delay;
    // One bit for each playing seat: 2 seats give 3, 8 seats give 255. A configured mask of 0
    // selects all of them, and bits beyond seat_count are cut off.
    const uint32_t all = (1u << config->seat_count) - 1u;
    s->active_mask = config->active_seat_mask != 0 ? (config->active_seat_mask & all) : all;
    // Zero is a valid descriptor, so the zeroed field has to be marked as not open.
    s->transport.fd = -1;
    s->transport.key = config->session_key;
    s->transport.match_id = config->match_id;
    s->transport.seat_count = config->seat_count;
    s->transport.own_seat = s->wire_seat;
    s->created_at = qnet_now_ms();
    s->transfer_target = -1;
    s->last_polled = -1;
    s->last_sender = -1;
    // Frame 0 is a real frame, so an empty history needs a value of its own.
    for (int i = 0; i < 8; ++i) s->gapfree[i] = kNoFrame;
    return s;
}

// Accepts null. The bulk buffers and the transport go first because both are reached through the
// session's own memory.
void ostrel_net_destroy(OstrelNetSession* s) {
    if (s == nullptr) return;
    bulk_free_all(s);
    transport_close(&s->transport);
    std::free(s);
}

namespace {
// Common end of the open calls: a transport error leaves the state as it was and becomes -1, while
// success restarts the hello and ready steps of linking.
int opened(OstrelNetSession* s, int result) {
    if (result != 0) return -1;
    s->state = STATE_LINKING;
    s->hello_at = 0;
    s->first_ready_sent = false;
    return 0;
}
}  // namespace

int ostrel_net_open_udp(OstrelNetSession* s, const char* bind_endpoint, const char* peer) {
    if (s == nullptr) return -1;
    return opened(s, transport_open_direct(&s->transport, bind_endpoint, peer));
}

int ostrel_net_open_udp_hub(OstrelNetSession* s, const char* bind_endpoint) {
    if (s == nullptr) return -1;
    return opened(s, transport_open_hub(&s->transport, bind_endpoint));
}

int ostrel_net_open_callbacks(OstrelNetSession* s, OstrelNetSendFn send, OstrelNetRecvFn receive,
                              void* user) {
    if (s == nullptr) return -1;
    return opened(s, transport_open_callbacks(&s->transport, send, receive, user));
}

int ostrel_net_open_agents(OstrelNetSession* s, OstrelNetSendFn send, OstrelNetRecvFn receive,
                           void* const agents[7]) {
    if (s == nullptr) return -1;
    return opened(s, transport_open_agents(&s->transport, send, receive, agents));
}

// Meant for binds where the system picks the port; -1 for the callback transports, which have no
// socket.
int ostrel_net_bound_port(const OstrelNetSession* s) {
    if (s == nullptr || s->transport.mode != TRANSPORT_UDP) return -1;
    return qnet_socket_local_port(s->transport.fd);
}

// Returns -1 for a null argument or a length outside 14 to kOstrelNetMaxDatagram; otherwise the
// transport's result, or 0 if the message was dropped for size.
int ostrel_net_send_datagram(OstrelNetSession* s, const uint8_t* bytes, size_t length) {
    if (s == nullptr || bytes == nullptr || length < 14 || length > kOstrelNetMaxDatagram)
        return -1;
    // The type is a little-endian 16-bit value at offset 4; the minimum length checked above makes
    // both bytes readable.
    const uint16_t type = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    // Relies on the numeric order of the message types: a type numbered between these two gets the
    // generation appended as well.
    if (type >= OSTREL_NET_RB_SYNC && type <= OSTREL_NET_RB_RESOLVED) {
        uint8_t sent[kOstrelNetMaxDatagram];
        // The caller's bytes are const and may have no room to grow, so the generation is added to
        // a local copy.
        std::memcpy(sent, bytes, length);
        const int grown = ostrel_net_append_generation(sent, length, sizeof sent, s->generation);
        // No room left for the generation: the message is dropped, yet reported as handed over, so
        // callers don't take it for a dead session.
        if (grown < 0) return 0;
        return transport_send(&s->transport, sent, static_cast<size_t>(grown));
    }
    return transport_send(&s->transport, bytes, length);
}

// Returns 1 only when a UDP socket has become readable. Without such a socket there is nothing to
// wait on, so it sleeps the full timeout and returns 0; callers of callback transports must poll
// afterwards regardless.
int ostrel_net_wait(OstrelNetSession* s, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    if (s != nullptr && s->transport.mode == TRANSPORT_UDP && s->transport.fd >= 0)
        return qnet_socket_wait_readable(s->transport.fd, timeout_ms) == 1 ? 1 : 0;
    if (timeout_ms > 0) qnet_sleep_us(static_cast<uint32_t>(timeout_ms) * 1000u);
    return 0;
}

int ostrel_net_goodbye(OstrelNetSession* s) {
    if (s == nullptr || s->transport.mode == TRANSPORT_NONE) return -1;
    uint8_t buf[64];
    const int n = ostrel_net_build_goodbye(buf, sizeof buf, s->config.session_key,
                                           s->config.match_id, s->wire_seat);
    if (n < 0) return -1;
    // Datagrams can be lost and this one isn't acknowledged, so three copies go out. Their send
    // results are ignored.
    for (int i = 0; i < 3; ++i) transport_send(&s->transport, buf, static_cast<size_t>(n));
    return 0;
}

namespace {
// Nothing heard yet while linking or running: the generous start-up limit.
bool never_heard_expired(const OstrelNetSession* s, uint32_t limit_ms) {
    if (s->state != STATE_LINKING && s->state != STATE_RUNNING) return false;
    // Sixty times the limit, but at least 90 seconds: a limit of 1000 ms gives 60000 and is raised
    // to 90000, while 5000 ms gives 300000. The product is 64-bit so that large limits don't
    // overflow.
    uint64_t grace = 60ull * limit_ms;
    if (grace < 90000) grace = 90000;
    return qnet_now_ms() - s->created_at > grace;
}
}  // namespace

bool ostrel_net_link_timed_out(const OstrelNetSession* s, uint32_t limit_ms) {
    if (s == nullptr) return false;
    // A closed session counts as timed out even when limit_ms is 0, which otherwise turns the time
    // check off.
    if (s->closed) return true;
    if (limit_ms == 0) return false;
    if (s->last_valid_at == 0) return never_heard_expired(s, limit_ms);
    return qnet_now_ms() - s->last_valid_at >= limit_ms;
}

// False for the local seat, inactive seats and numbers out of range, so a caller may loop over
// seats without filtering. A departed seat is reported at once, whatever the limit.
bool ostrel_net_seat_timed_out(const OstrelNetSession* s, int seat, uint32_t limit_ms) {
    if (s == nullptr || seat < 0 || seat >= 8 || seat >= s->config.seat_count ||
        seat == s->config.local_seat || !seat_active(s, seat))
        return false;
    if ((s->departed & (1u << seat)) != 0) return true;
    if (limit_ms == 0) return false;
    if (s->heard_at[seat] != 0) return session_now(s) - s->heard_at[seat] >= limit_ms;
    return never_heard_expired(s, limit_ms);
}

uint32_t ostrel_net_timed_out_mask(const OstrelNetSession* s, uint32_t limit_ms) {
    uint32_t mask = 0;
    if (s == nullptr) return 0;
    for (int seat = 0; seat < s->config.seat_count; ++seat)
        if (ostrel_net_seat_timed_out(s, seat, limit_ms)) mask |= 1u << seat;
    return mask;
}

uint32_t ostrel_net_departed_mask(const OstrelNetSession* s) {
    return s != nullptr ? s->departed : 0;
}

// Unlike the timeout query this doesn't look at the active mask, so a departure stays visible for
// a seat that is no longer active.
bool ostrel_net_seat_departed(const OstrelNetSession* s, int seat) {
    if (s == nullptr || seat < 0 || seat >= 8 || seat == s->config.local_seat) return false;
    return (s->departed & (1u << seat)) != 0;
}

// -1 means there is no age to give: a bad or local seat, or one not yet heard. A clock reading
// behind the stamp gives 0 instead of a huge unsigned difference.
int64_t ostrel_net_ms_since_heard(const OstrelNetSession* s, int seat) {
    if (s == nullptr || seat < 0 || seat >= 8 || seat >= s->config.seat_count ||
        seat == s->config.local_seat || s->heard_at[seat] == 0)
        return -1;
    const uint64_t now = session_now(s);
    return now < s->heard_at[seat] ? 0 : static_cast<int64_t>(now - s->heard_at[seat]);
}

// Restarts the silence count of the peers, for instance after a long pause in which nothing was
// received. Departed seats keep their old stamp, and a closed session stays closed.
void ostrel_net_touch_liveness(OstrelNetSession* s) {
    if (s == nullptr) return;
    uint64_t now = session_now(s);
    // A stamp of 0 would read as never heard, so a clock at 0 is recorded as 1.
    if (now == 0) now = 1;
    for (int seat = 0; seat < s->config.seat_count; ++seat)
        if (seat != s->config.local_seat && seat_active(s, seat) &&
            (s->departed & (1u << seat)) == 0)
            s->heard_at[seat] = now;
    if (!s->closed) s->last_valid_at = now;
}

int ostrel_net_local_seat(const OstrelNetSession* s) {
    return s != nullptr ? s->config.local_seat : -1;
}
int ostrel_net_is_observer(const OstrelNetSession* s) { return s != nullptr && s->observer; }
int ostrel_net_is_running(const OstrelNetSession* s) {
    return s != nullptr && s->state == STATE_RUNNING;
}
uint32_t ostrel_net_current_frame(const OstrelNetSession* s) {
    return s != nullptr ? s->current_frame : 0;
}
int ostrel_net_input_delay(const OstrelNetSession* s) { return s != nullptr ? s->delay : 0; }

// The outputs are written only when 1 is returned; any of them may be null.
int ostrel_net_desync_info(const OstrelNetSession* s, uint32_t* frame, uint32_t* local_digest,
                           uint32_t* remote_digest) {
    if (s == nullptr || !s->desync) return 0;
    if (frame != nullptr) *frame = s->desync_frame;
    if (local_digest != nullptr) *local_digest = s->desync_local;
    if (remote_digest != nullptr) *remote_digest = s->desync_remote;
    return 1;
}

// The table order must match the numeric status codes 0 to 7.
const char* ostrel_net_status_name(int code) {
    static const char* const names[] = {
        "ok",     "not_running",      "state_xfer",        "sim_mismatch",
        "desync", "wait_local_input", "wait_remote_input", "wait_confirm"};
    return code >= 0 && code < 8 ? names[code] : "unknown";
}

// Fills out with zeros first, so a null session yields an all-zero snapshot and fields skipped
// below read as 0.
void ostrel_net_get_stats(const OstrelNetSession* s, OstrelNetStats* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    if (s == nullptr) return;
    out->current_frame = s->current_frame;
    out->input_delay = s->delay;
    out->local_seat = s->config.local_seat;
    out->seat_count = s->config.seat_count;
    out->running = s->state == STATE_RUNNING;
    out->closed = s->closed;
    const uint64_t now = session_now(s);
    out->ms_since_valid =
        s->last_valid_at != 0 && now > s->last_valid_at ? now - s->last_valid_at : 0;
    uint32_t newest = 0;
    bool any = false;
    for (int seat = 0; seat < s->config.seat_count; ++seat) {
        // An observer's local seat lies past the loop's end, so all playing seats count as remote
        // for it.
        if (seat == s->config.local_seat) continue;
        for (const OstrelNetInputSample& e : s->seat_ring[seat])
            if (e.present && (!any || e.frame > newest)) {
                newest = e.frame;
                any = true;
            }
    }
    out->newest_remote_frame = newest;
    // Signed on purpose: newest 105 at current frame 100 gives 5, and newest 98 gives -2, meaning
    // the peers' input lags. It is 0 when no remote input is held.
    out->remote_lead = any ? static_cast<int32_t>(newest - s->current_frame) : 0;
    out->last_status = static_cast<uint32_t>(s->last_status);
    out->stalled_steps = s->stalled_steps;
    out->rows_delivered = s->rows_delivered;
    out->stall_episodes = s->stall_episodes;
    out->current_stall_ms = s->current_stall_ms;
    out->longest_stall_ms = s->longest_stall_ms;
    out->desync = s->desync;
    out->desync_frame = s->desync_frame;
    out->local_row_digest = s->desync_local;
    out->remote_row_digest = s->desync_remote;
    std::memcpy(out->transport, "lan", 4);
    const bool incoming = s->in[0].active || s->in[1].active || s->in[2].active ||
                          s->in[3].active || s->in[4].active || s->in[5].active ||
                          s->in[6].active || s->in[7].active;
    out->transfer_active = s->out.active || incoming || s->offer.active;
    out->transfer_kind = s->out.active ? s->out.kind : s->offer.kind;
    out->transfer_outgoing = s->out.active;
    if (s->out.active) {
        // Progress is that of the slowest receiver: for size 5000 with acknowledgements of 3000
        // and 4200, low ends at 3000.
        uint32_t low = s->out.size;
        for (int seat = 0; seat < 8; ++seat)
            if ((s->out.receivers & (1u << seat)) != 0 && s->out.acked[seat] < low)
                low = s->out.acked[seat];
        out->transfer_total = s->out.size;
        out->transfer_done = low;
    } else {
        // Several seats may be sending at once; total and done describe just the lowest-numbered
        // active one, while incoming_mask below shows them all.
        for (const IncomingTransfer& t : s->in)
            if (t.active) {
                out->transfer_total = t.size;
                out->transfer_done = t.received;
                break;
            }
    }
    out->valid_received = s->valid_received;
    out->inputs_sent = s->inputs_sent;
    out->receiver_mask = s->out.active ? s->out.receivers : 0;
    for (int seat = 0; seat < 8; ++seat) {
        if (s->out.active && (s->out.receivers & (1u << seat)) != 0 &&
            s->out.acked[seat] >= s->out.size)
            out->receivers_done_mask |= 1u << seat;
        if (s->in[seat].active) out->incoming_mask |= 1u << seat;
        out->ms_since_heard[seat] = ostrel_net_ms_since_heard(s, seat);
    }
    // The masks are reported by the side that made the offer; on the answering side they stay 0.
    if (s->offer.active && s->offer.mine) {
        out->offer_expected_mask = s->offer.expected;
        out->offer_answered_mask = s->offer.answered;
    }
    out->departed_mask = s->departed;
}
