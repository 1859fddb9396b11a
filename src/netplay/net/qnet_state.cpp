// The application side of the qnet_state channel: starting offers and
// transfers, answering offers, collecting and discarding finished blobs.
#include "netplay/net/qnet_state.h"

#include <cstdlib>
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/net/ostrel_net_session_state.h"

namespace {
// The kinds seat 0 may offer. Kind 5 is left out because it travels the other way, to seat 0, as
// qnet_state_receiver_mask and qnet_state_send show.
bool host_kind(uint8_t kind) { return kind <= 4 || kind == 6; }

bool any_incoming(const OstrelNetSession* s) {
    for (const IncomingTransfer& t : s->in)
        if (t.active) return true;
    return false;
}

// Only a verified blob with a buffer may be handed out; an active transfer that is still arriving
// doesn't count.
bool incoming_complete(const IncomingTransfer& t) {
    return t.active && t.verified && t.buffer != nullptr;
}

void free_outgoing(OstrelNetSession* s) {
    std::free(s->out.blob);
    std::memset(&s->out, 0, sizeof s->out);
    // 8 stands for the outgoing slot in last_polled, 0 to 7 for the incoming ones. The mark is
    // dropped with the blob so that qnet_state_discard_polled doesn't aim at an emptied slot.
    if (s->last_polled == 8) s->last_polled = -1;
}

void free_incoming(OstrelNetSession* s, int seat) {
    IncomingTransfer& t = s->in[seat];
    // Has to be noted before the memset below wipes the fields that incoming_complete reads. A
    // transfer dropped halfway leaves the mark as it was.
    if (incoming_complete(t)) s->finished[seat].finished = true;
    std::free(t.buffer);
    std::memset(&t, 0, sizeof t);
    if (s->last_polled == seat) s->last_polled = -1;
}

// Builds the datagram from s->offer, so the offer must be filled in and not yet cleared. An answer
// therefore repeats the kind, value, length and tag of the offer it belongs to.
void send_offer(OstrelNetSession* s, uint16_t type, uint8_t flag) {
    const OfferState& o = s->offer;
    uint8_t buf[64];
    const int n =
        ostrel_net_build_offer(buf, sizeof buf, s->config.session_key, s->config.match_id, type,
                               s->wire_seat, o.kind, o.value, flag, o.length, o.tag);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
}
}  // namespace

// One bit per seat, 0 when nobody can receive. Kind 5 goes to seat 0 alone, a set target narrows
// the rest to one active seat, and otherwise all active seats but the local one are meant. With
// active_mask 11 (seats 0, 1 and 3) and local seat 0 the result is 10.
uint32_t qnet_state_receiver_mask(const OstrelNetSession* s, uint8_t kind) {
    if (s == nullptr) return 0;
    if (kind == 5) return 1;
    const int t = s->transfer_target;
    if (t >= 0) {
        if (t == s->config.local_seat || t >= s->config.seat_count || !seat_active(s, t)) return 0;
        return 1u << t;
    }
    uint32_t mask = s->active_mask;
    if (s->config.local_seat < 8) mask &= ~(1u << s->config.local_seat);
    return mask;
}

void ostrel_net_set_transfer_target(OstrelNetSession* s, int seat) {
    // Any seat outside 0 to 7 removes the target, which makes transfers go to all active seats
    // again.
    if (s != nullptr) s->transfer_target = seat >= 0 && seat < 8 ? seat : -1;
}

int qnet_state_offer(OstrelNetSession* s, uint8_t kind, uint8_t value, uint32_t length,
                     uint32_t tag) {
    if (s == nullptr || s->config.local_seat != 0 || s->state != STATE_RUNNING) return -1;
    // Offers and transfers exclude each other. A finished transfer still counts until it is
    // discarded, because its slot stays active.
    if (s->out.active || any_incoming(s)) return -1;
    OfferState& o = s->offer;
    // An own offer still waiting for answers can't be replaced; a settled one can, and the memset
    // below then clears its answers.
    if (o.active && o.mine && (o.answered & o.expected) != o.expected) return -1;
    if (!host_kind(kind) || length > kOstrelNetMaxBlob) return -1;
    const uint32_t receivers = qnet_state_receiver_mask(s, kind);
    if (receivers == 0) return -1;
    std::memset(&o, 0, sizeof o);
    o.active = o.mine = true;
    o.expected = receivers;
    o.kind = kind;
    o.value = value;
    o.length = length;
    o.tag = tag;
    // An offer of length 0 is a question without a transfer behind it, so the session isn't marked
    // busy.
    s->busy = length != 0;
    send_offer(s, OSTREL_NET_OFFER, 0);
    o.sent_at = session_now(s);
    // Keeps a clock reading of 0 distinct from the 0 of a cleared offer.
    if (o.sent_at == 0) o.sent_at = 1;
    return 0;
}

int qnet_state_offer_settled(const OstrelNetSession* s, int* all_accepted) {
    if (s == nullptr || !s->offer.active || !s->offer.mine) return 0;
    const OfferState& o = s->offer;
    // Settled means that every expected seat has answered, whichever way. With expected 6,
    // answered 2 gives 0; answered 6 and accepted 2 gives 1 with *all_accepted at 0.
    if ((o.answered & o.expected) != o.expected) return 0;
    if (all_accepted != nullptr) *all_accepted = (o.accepted & o.expected) == o.expected;
    return 1;
}

int qnet_state_offer_masks(const OstrelNetSession* s, uint32_t* expected, uint32_t* answered,
                           uint32_t* accepted) {
    if (s == nullptr || !s->offer.active || !s->offer.mine) return 0;
    const OfferState& o = s->offer;
    if (expected) *expected = o.expected;
    // Masking with `expected` hides answers from seats that qnet_state_forget_receiver has taken
    // out since.
    if (answered) *answered = o.answered & o.expected;
    if (accepted) *accepted = o.accepted & o.answered & o.expected;
    return 1;
}

int qnet_state_offer_seat_answer(const OstrelNetSession* s, int seat, int* accepted) {
    if (s == nullptr || seat < 0 || seat >= 8 || !s->offer.active || !s->offer.mine) return 0;
    const OfferState& o = s->offer;
    const uint32_t bit = 1u << seat;
    // A seat that wasn't asked and one that hasn't answered both give 0, and *accepted is left
    // alone.
    if ((o.expected & bit) == 0 || (o.answered & bit) == 0) return 0;
    if (accepted != nullptr) *accepted = (o.accepted & bit) != 0;
    return 1;
}

void qnet_state_close_offer(OstrelNetSession* s) {
    if (s == nullptr) return;
    OfferState& o = s->offer;
    // The go datagram is sent only for an offer with a length that every expected seat accepted.
    // In all other cases the offer is just cleared, so closing early amounts to withdrawing it.
    if (o.active && o.mine && o.length != 0 && (o.answered & o.expected) == o.expected &&
        (o.accepted & o.expected) == o.expected) {
        o.go_sent = true;
        o.go_kind = o.kind;
        o.go_value = o.value;
        o.go_length = o.length;
        o.go_tag = o.tag;
        uint8_t buf[64];
        const int n = ostrel_net_build_offer(buf, sizeof buf, s->config.session_key,
                                             s->config.match_id, OSTREL_NET_OFFER_GO, s->wire_seat,
                                             o.kind, o.value, 0, o.length, o.tag);
        if (n > 0) session_send(s, buf, static_cast<size_t>(n));
    }
    qnet_state_clear_offer(s);
}

// A peer's offer can be read here until it is answered, because qnet_state_answer_offer resets
// `received`.
int qnet_state_peer_offer(const OstrelNetSession* s, uint8_t* kind, uint8_t* value,
                          uint32_t* length, uint32_t* tag) {
    if (s == nullptr || !s->offer.active || s->offer.mine || !s->offer.received) return 0;
    if (kind) *kind = s->offer.kind;
    if (value) *value = s->offer.value;
    if (length) *length = s->offer.length;
    if (tag) *tag = s->offer.tag;
    return 1;
}

int qnet_state_answer_offer(OstrelNetSession* s, int accept) {
    if (s == nullptr || !s->offer.active || s->offer.mine || !s->offer.received) return -1;
    OfferState& o = s->offer;
    // Sent first, while the offer's fields are still in place; some of the paths below clear them.
    send_offer(s, OSTREL_NET_OFFER_ANSWER, accept != 0 ? 1 : 0);
    o.own_answer = accept != 0;
    // From here on a second answer is refused with -1, and the offer no longer shows up in
    // qnet_state_peer_offer.
    o.received = false;
    const bool closes = o.kind == 1 || o.kind == 4;
    if (o.length != 0) {
        // After refusing an offer with a length, the offer stays in place with own_answer false,
        // and `busy` isn't changed here.
        if (!accept) return 0;
        if (closes) {
            qnet_state_clear_offer(s);
        } else {
            // Acceptance alone doesn't start the transfer. Until the wait for the go ends,
            // qnet_state_busy reports 1; sent_at restarts to date that wait.
            o.awaiting_go = true;
            o.sent_at = session_now(s);
        }
        return 0;
    }
    // Nothing will be transferred for length 0, so the session can be released at once unless a
    // transfer occupies it.
    if (closes)
        qnet_state_clear_offer(s);
    else if (!s->out.active && !any_incoming(s))
        s->busy = false;
    return 0;
}

int qnet_state_send(OstrelNetSession* s, uint8_t kind, uint8_t value, const void* blob,
                    uint32_t size) {
    if (s == nullptr || blob == nullptr || size == 0 || size > kOstrelNetMaxBlob) return -1;
    if (s->state != STATE_RUNNING || s->out.active || any_incoming(s) || s->observer) return -1;
    // Refuses kind 5 from seat 0 and every other kind from any other seat.
    if (kind > 6 || (kind == 5) != (s->config.local_seat != 0)) return -1;
    const uint32_t receivers = qnet_state_receiver_mask(s, kind);
    if (receivers == 0) return -1;
    // From here the pending offer is gone, even if the allocation below fails and the call returns
    // -1.
    qnet_state_clear_offer(s);
    free_outgoing(s);
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy == nullptr) {
        s->busy = false;
        return -1;
    }
    // The session keeps its own copy, so the caller may change or free its blob after the call.
    // free_outgoing releases the copy.
    std::memcpy(copy, blob, size);
    OutgoingTransfer& o = s->out;
    o.active = true;
    o.blob = copy;
    o.kind = kind;
    o.value = value;
    o.receivers = receivers;
    o.size = size;
    s->busy = true;
    // The counter skips 0 when it wraps.
    if (++s->transfer_counter == 0) s->transfer_counter = 1;
    // Kind 5 ids carry bit 30 and the seat less one above a 24-bit counter, so seats that count
    // alike still produce different ids. Seat 3 with counter 5 gives 0x42000005.
    o.id = kind == 5
               ? (s->transfer_counter & 0xFFFFFFu) |
                     ((static_cast<uint32_t>(s->config.local_seat - 1) & 0x3Fu) << 24) | 0x40000000u
               : s->transfer_counter;
    o.checksum = ostrel_net_fnv1a(copy, size);
    o.start = session_now(s);
    if (s->transport.mode == TRANSPORT_CALLBACK || s->transport.mode == TRANSPORT_AGENT) {
        // These two transports start from what earlier transfers learned, held between a floor and
        // a ceiling. With nothing learned yet, 0 becomes a window of 32768 and 16 chunks; a
        // learned 500000 is cut to 262144.
        uint32_t w = s->learned_window;
        o.window = w < 32768 ? 32768 : (w > 262144 ? 262144 : w);
        uint32_t c = s->learned_chunks;
        o.chunks = c < 16 ? 16 : (c > 64 ? 64 : c);
        o.timeout_ms = 80;
    } else {
        // Other transports start straight at the largest window, with more chunks and half the
        // time-out.
        o.window = 262144;
        o.chunks = 128;
        o.timeout_ms = 40;
    }
    uint8_t buf[64];
    const int n =
        ostrel_net_build_xfer_begin(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                    s->wire_seat, kind, value, o.id, size, o.checksum);
    // The begin datagram goes out ahead of the first round, since it announces the id, size and
    // checksum.
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
    o.begin_sent_at = o.start;
    qnet_state_sender_round(s);
    return 0;
}

int qnet_state_poll_received(OstrelNetSession* s, int* seat, uint8_t* kind, uint8_t* value,
                             const uint8_t** data, uint32_t* size) {
    if (s == nullptr) return 0;
    int found = -1;
    const uint8_t* bytes = nullptr;
    uint8_t k = 0, v = 0;
    uint32_t n = 0;
    // A completed outgoing blob is reported before any incoming one; among those the lowest seat
    // wins. Polling doesn't consume, so the same blob comes back until it is discarded.
    if (s->out.active && s->out.done && s->out.blob != nullptr) {
        found = 8;
        bytes = s->out.blob;
        k = s->out.kind;
        v = s->out.value;
        n = s->out.size;
    } else {
        for (int i = 0; i < 8 && found < 0; ++i)
            if (incoming_complete(s->in[i])) {
                found = i;
                bytes = s->in[i].buffer;
                k = s->in[i].kind;
                v = s->in[i].value;
                n = s->in[i].size;
            }
    }
    if (found < 0) return 0;
    // Remembered so that qnet_state_discard_polled frees this blob and not one that completed
    // later.
    s->last_polled = found;
    if (seat) *seat = found == 8 ? s->config.local_seat : found;
    if (kind) *kind = k;
    if (value) *value = v;
    // The session still owns these bytes. The pointer ends with the discard of the slot.
    if (data) *data = bytes;
    if (size) *size = n;
    return 1;
}

int qnet_state_poll_blob(OstrelNetSession* s, uint8_t* kind, uint8_t* value, const uint8_t** data,
                         uint32_t* size) {
    return qnet_state_poll_received(s, nullptr, kind, value, data, size);
}

uint32_t qnet_state_pending_receivers(const OstrelNetSession* s) {
    if (s == nullptr || !s->out.active) return 0;
    uint32_t mask = 0;
    // A receiver is pending while it has acknowledged fewer bytes than the blob has. For size 1000
    // and receivers 1 and 2 with 1000 and 600 acknowledged, the mask is 4.
    for (int seat = 0; seat < 8; ++seat)
        if ((s->out.receivers & (1u << seat)) != 0 && s->out.acked[seat] < s->out.size)
            mask |= 1u << seat;
    return mask;
}

int qnet_state_receiver_progress(const OstrelNetSession* s, int seat, uint32_t* acked,
                                 uint32_t* size) {
    if (s == nullptr || seat < 0 || seat >= 8 || !s->out.active ||
        (s->out.receivers & (1u << seat)) == 0)
        return 0;
    if (acked) *acked = s->out.acked[seat];
    if (size) *size = s->out.size;
    return 1;
}

uint32_t qnet_state_incoming_mask(const OstrelNetSession* s) {
    if (s == nullptr) return 0;
    uint32_t mask = 0;
    for (int seat = 0; seat < 8; ++seat)
        if (s->in[seat].active) mask |= 1u << seat;
    return mask;
}

// Worked out from the offer and the transfers, not read from s->busy. Finished blobs that only
// wait to be collected don't count.
int qnet_state_busy(const OstrelNetSession* s) {
    if (s == nullptr) return 0;
    const OfferState& o = s->offer;
    if (o.active && o.mine && (o.answered & o.expected) != o.expected) return 1;
    if (o.active && !o.mine && (o.received || o.awaiting_go)) return 1;
    if (s->out.active && !s->out.done) return 1;
    for (const IncomingTransfer& t : s->in)
        if (t.active && !t.verified) return 1;
    return 0;
}

int qnet_state_forget_receiver(OstrelNetSession* s, int seat) {
    if (s == nullptr || seat < 0 || seat >= 8) return 0;
    const uint32_t bit = 1u << seat;
    int changed = 0;
    if (s->offer.active && s->offer.mine && (s->offer.expected & bit) != 0) {
        // Taking the seat out of `expected` can settle the offer, because its answer is no longer
        // waited for.
        s->offer.expected &= ~bit;
        changed = 1;
    }
    OutgoingTransfer& o = s->out;
    if (o.active && (o.receivers & bit) != 0) {
        o.receivers &= ~bit;
        changed = 1;
        // If everyone left already has the whole blob, no further acknowledgement would come to
        // finish the transfer, so it is finished here. The same happens when no receiver remains.
        bool all = true;
        for (int i = 0; i < 8; ++i)
            if ((o.receivers & (1u << i)) != 0 && o.acked[i] < o.size) all = false;
        if (all && !o.done) {
            o.done = true;
            if (s->transport.mode == TRANSPORT_CALLBACK || s->transport.mode == TRANSPORT_AGENT) {
                // Learned values only ever rise here; the next qnet_state_send on such a transport
                // starts from them.
                if (o.window > s->learned_window) s->learned_window = o.window;
                if (o.chunks > s->learned_chunks) s->learned_chunks = o.chunks;
            }
        }
    }
    return changed;
}

void qnet_state_discard(OstrelNetSession* s, int seat, int reset_timeline) {
    if (s == nullptr) return;
    if (seat == -1) {
        // Seat -1 empties all slots, including transfers still under way.
        for (int i = 0; i < 8; ++i) free_incoming(s, i);
        free_outgoing(s);
    } else if (seat == s->config.local_seat && !s->observer) {
        free_outgoing(s);
    } else if (seat >= 0 && seat < 8) {
        free_incoming(s, seat);
    }
    if (reset_timeline != 0) ostrel_net_reset_timeline(s);
    // Comes last because it has to see the slots as they are after the discard.
    bulk_recompute_busy(s);
}

void qnet_state_discard_polled(OstrelNetSession* s, int reset_timeline) {
    if (s == nullptr) return;
    int target = s->last_polled;
    // Without a remembered poll, the choice follows the order of qnet_state_poll_received: the
    // finished outgoing blob, then the lowest complete incoming seat.
    if (target < 0) {
        if (s->out.active && s->out.done) {
            target = 8;
        } else {
            for (int i = 0; i < 8 && target < 0; ++i)
                if (incoming_complete(s->in[i])) target = i;
        }
    }
    // With nothing complete, the call becomes a full discard and also drops unfinished transfers.
    if (target < 0) {
        qnet_state_discard(s, -1, reset_timeline);
        return;
    }
    if (target == 8)
        free_outgoing(s);
    else
        free_incoming(s, target);
    s->last_polled = -1;
    if (reset_timeline != 0) ostrel_net_reset_timeline(s);
    bulk_recompute_busy(s);
}
