// The pump of a peer session and its receive loop: linking (HELLO, READY,
// START), liveness, leaving, and the dispatch of every datagram.
#include <cstdio>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/qnet_state.h"

namespace {
// The tests use a strict >, so a resend comes at 100 ms here and at 250 ms for the constant below,
// at the earliest.
constexpr uint64_t kLinkResendMs = 99;
constexpr uint64_t kReannounceMs = 249;

void send_hello(OstrelNetSession* s, uint64_t now) {
    uint8_t buf[64];
    const int n =
        ostrel_net_build_hello(buf, sizeof buf, s->config.session_key, s->config.match_id,
                               s->wire_seat, s->config.seat_count, s->delay, kOstrelNetWireVersion);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
    s->hello_at = now;
}

// START carries no seat; the receive loop attributes it to seat 0. The last argument is the
// starting frame, the same 0 the host enters with.
void send_start(OstrelNetSession* s) {
    uint8_t buf[64];
    const int n =
        ostrel_net_build_start(buf, sizeof buf, s->config.session_key, s->config.match_id, 0);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
}

// State and frame are set first, so that the delay fill and the first input send work on the
// running session's values.
void enter_running(OstrelNetSession* s, uint32_t frame) {
    s->state = STATE_RUNNING;
    s->current_frame = frame;
    input_fill_delay_frames(s);
    input_send(s);
}

// HELLO repeats only while LINKING, READY through LINKING and LINKED. The host moves on by itself
// once the active seats are ready; the others leave these states through a START in dispatch.
void link_step(OstrelNetSession* s, uint64_t now) {
    if (s->state == STATE_LINKING && now - s->hello_at > kLinkResendMs) send_hello(s, now);
    if (s->state != STATE_LINKING && s->state != STATE_LINKED) return;
    if (!s->first_ready_sent || now - s->ready_at > kLinkResendMs) {
        uint8_t buf[64];
        const int n = ostrel_net_build_ready(buf, sizeof buf, s->config.session_key,
                                             s->config.match_id, s->wire_seat);
        if (n > 0) session_send(s, buf, static_cast<size_t>(n));
        s->first_ready_sent = true;
        s->ready_at = now;
    }
    // The own READY never arrives from the network, since sender_acceptable rejects the own seat.
    // Without this mark the loop below would wait for it forever.
    if (!s->observer) s->ready_seen[s->config.local_seat] = true;
    for (int seat = 0; seat < s->config.seat_count; ++seat)
        if (!s->ready_seen[seat] && seat_active(s, seat)) return;
    // START goes out once from here; if it gets lost, the repeated READY of the waiting peer makes
    // dispatch send it again.
    if (s->is_host && !s->observer && !s->start_sent) {
        send_start(s);
        s->start_sent = true;
        enter_running(s, 0);
    }
}

// A foreign wire version returns before the state change, so that HELLO can't move the session to
// LINKED. The input delay is taken from seat 0 alone, and only within 2 to 20.
void on_hello(OstrelNetSession* s, const OstrelNetMessage& m) {
    if (m.seat_count != s->config.seat_count) return;
    if (m.version != kOstrelNetWireVersion) {
        if (s->foreign_version == 0) {
            std::fprintf(stderr,
                         "ostrel-net: peer slot %u speaks wire version %u, this build %u — not "
                         "linking (update both to the same build)\n",
                         m.seat, m.version, kOstrelNetWireVersion);
            // 0 means no foreign version seen, so a peer announcing version 0 is stored as 255.
            // ostrel_net_peer_wire_version turns that into -1.
            s->foreign_version = m.version == 0 ? 255 : m.version;
        }
        return;
    }
    if (s->state == STATE_LINKING) s->state = STATE_LINKED;
    if (s->config.local_seat == 0 || m.seat != 0 || m.delay < 2 || m.delay > 20 ||
        m.delay == s->delay)
        return;
    if (s->state != STATE_RUNNING) {
        s->delay = m.delay;
        input_fill_delay_frames(s);
    } else if (s->current_frame == 0) {
        s->delay = m.delay;
    } else if (!s->delay_mismatch_printed) {
        s->delay_mismatch_printed = true;
        std::fprintf(stderr,
                     "ostrel-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not "
                     "adopting\n",
                     s->delay, m.delay);
    }
}

// A sender byte naming the own seat, or a seat beyond the count (except a
// harmless HELLO or READY of an observer), moves nothing.
bool sender_acceptable(const OstrelNetSession* s, const OstrelNetMessage& m, int sender) {
    // Negative means the message type names no sender, which the receive loop uses for DELAY.
    if (sender < 0) return true;
    if (sender == s->wire_seat) return false;
    if (sender >= s->config.seat_count || sender >= 8)
        return m.type == OSTREL_NET_HELLO || m.type == OSTREL_NET_READY;
    return true;
}

void dispatch(OstrelNetSession* s, const OstrelNetMessage& m, int sender) {
    switch (m.type) {
        case OSTREL_NET_HELLO:
            on_hello(s, m);
            break;
        case OSTREL_NET_READY:
            if (m.seat < s->config.seat_count) {
                s->ready_seen[m.seat] = true;
                // A READY reaching a running host means that the seat may have missed START, so it
                // is sent again.
                if (s->is_host && s->start_sent && s->state == STATE_RUNNING &&
                    seat_active(s, m.seat))
                    send_start(s);
            }
            break;
        case OSTREL_NET_START:
            // A repeated START must not set current_frame back in a session that already runs.
            if (s->state != STATE_RUNNING) enter_running(s, m.frame);
            break;
        case OSTREL_NET_INPUT:
            input_on_input(s, m);
            break;
        case OSTREL_NET_DELAY:
            input_on_delay(s, m);
            break;
        case OSTREL_NET_CONFIRM:
            input_on_confirm(s, m);
            break;
        case OSTREL_NET_GOODBYE:
            s->closed = true;
            // The shift is in range: sender_acceptable lets a seat of 8 or more through for HELLO
            // and READY only, and a negative sender comes with DELAY only.
            s->departed |= 1u << sender;
            break;
        case OSTREL_NET_XFER_BEGIN:
        case OSTREL_NET_XFER_CHUNK:
        case OSTREL_NET_XFER_ACK:
        case OSTREL_NET_OFFER:
        case OSTREL_NET_OFFER_ANSWER:
        case OSTREL_NET_OFFER_GO:
            bulk_on_message(s, m);
            break;
        case OSTREL_NET_RB_SYNC:
            if (m.sync_kind == 7 || m.sync_kind == 8)
                agree_on_sync(s, m);
            else
                rb_on_message(s, m);
            break;
        default:
            rb_on_message(s, m);
            break;
    }
}
}  // namespace

void ostrel_net_receive(OstrelNetSession* s) {
    if (s == nullptr) return;
    uint8_t buf[kOstrelNetMaxDatagram];
    OstrelNetMessage& m = s->scratch;
    // Bounds one call so a steady stream can't hold up the pump. Rejected datagrams count too, and
    // a bulk transfer gets the larger allowance.
    const int limit = bulk_transfer_active(s) ? 512 : 64;
    for (int i = 0; i < limit; ++i) {
        const int n = transport_receive(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        if (ostrel_net_parse(buf, static_cast<size_t>(n), s->config.session_key, &m) != 0 ||
            m.match_id != s->config.match_id)
            continue;
        // The sender is the seat byte, except for START, attributed to seat 0, and DELAY, which
        // has none and so updates last_valid_at but no heard_at entry.
        const int sender =
            m.type == OSTREL_NET_START ? 0 : (m.type == OSTREL_NET_DELAY ? -1 : m.seat);
        if (!sender_acceptable(s, m, sender)) continue;
        // The peer is adopted only after the key, match and sender checks, so a stray datagram
        // from another match can't redirect the transport.
        transport_adopt_peer(&s->transport);
        uint64_t now = session_now(s);
        // Keeps 0 out of the liveness timestamps.
        if (now == 0) now = 1;
        s->last_valid_at = now;
        if (sender >= 0 && sender < 8 && sender != s->wire_seat) s->heard_at[sender] = now;
        ++s->valid_received;
        // Rollback messages of another generation are discarded, but only after the liveness
        // update: they still show that the peer is there.
        if (m.type >= OSTREL_NET_RB_SYNC && m.type <= OSTREL_NET_RB_RESOLVED &&
            m.generation != s->generation)
            continue;
        dispatch(s, m, sender);
    }
}

// Receiving comes first, so linking, agreement and input sending act on the newest peer state.
void ostrel_net_pump(OstrelNetSession* s) {
    if (s == nullptr) return;
    ostrel_net_receive(s);
    const uint64_t now = session_now(s);
    link_step(s, now);
    agree_pump(s, now);
    if (s->offer.active) qnet_state_offer_resend(s);
    if (bulk_transfer_active(s)) {
        // Up to four send rounds per pump, each unfinished one followed by a receive so that
        // acknowledgements can feed the next round.
        for (int round = 0; round < 4; ++round) {
            qnet_state_sender_round(s);
            if (bulk_round_finished(s)) break;
            ostrel_net_receive(s);
        }
    }
    // While input is held or the session is busy, HELLO is repeated at a slower pace. The clock is
    // read again because the bulk rounds may have taken time.
    if (s->state == STATE_RUNNING && (s->input_hold || s->busy) &&
        session_now(s) - s->hello_at > kReannounceMs)
        send_hello(s, session_now(s));
    input_send(s);
    if (s->delay_pending && s->state == STATE_RUNNING) input_resend_delay(s, session_now(s));
}
