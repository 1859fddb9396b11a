// The wire side of bulk transfers and offers: what the receive loop does with
// XFER_* and OFFER* messages, and the sender round and offer resend that the
// pump runs. A receiver acknowledges the full size only after the whole-blob
// checksum matched; on a mismatch it clears its chunks and acknowledges 0,
// which the sender takes as a restart of that receiver.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/qnet_state.h"

namespace {
constexpr uint64_t kAckEveryMs = 3;
constexpr uint64_t kReackFinishedMs = 20;
constexpr uint64_t kOfferResendMs = 8;
constexpr uint64_t kAnswerResendMs = 50;
constexpr uint64_t kProgressLineMs = 500;

// These two transports acknowledge every chunk and adapt window, burst and timeout; the others
// keep the values the transfer started with.
bool callback_mode(const OstrelNetSession* s) {
    return s->transport.mode == TRANSPORT_CALLBACK || s->transport.mode == TRANSPORT_AGENT;
}

// received counts bytes without a gap from the start of the blob, not the total that arrived.
void send_ack(OstrelNetSession* s, uint32_t id, uint32_t received) {
    uint8_t buf[64];
    const int n = ostrel_net_build_xfer_ack(buf, sizeof buf, s->config.session_key,
                                            s->config.match_id, s->wire_seat, id, received);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
}

// The flag's meaning depends on the type: an OFFER carries the mask of seats that have answered,
// an ANSWER carries 1 for yes and 0 for no.
void send_offer_message(OstrelNetSession* s, uint16_t type, uint8_t flag) {
    const OfferState& o = s->offer;
    uint8_t buf[64];
    const int n =
        ostrel_net_build_offer(buf, sizeof buf, s->config.session_key, s->config.match_id, type,
                               s->wire_seat, o.kind, o.value, flag, o.length, o.tag);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
}

// Built from the go_ copies, which outlive the offer because qnet_state_clear_offer leaves them
// alone; that lets a GO be repeated later.
void send_go(OstrelNetSession* s) {
    const OfferState& o = s->offer;
    uint8_t buf[64];
    const int n = ostrel_net_build_offer(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                         OSTREL_NET_OFFER_GO, s->wire_seat, o.go_kind, o.go_value,
                                         0, o.go_length, o.go_tag);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
}

bool any_incoming(const OstrelNetSession* s) {
    for (const IncomingTransfer& t : s->in)
        if (t.active) return true;
    return false;
}

// Zeroing the slot also nulls the buffer, so freeing an unused or already freed slot does nothing.
void free_incoming(IncomingTransfer& t) {
    std::free(t.buffer);
    std::memset(&t, 0, sizeof t);
}

// Opens the one incoming slot that belongs to the sending seat. A repeated BEGIN is acknowledged
// at the current position, an older one is dropped, and a newer one replaces whatever the slot
// held.
void on_begin(OstrelNetSession* s, const OstrelNetMessage& m) {
    const int seat = m.seat;
    const bool host = s->config.local_seat == 0 && !s->observer;
    if (m.kind > 6) return;
    // Kind 5 goes only from a guest to the host; the other kinds go only from seat 0 to the
    // others.
    if (m.kind == 5 ? !(host && seat != 0) : (host || seat != 0)) return;
    if (m.length < 1 || m.length > kOstrelNetMaxBlob || m.id == 0) return;
    if (!transport_seat_bound(&s->transport, seat)) return;
    FinishedRecord& r = s->finished[seat];
    IncomingTransfer& t = s->in[seat];
    if (r.known) {
        // Ids are compared as a wrapping forward distance, over 24 bits when both have bit 30 set
        // and over 30 bits otherwise. From 0x40FFFFFF to 0x40000001 the distance is 2, so the
        // second is newer.
        const uint32_t mask =
            ((m.id & 0x40000000u) != 0 && (r.id & 0x40000000u) != 0) ? 0x00FFFFFFu : 0x3FFFFFFFu;
        const uint32_t d = (m.id - r.id) & mask;
        if (d == 0) {
            // The same id with different contents gets no acknowledgement at all.
            if (r.id == m.id && r.size == m.length && r.checksum == m.checksum &&
                r.kind == m.kind && r.value == m.value) {
                if (r.finished)
                    send_ack(s, m.id, m.length);
                else if (t.active && t.id == m.id)
                    send_ack(s, m.id, t.verified ? t.size : (t.received < t.size ? t.received : 0));
            }
            return;
        }
        // A distance of half the range or more means the id lies behind the last one, so this is a
        // late datagram.
        if (d >= mask / 2 + 1) return;
    }
    // A starting transfer replaces an offer that came from the other side, or an own offer that
    // waits for this seat alone. An own offer to several seats stays.
    if (s->offer.active && (!s->offer.mine || s->offer.expected == (1u << seat)))
        qnet_state_clear_offer(s);
    // Likewise an outgoing transfer is dropped only if this seat is its sole receiver.
    if (s->out.active && s->out.receivers == (1u << seat)) {
        std::free(s->out.blob);
        std::memset(&s->out, 0, sizeof s->out);
        // last_polled holds 8 for the outgoing transfer and the seat number for an incoming one;
        // it is reset so that it doesn't refer to a slot that was emptied or reused.
        if (s->last_polled == 8) s->last_polled = -1;
    }
    free_incoming(t);
    if (s->last_polled == seat) s->last_polled = -1;
    t.buffer = static_cast<uint8_t*>(std::calloc(1, m.length));
    // Nothing was recorded or acknowledged yet, so the sender's next BEGIN tries the allocation
    // again.
    if (t.buffer == nullptr) {
        bulk_recompute_busy(s);
        return;
    }
    t.active = true;
    t.kind = m.kind;
    t.value = m.value;
    t.id = m.id;
    t.size = m.length;
    t.checksum = m.checksum;
    t.start = session_now(s);
    // Recorded at the start, not at the end, so that a repeated BEGIN is recognised while chunks
    // are still arriving.
    r = FinishedRecord{true, false, m.id, m.length, m.checksum, m.kind, m.value, 0};
    s->busy = true;
    t.ack_at = t.start;
    send_ack(s, t.id, 0);
}

void on_chunk(OstrelNetSession* s, const OstrelNetMessage& m) {
    const int seat = m.seat;
    IncomingTransfer& t = s->in[seat];
    const uint64_t now = session_now(s);
    // Chunks for a transfer that has left its slot mean the sender missed the last
    // acknowledgement. It is repeated at most every 20 ms, not once per chunk.
    if (!(t.active && t.id == m.id)) {
        FinishedRecord& r = s->finished[seat];
        if (r.known && r.finished && r.id == m.id && now - r.reack_at >= kReackFinishedMs) {
            send_ack(s, r.id, r.size);
            r.reack_at = now;
        }
        return;
    }
    if (t.verified) {
        if (now - t.ack_at > kAckEveryMs) {
            send_ack(s, t.id, t.size);
            t.ack_at = now;
        }
        return;
    }
    // A chunk starts on a chunk boundary and ends at the next one or at the
    // end of the blob; anything else would mark a chunk it didn't fill.
    const uint64_t end = static_cast<uint64_t>(m.offset) + m.chunk_length;
    const bool whole = m.offset % kOstrelNetChunkBytes == 0 &&
                       (m.chunk_length == kOstrelNetChunkBytes || end == t.size);
    // end is a 64-bit sum, so an offset near the 32-bit limit can't wrap round and pass the range
    // check before the copy.
    if (m.offset <= t.size && m.chunk_length > 0 && end <= t.size && whole) {
        std::memcpy(t.buffer + m.offset, m.chunk, m.chunk_length);
        const uint32_t chunk = m.offset / kOstrelNetChunkBytes;
        t.bitmap[chunk / 8] |= static_cast<uint8_t>(1u << (chunk % 8));
        // Moves received over the unbroken run of chunks. With chunks 0, 1 and 3 present it stops
        // after two; once chunk 2 arrives it goes on past chunk 3. The last chunk may be short, so
        // the result is capped at the size.
        while (t.received < t.size) {
            const uint32_t c = t.received / kOstrelNetChunkBytes;
            if (c >= kMaxChunks || (t.bitmap[c / 8] & (1u << (c % 8))) == 0) break;
            const uint64_t next = static_cast<uint64_t>(c + 1) * kOstrelNetChunkBytes;
            t.received = next < t.size ? static_cast<uint32_t>(next) : t.size;
        }
    }
    if (t.received == t.size) {
        if (ostrel_net_fnv1a(t.buffer, t.size) == t.checksum) {
            t.verified = true;
            send_ack(s, t.id, t.size);
        } else {
            // The buffer itself stays allocated, as the chunks sent again overwrite it. Without
            // clearing the bitmap, the loop above would run to the end on old chunks.
            std::memset(t.bitmap, 0, sizeof t.bitmap);
            t.received = 0;
            send_ack(s, t.id, 0);
        }
        t.ack_at = now;
        return;
    }
    // Callback transports acknowledge each chunk because the sender's window grows on those
    // acknowledgements.
    if (callback_mode(s) || now - t.ack_at > kAckEveryMs) {
        send_ack(s, t.id, t.received);
        t.ack_at = now;
    }
}

// The slowest receiver sets the pace. With no receivers left the result is the full size, which
// callers take as finished.
uint32_t least_acked(const OutgoingTransfer& o) {
    uint32_t low = o.size;
    for (int seat = 0; seat < 8; ++seat)
        if ((o.receivers & (1u << seat)) != 0 && o.acked[seat] < low) low = o.acked[seat];
    return low;
}

void mark_done(OstrelNetSession* s) {
    OutgoingTransfer& o = s->out;
    o.done = true;
    if (callback_mode(s)) {
        // The learned values only rise here and only fall on a timeout in qnet_state_sender_round.
        if (o.window > s->learned_window) s->learned_window = o.window;
        if (o.chunks > s->learned_chunks) s->learned_chunks = o.chunks;
    }
}

void on_ack(OstrelNetSession* s, const OstrelNetMessage& m) {
    OutgoingTransfer& o = s->out;
    const int seat = m.seat;
    if (!o.active || o.id != m.id || (o.receivers & (1u << seat)) == 0) return;
    const uint32_t before = least_acked(o);
    const uint32_t value = m.length < o.size ? m.length : o.size;
    // Acknowledgements that arrive out of order never move a receiver back. A 0 does so only in
    // mid-transfer; after the full size it is ignored.
    if (value > o.acked[seat]) {
        o.acked[seat] = value;
    } else if (value == 0 && o.acked[seat] > 0 && o.acked[seat] < o.size) {
        // The receiver threw its chunks away (whole-blob checksum mismatch).
        o.acked[seat] = 0;
        // Chunks go out again from the start of the blob.
        o.cursor = 0;
    }
    // Updated even when the position did not move, so the timeout measures silence rather than
    // lack of progress.
    o.progress_at[seat] = session_now(s);
    const uint32_t low = least_acked(o);
    // Opens up only when the slowest receiver advances: 8192 bytes more window up to 262144, two
    // more chunks per round up to 64, and 5 ms less timeout down to 40. A timeout of 47 becomes
    // 42, then 40.
    if (callback_mode(s) && low > before) {
        o.window = o.window + 8192 > 262144 ? 262144 : o.window + 8192;
        o.chunks = o.chunks + 2 > 64 ? 64 : o.chunks + 2;
        o.timeout_ms = o.timeout_ms < 45 ? 40 : o.timeout_ms - 5;
    }
    if (!o.done && low >= o.size) mark_done(s);
}

void on_offer(OstrelNetSession* s, const OstrelNetMessage& m) {
    OfferState& o = s->offer;
    const int seat = m.seat;
    const bool same =
        o.kind == m.kind && o.value == m.value && o.length == m.length && o.tag == m.tag;
    if (m.type == OSTREL_NET_OFFER_ANSWER) {
        if (s->config.local_seat != 0) return;
        // Counts only an answer that repeats all four fields of the current offer. A later no
        // withdraws an earlier yes.
        if (o.active && o.mine && (o.expected & (1u << seat)) != 0 && same) {
            o.answered |= 1u << seat;
            if (m.flag != 0)
                o.accepted |= 1u << seat;
            else
                o.accepted &= ~(1u << seat);
        } else if (!(o.active && o.mine) && o.go_sent && m.flag != 0 && o.go_kind == m.kind &&
                   o.go_value == m.value && o.go_length == m.length && o.go_tag == m.tag) {
            // A yes to an offer that is already over means the seat missed the GO, so it is sent
            // again.
            send_go(s);
        }
        return;
    }
    if (s->config.local_seat == 0) return;
    if (m.type == OSTREL_NET_OFFER_GO) {
        if (o.active && !o.mine && o.awaiting_go && same) qnet_state_clear_offer(s);
        return;
    }
    // The flag of an OFFER is the host's mask of answers received; with our bit set there is
    // nothing left to repeat. Offers are also ignored while a transfer holds a slot.
    if ((m.flag & (1u << s->config.local_seat)) != 0 || s->out.active || any_incoming(s)) return;
    // Taken as new unless it equals the offer this seat has already dealt with. One still marked
    // received is stored afresh each time.
    if (!o.active || o.mine || o.received || !same) {
        // The go_ fields belong to an earlier offer and must survive the clearing.
        const bool go_sent = o.go_sent;
        const uint8_t gk = o.go_kind, gv = o.go_value;
        const uint32_t gl = o.go_length, gt = o.go_tag;
        std::memset(&o, 0, sizeof o);
        o.go_sent = go_sent;
        o.go_kind = gk;
        o.go_value = gv;
        o.go_length = gl;
        o.go_tag = gt;
        o.active = true;
        o.received = true;
        o.kind = m.kind;
        o.value = m.value;
        o.length = m.length;
        o.tag = m.tag;
        if (m.length != 0) s->busy = true;
        return;
    }
    // The host resent an offer whose answer it lacks, so the stored answer goes out again.
    send_offer_message(s, OSTREL_NET_OFFER_ANSWER, o.own_answer ? 1 : 0);
}
}  // namespace

bool bulk_transfer_active(const OstrelNetSession* s) { return s->out.active || any_incoming(s); }

// Finished transfers may still sit in their slots; with no transfer at all the result is also
// true.
bool bulk_round_finished(const OstrelNetSession* s) {
    if (s->out.active && !s->out.done) return false;
    for (const IncomingTransfer& t : s->in)
        if (t.active && !t.verified) return false;
    return true;
}

void bulk_recompute_busy(OstrelNetSession* s) {
    s->busy = s->out.active || any_incoming(s) || s->offer.active;
}

void bulk_free_all(OstrelNetSession* s) {
    std::free(s->out.blob);
    std::memset(&s->out, 0, sizeof s->out);
    for (IncomingTransfer& t : s->in) free_incoming(t);
}

// Drops messages that carry our own sender byte and, while a transfer target is set, those from
// any other seat. Types other than the three XFER ones go to on_offer.
void bulk_on_message(OstrelNetSession* s, const OstrelNetMessage& m) {
    const int seat = m.seat;
    if (seat >= 8 || seat == s->wire_seat) return;
    if (s->transfer_target >= 0 && seat != s->transfer_target) return;
    switch (m.type) {
        case OSTREL_NET_XFER_BEGIN:
            on_begin(s, m);
            break;
        case OSTREL_NET_XFER_CHUNK:
            on_chunk(s, m);
            break;
        case OSTREL_NET_XFER_ACK:
            on_ack(s, m);
            break;
        default:
            on_offer(s, m);
            break;
    }
}

void qnet_state_clear_offer(OstrelNetSession* s) {
    if (s == nullptr) return;
    OfferState& o = s->offer;
    o.active = o.mine = o.received = o.own_answer = o.awaiting_go = false;
    o.expected = o.answered = o.accepted = 0;
    o.kind = o.value = 0;
    o.length = o.tag = 0;
    o.sent_at = 0;
    // A running transfer keeps the session busy after its offer is gone.
    if (!s->out.active && !any_incoming(s)) s->busy = false;
}

void qnet_state_offer_resend(OstrelNetSession* s) {
    if (s == nullptr || !s->offer.active) return;
    OfferState& o = s->offer;
    const uint64_t now = session_now(s);
    if (o.mine) {
        // An own offer stops being sent once every expected seat has answered, whether yes or no.
        if ((o.answered & o.expected) == o.expected) return;
        if (o.sent_at != 0 && now - o.sent_at < kOfferResendMs) return;
        send_offer_message(s, OSTREL_NET_OFFER, static_cast<uint8_t>(o.answered));
        // 0 stands for never sent, so a clock reading of 0 is stored as 1.
        o.sent_at = now != 0 ? now : 1;
    } else if (o.awaiting_go && now - o.sent_at >= kAnswerResendMs) {
        // Only a yes that waits for the GO is repeated on a timer; a no goes out again only when
        // the host resends its offer.
        send_offer_message(s, OSTREL_NET_OFFER_ANSWER, 1);
        o.sent_at = now;
    }
}

// One sending step: repeat BEGIN if needed, detect finish and timeouts, then send what the window
// allows.
void qnet_state_sender_round(OstrelNetSession* s) {
    if (s == nullptr) return;
    OutgoingTransfer& o = s->out;
    if (!o.active || o.done || o.blob == nullptr) return;
    const uint64_t now = session_now(s);
    const bool cb = callback_mode(s);
    bool all_started = true;
    for (int seat = 0; seat < 8; ++seat)
        if ((o.receivers & (1u << seat)) != 0 && o.acked[seat] == 0) all_started = false;
    // BEGIN is repeated until every receiver has acknowledged more than 0 bytes, since an
    // acknowledgement of 0 does not count as started.
    if (!all_started && now - o.begin_sent_at >= (cb ? 80u : 40u)) {
        uint8_t buf[64];
        const int n =
            ostrel_net_build_xfer_begin(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                        s->wire_seat, o.kind, o.value, o.id, o.size, o.checksum);
        if (n > 0) session_send(s, buf, static_cast<size_t>(n));
        o.begin_sent_at = now;
    }
    const uint32_t low = least_acked(o);
    if (low >= o.size) {
        mark_done(s);
        return;
    }
    bool timed_out = false;
    for (int seat = 0; seat < 8; ++seat) {
        if ((o.receivers & (1u << seat)) == 0 || o.acked[seat] >= o.size) continue;
        const uint64_t since = o.progress_at[seat] != 0 ? o.progress_at[seat] : o.start;
        if (now - since < o.timeout_ms) continue;
        // Goes back to the first byte this receiver lacks: acknowledged 8192 with the cursor at
        // 24576 puts the cursor at 8192.
        if (o.acked[seat] < o.cursor) {
            o.cursor = o.acked[seat];
            timed_out = true;
        } else if (o.acked[seat] == low) {
            timed_out = true;
        }
        // Restarts the silence period, so one stall doesn't count as a timeout again on the next
        // round.
        o.progress_at[seat] = now;
    }
    // Cuts once per round, however many receivers timed out. A window of 20000 becomes 10000, one
    // of 12000 becomes 8192, the floor; chunks never fall below 4 and the timeout stops at 180 ms.
    if (timed_out && cb) {
        o.timeout_ms = o.timeout_ms + 20 > 180 ? 180 : o.timeout_ms + 20;
        o.window = o.window < 16384 ? 8192 : o.window / 2;
        o.chunks = o.chunks < 8 ? 4 : o.chunks / 2;
        if (s->learned_window > o.window) s->learned_window = o.window;
        if (s->learned_chunks > o.chunks) s->learned_chunks = o.chunks;
    }
    // After a step back, acknowledgements can overtake the cursor; bytes that all receivers have
    // are skipped.
    if (o.cursor < low) o.cursor = low;
    // The window counts from the slowest receiver. With low 8192, a window of 16384 and a size of
    // 20000, the limit is 20000.
    const uint64_t limit64 = static_cast<uint64_t>(low) + o.window;
    const uint32_t limit = limit64 < o.size ? static_cast<uint32_t>(limit64) : o.size;
    for (uint32_t sent = 0; o.cursor < limit && sent < o.chunks; ++sent) {
        const uint32_t left = o.size - o.cursor;
        const uint16_t length =
            static_cast<uint16_t>(left < kOstrelNetChunkBytes ? left : kOstrelNetChunkBytes);
        uint8_t buf[kOstrelNetMaxDatagram];
        const int n =
            ostrel_net_build_xfer_chunk(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                        s->wire_seat, o.id, o.cursor, o.blob + o.cursor, length);
        if (n > 0) session_send(s, buf, static_cast<size_t>(n));
        // Advances whether or not the datagram went out; a lost chunk is made good by the timeout
        // above.
        o.cursor += length;
    }
    // The progress line, at most every 500 ms (and at the first progress).
    if ((!o.line_printed && low != o.line_acked) ||
        (o.line_printed && low != o.line_acked && now - o.line_at >= kProgressLineMs)) {
        const uint64_t elapsed = now - o.start;
        // Whole KiB per second: 1048576 bytes in 500 ms give 2048. The zero check avoids a
        // division by zero in the first millisecond.
        const uint64_t rate =
            elapsed == 0 ? 0 : static_cast<uint64_t>(low) * 1000u / elapsed / 1024u;
        char receivers[64] = "";
        int count = 0, done = 0;
        for (int seat = 0; seat < 8; ++seat) {
            if ((o.receivers & (1u << seat)) == 0) continue;
            ++count;
            if (o.acked[seat] >= o.size) ++done;
        }
        if (count >= 2)
            std::snprintf(receivers, sizeof receivers, " rcv_done=%d/%d mask=0x%02x", done, count,
                          o.receivers);
        std::fprintf(
            stderr,
            "qnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
            o.id, o.kind, low, o.size, static_cast<unsigned>(rate), o.window, o.chunks,
            o.timeout_ms, cb ? " (ice)" : "", receivers);
        o.line_printed = true;
        o.line_at = now;
        o.line_acked = low;
    }
}
