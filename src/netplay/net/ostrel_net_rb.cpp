// Timeline services, rollback message senders and queue pops of the peer
// session.
#include "netplay/net/ostrel_net_rb.h"

#include <cstring>

#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/wire_bytes.h"

namespace {
// Frames f and f + kRingSlots share a slot, so the stored frame number must match as well. An
// overwritten or stale frame gives null instead of another frame's input.
const OstrelNetInputSample* ring_get(const OstrelNetInputSample* ring, uint32_t frame) {
    const OstrelNetInputSample& e = ring[frame % kRingSlots];
    return e.present && e.frame == frame ? &e : nullptr;
}

// Overwrites whatever the slot held. Frame and presence are set here, so callers can store one
// sample under several frames without preparing it; an oversized sample is cut to
// kOstrelNetMaxPayload.
void store_local(OstrelNetSession* s, uint32_t frame, const OstrelNetInputSample& sample) {
    OstrelNetInputSample& e = s->local_ring[frame % kRingSlots];
    e = sample;
    if (e.size > kOstrelNetMaxPayload) e.size = kOstrelNetMaxPayload;
    e.frame = frame;
    e.present = 1;
}

// Takes a builder's result directly: a negative n means the message couldn't be built, and nothing
// is sent. A return of 0 means handed over for sending, not received.
int send_built(OstrelNetSession* s, const uint8_t* buf, int n) {
    if (n < 0) return -1;
    ostrel_net_send_datagram(s, buf, static_cast<size_t>(n));
    return 0;
}

// The rollback senders refuse to work outside RUNNING; ostrel_net_send_notice has its own, wider
// condition.
bool sendable(const OstrelNetSession* s) { return s != nullptr && s->state == STATE_RUNNING; }

// Writes the 10-byte wire row that unpack_row reads back; the two must change together. The tick
// is left out, because the receiver derives it from the row's position. Byte 9 is zeroed so that
// no uninitialized stack byte is sent.
void pack_row(const RbeInputRow& r, uint8_t* out) {
    wire_put16(out, r.buttons);
    out[2] = static_cast<uint8_t>(r.stick_x);
    out[3] = static_cast<uint8_t>(r.stick_y);
    out[4] = r.host1;
    out[5] = r.predicted;
    out[6] = r.present;
    out[7] = r.host2;
    out[8] = r.host3;
    out[9] = 0;
}

RbeInputRow unpack_row(const uint8_t* in, uint32_t tick) {
    RbeInputRow r{};
    r.tick = tick;
    r.buttons = wire_get16(in);
    // The sticks travel as raw bytes; the cast to int8_t restores the sign, so 0xFF becomes -1
    // rather than 255.
    r.stick_x = static_cast<int8_t>(in[2]);
    r.stick_y = static_cast<int8_t>(in[3]);
    r.host1 = in[4];
    r.predicted = in[5];
    r.present = in[6];
    r.host2 = in[7];
    r.host3 = in[8];
    return r;
}
}  // namespace

void ostrel_net_reset_timeline(OstrelNetSession* s) {
    if (s != nullptr) input_reset_timeline(s);
}

void ostrel_net_set_input_hold(OstrelNetSession* s, int flag) {
    if (s != nullptr) s->input_hold = flag != 0;
}

// Stores the payload under the delay frames ahead, replacing what was there, and sends at once.
// Ends an input hold as a side effect.
void ostrel_net_prefill_local_input(OstrelNetSession* s, const uint8_t* payload, size_t length) {
    if (s == nullptr || s->state != STATE_RUNNING || payload == nullptr || length < 1 ||
        length > kOstrelNetMaxPayload)
        return;
    OstrelNetInputSample sample{};
    sample.size = static_cast<uint16_t>(length);
    std::memcpy(sample.payload, payload, length);
    // The end is exclusive: current frame 100 and delay 3 fill 100, 101 and 102. Frame 103 is left
    // for ostrel_net_fill_local_input to sample.
    for (uint32_t f = s->current_frame; f < s->current_frame + s->delay; ++f)
        store_local(s, f, sample);
    s->input_hold = false;
    // input_send runs with both the hold and busy cleared and with sent_before reset; the caller's
    // busy state is put back afterwards.
    const bool busy = s->busy;
    s->busy = false;
    s->sent_before = false;
    input_send(s);
    s->busy = busy;
}

// Makes sure local input exists from start through start + delay, then sends it. Frames already
// stored are kept, so calling again for the same frame neither samples twice nor changes input
// that may have gone out.
int ostrel_net_fill_local_input(OstrelNetSession* s, uint32_t start) {
    if (s == nullptr || s->state != STATE_RUNNING || start != s->current_frame) return 0;
    bool sampled = false;
    OstrelNetInputSample sample{};
    // The end is inclusive: start 100 and delay 3 cover 100 to 103. In steady play the first three
    // are present from earlier frames and just 103 is new. After the delay grows, several frames
    // may be missing and share one sample.
    for (uint32_t f = start; f <= start + s->delay; ++f) {
        if (ring_get(s->local_ring, f) != nullptr) continue;
        if (!sampled) {
            // Without a callback the sample stays zeroed, with size 0, and is stored all the same.
            if (s->host.sample_input != nullptr) s->host.sample_input(start, &sample, s->host.user);
            sampled = true;
        }
        store_local(s, f, sample);
    }
    input_send(s);
    return 1;
}

int ostrel_net_seat_sample(const OstrelNetSession* s, int seat, uint32_t frame,
                           OstrelNetInputSample* out) {
    if (s == nullptr || seat < 0 || seat >= s->config.seat_count) return 0;
    // The local seat's input lives in its own ring; the other seats' received input is in
    // seat_ring.
    const OstrelNetInputSample* e = seat == s->config.local_seat
                                        ? ring_get(s->local_ring, frame)
                                        : ring_get(s->seat_ring[seat], frame);
    if (e == nullptr) return 0;
    if (out != nullptr) *out = *e;
    return 1;
}

// Unlike ostrel_net_seat_sample, this refuses the local seat and answers for inactive seats, so a
// caller waiting for remote input isn't stalled by a seat that is not playing.
int ostrel_net_seat_confirmed_sample(const OstrelNetSession* s, int seat, uint32_t frame,
                                     OstrelNetInputSample* out) {
    if (s == nullptr || seat < 0 || seat >= s->config.seat_count || seat == s->config.local_seat)
        return 0;
    if (!seat_active(s, seat)) {
        if (out != nullptr) {
            // An inactive seat yields a present sample with size 0 and a zeroed payload for
            // whichever frame is asked.
            std::memset(out, 0, sizeof *out);
            out->frame = frame;
            out->present = 1;
        }
        return 1;
    }
    const OstrelNetInputSample* e = ring_get(s->seat_ring[seat], frame);
    if (e == nullptr) return 0;
    if (out != nullptr) *out = *e;
    return 1;
}

// Scans the whole ring, since slot order says nothing about age once frames wrap around. A return
// of 1 means the seat is an active remote one; an empty ring then reports frame 0.
int ostrel_net_seat_newest_frame(const OstrelNetSession* s, int seat, uint32_t* frame) {
    if (s == nullptr || seat < 0 || seat >= 8 || seat == s->config.local_seat ||
        !seat_active(s, seat))
        return 0;
    uint32_t newest = 0;
    for (const OstrelNetInputSample& e : s->seat_ring[seat])
        if (e.present && e.frame > newest) newest = e.frame;
    if (frame != nullptr) *frame = newest;
    return 1;
}

void ostrel_net_set_frame(OstrelNetSession* s, uint32_t frame) {
    if (s == nullptr) return;
    s->current_frame = frame;
    // A scheduled delay change takes effect on reaching its frame. The >= also covers a jump: with
    // pending_frame 240, going from 238 to 241 still applies it.
    if (s->delay_pending && frame >= s->pending_frame) {
        s->delay = s->pending_delay;
        s->delay_pending = false;
    }
}

void ostrel_net_reset_remote_rings(OstrelNetSession* s) {
    if (s != nullptr) input_reset_remote(s);
}

// Milliseconds since the input of that wire frame arrived, or -1 when no arrival is on record for
// a remote seat.
int64_t ostrel_net_input_age(const OstrelNetSession* s, int seat, uint32_t wire_frame) {
    if (s == nullptr || seat < 0 || seat >= s->config.seat_count || seat >= 8 ||
        seat == s->config.local_seat)
        return -1;
    const int slot = static_cast<int>(wire_frame % kRingSlots);
    // An arrival time of 0 marks an unused slot, and the frame comparison rejects a slot since
    // reused by another frame.
    if (s->arrival_at[seat][slot] == 0 || s->arrival_frame[seat][slot] != wire_frame) return -1;
    const uint64_t now = session_now(s);
    const uint64_t at = s->arrival_at[seat][slot];
    // The times are unsigned, so an arrival stamped later than now would wrap to a huge age; it is
    // reported as 0.
    return now < at ? 0 : static_cast<int64_t>(now - at);
}

int ostrel_net_rb_send_sync(OstrelNetSession* s, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c,
                            uint8_t seat_field, uint8_t kind, uint8_t flags) {
    if (!sendable(s)) return -1;
    uint8_t buf[64];
    return send_built(
        s, buf,
        ostrel_net_build_rb_sync(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                 s->wire_seat, seat_field, kind, flags, epoch, a, b, c));
}

// Rows must be consecutive, because the receiver numbers them from first_row on. A count of 0 is
// valid and needs no rows pointer.
int ostrel_net_rb_send_seal_rows(OstrelNetSession* s, uint32_t epoch, uint32_t load_tick,
                                 uint32_t target_tick, uint8_t rows_seat, uint32_t first_row,
                                 const RbeInputRow* rows, int count) {
    if (!sendable(s) || count < 0 || (count > 0 && rows == nullptr)) return -1;
    // Keeps the loop within the packed array. Rows beyond the limit are not sent though the call
    // returns 0, so a longer range has to be split over several calls with first_row advanced.
    if (count > kOstrelNetMaxSealRows) count = kOstrelNetMaxSealRows;
    uint8_t packed[kOstrelNetMaxSealRows][10];
    for (int i = 0; i < count; ++i) pack_row(rows[i], packed[i]);
    uint8_t buf[kOstrelNetMaxDatagram];
    return send_built(s, buf,
                      ostrel_net_build_rb_seal_rows(
                          buf, sizeof buf, s->config.session_key, s->config.match_id, s->wire_seat,
                          rows_seat, epoch, load_tick, target_tick, first_row, packed, count));
}

int ostrel_net_rb_send_baseline(OstrelNetSession* s, uint32_t epoch, uint32_t load_tick,
                                uint32_t master, uint32_t part0, uint32_t part1, uint32_t part2) {
    if (!sendable(s)) return -1;
    // The three parts travel as one array in this order, and ostrel_net_rb_pop_baseline hands them
    // back the same way.
    const uint32_t parts[3] = {part0, part1, part2};
    uint8_t buf[64];
    return send_built(
        s, buf,
        ostrel_net_build_rb_baseline(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                     s->wire_seat, epoch, load_tick, master, parts));
}

int ostrel_net_rb_send_post(OstrelNetSession* s, uint32_t epoch, uint32_t target_tick,
                            uint32_t digest, uint32_t fourth, uint8_t flag) {
    if (!sendable(s)) return -1;
    uint8_t buf[64];
    return send_built(
        s, buf,
        ostrel_net_build_rb_post(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                 s->wire_seat, flag, epoch, target_tick, digest, fourth));
}

int ostrel_net_rb_send_tick_digest(OstrelNetSession* s, uint32_t tick, uint32_t digest) {
    if (!sendable(s)) return -1;
    uint8_t buf[64];
    return send_built(
        s, buf,
        ostrel_net_build_rb_tick_digest(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                        s->wire_seat, tick, digest));
}

int ostrel_net_rb_send_resolved(OstrelNetSession* s, uint32_t tick) {
    if (!sendable(s)) return -1;
    uint8_t buf[64];
    return send_built(s, buf,
                      ostrel_net_build_rb_resolved(buf, sizeof buf, s->config.session_key,
                                                   s->config.match_id, s->wire_seat, tick));
}

// Shares its builder with the reply below; the result argument is unused for a set message and
// passed as 0.
int ostrel_net_rb_send_mod_set(OstrelNetSession* s, const char* text) {
    if (!sendable(s) || text == nullptr) return -1;
    uint8_t buf[kOstrelNetMaxDatagram];
    return send_built(
        s, buf,
        ostrel_net_build_rb_mod(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                OSTREL_NET_RB_MOD_SET, s->wire_seat, 0, text, std::strlen(text)));
}

int ostrel_net_rb_send_mod_reply(OstrelNetSession* s, uint8_t result, const char* text) {
    if (!sendable(s)) return -1;
    // A reply without text is still valid because the result code carries the answer, whereas a
    // set message without text is refused.
    if (text == nullptr) text = "";
    uint8_t buf[kOstrelNetMaxDatagram];
    return send_built(s, buf,
                      ostrel_net_build_rb_mod(buf, sizeof buf, s->config.session_key,
                                              s->config.match_id, OSTREL_NET_RB_MOD_REPLY,
                                              s->wire_seat, result, text, std::strlen(text)));
}

// Notices may go out already in LINKED, before rollback messages can, but need a transport.
int ostrel_net_send_notice(OstrelNetSession* s, uint8_t code, uint32_t value, uint16_t arg1,
                           uint16_t arg2) {
    if (s == nullptr || (s->state != STATE_LINKED && s->state != STATE_RUNNING) ||
        s->transport.mode == TRANSPORT_NONE)
        return -1;
    uint8_t buf[64];
    const int n =
        ostrel_net_build_notice(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                s->wire_seat, code, value, arg1, arg2);
    if (n < 0) return -1;
    ostrel_net_send_datagram(s, buf, static_cast<size_t>(n));
    // The same bytes go out twice, so the notice survives the loss of one datagram.
    ostrel_net_send_datagram(s, buf, static_cast<size_t>(n));
    return 0;
}

// The pops share one pattern: 0 when the queue is empty, otherwise the oldest entry is removed and
// its fields go to those outputs that aren't null. A field passed as null is lost with the entry.
int ostrel_net_rb_pop_sync(OstrelNetSession* s, uint32_t* epoch, uint32_t* a, uint32_t* b,
                           uint32_t* c, uint8_t* seat_field, uint8_t* kind, uint8_t* flags) {
    if (s == nullptr || s->rb_sync.count == 0) return 0;
    const RbSyncEntry e = s->rb_sync.at(0);
    s->rb_sync.drop_head();
    // Records who sent the entry for ostrel_net_rb_last_sender, which must be asked before the
    // next pop overwrites it.
    s->last_sender = e.seat;
    if (epoch) *epoch = e.epoch;
    if (a) *a = e.a;
    if (b) *b = e.b;
    if (c) *c = e.c;
    if (seat_field) *seat_field = e.seat_field;
    if (kind) *kind = e.kind;
    if (flags) *flags = e.flags;
    return 1;
}

int ostrel_net_rb_pop_seal_rows(OstrelNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                                uint32_t* target_tick, uint8_t* rows_seat, uint32_t* first_row,
                                RbeInputRow* rows, int* count) {
    if (s == nullptr || s->rb_seal.count == 0) return 0;
    // The entry is read in place rather than copied, so drop_head must stay after the last use of
    // e.
    const RbSealEntry& e = s->rb_seal.at(0);
    s->last_sender = e.seat;
    if (epoch) *epoch = e.epoch;
    if (load_tick) *load_tick = e.load_tick;
    if (target_tick) *target_tick = e.target_tick;
    if (rows_seat) *rows_seat = e.rows_seat;
    if (first_row) *first_row = e.first_row;
    // No capacity is passed in, so rows must have room for the entry's full count. Ticks are
    // rebuilt from the position: first_row 120 gives the fourth row tick 123.
    if (rows)
        for (int i = 0; i < e.count; ++i)
            rows[i] = unpack_row(e.rows[i], e.first_row + static_cast<uint32_t>(i));
    if (count) *count = e.count;
    s->rb_seal.drop_head();
    return 1;
}

int ostrel_net_rb_pop_baseline(OstrelNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                               uint32_t* master, uint32_t* part0, uint32_t* part1,
                               uint32_t* part2) {
    if (s == nullptr || s->rb_baseline.count == 0) return 0;
    const RbBaselineEntry e = s->rb_baseline.at(0);
    s->rb_baseline.drop_head();
    s->last_sender = e.seat;
    if (epoch) *epoch = e.epoch;
    if (load_tick) *load_tick = e.load_tick;
    if (master) *master = e.master;
    if (part0) *part0 = e.parts[0];
    if (part1) *part1 = e.parts[1];
    if (part2) *part2 = e.parts[2];
    return 1;
}

int ostrel_net_rb_pop_post(OstrelNetSession* s, uint32_t* epoch, uint32_t* target_tick,
                           uint32_t* digest, uint32_t* fourth, uint8_t* flag) {
    if (s == nullptr || s->rb_post.count == 0) return 0;
    const RbPostEntry e = s->rb_post.at(0);
    s->rb_post.drop_head();
    s->last_sender = e.seat;
    if (epoch) *epoch = e.epoch;
    if (target_tick) *target_tick = e.target_tick;
    if (digest) *digest = e.digest;
    if (fourth) *fourth = e.fourth;
    if (flag) *flag = e.flag;
    return 1;
}

int ostrel_net_rb_pop_tick_digest(OstrelNetSession* s, uint32_t* tick, uint32_t* digest) {
    if (s == nullptr || s->tick_count == 0) return 0;
    const TickDigestEntry e = s->tick_digests[s->tick_head];
    // The head moves on modulo the ring size, so after the last slot it returns to 0; the count,
    // not the head, tells whether entries remain.
    s->tick_head = (s->tick_head + 1) % kTickDigestRing;
    --s->tick_count;
    s->last_sender = e.seat;
    if (tick) *tick = e.tick;
    if (digest) *digest = e.digest;
    return 1;
}

int ostrel_net_rb_pop_resolved(OstrelNetSession* s, uint32_t* tick) {
    if (s == nullptr || s->rb_resolved.count == 0) return 0;
    const RbResolvedEntry e = s->rb_resolved.at(0);
    s->rb_resolved.drop_head();
    s->last_sender = e.seat;
    if (tick) *tick = e.tick;
    return 1;
}

// Follows the same ring scheme as the tick digests but leaves last_sender alone, so that value
// still belongs to the last rollback pop.
int ostrel_net_pop_notice(OstrelNetSession* s, uint8_t* code, uint32_t* value, uint16_t* arg1,
                          uint16_t* arg2) {
    if (s == nullptr || s->notice_count == 0) return 0;
    const NoticeEntry e = s->notices[s->notice_head];
    s->notice_head = (s->notice_head + 1) % kNoticeRing;
    --s->notice_count;
    if (code) *code = e.code;
    if (value) *value = e.value;
    if (arg1) *arg1 = e.arg1;
    if (arg2) *arg2 = e.arg2;
    return 1;
}

// Hands out the text once per arrival, whole or not at all.
int ostrel_net_rb_take_mod_set(OstrelNetSession* s, char* buffer, size_t capacity) {
    if (s == nullptr || !s->mod_set_unread) return 0;
    // The unread mark is cleared before the size check, so the buffer must hold the text and its
    // terminator on the first call; a refused text isn't offered again.
    s->mod_set_unread = false;
    const size_t length = std::strlen(s->mod_set);
    if (buffer == nullptr || length + 1 > capacity) return 0;
    std::memcpy(buffer, s->mod_set, length + 1);
    return 1;
}

// Keeps one reply per seat, with a bit for each unread one, and takes the lowest seat first.
// Unread bits 1 and 3 (mask 0b1010) give seat 1, then seat 3 on the next call.
int ostrel_net_rb_take_mod_reply(OstrelNetSession* s, uint8_t* result, char* buffer,
                                 size_t capacity) {
    if (s == nullptr || s->mod_reply_unread == 0) return 0;
    int seat = 0;
    while ((s->mod_reply_unread & (1u << seat)) == 0) ++seat;
    // The zero test above guarantees that the search for a set bit ends.
    s->mod_reply_unread &= ~(1u << seat);
    s->last_sender = seat;
    if (result != nullptr) *result = s->mod_reply_result[seat];
    if (buffer != nullptr && capacity > 0) {
        size_t length = std::strlen(s->mod_reply[seat]);
        // Unlike the set text, a long reply is shortened: capacity 8 gives at most 7 characters
        // and the terminator. The result code is delivered even without a buffer.
        if (length > capacity - 1) length = capacity - 1;
        std::memcpy(buffer, s->mod_reply[seat], length);
        buffer[length] = '\0';
    }
    return 1;
}

// The seat behind the latest rollback pop or mod reply, or -1 without a session.
int ostrel_net_rb_last_sender(const OstrelNetSession* s) {
    return s != nullptr ? s->last_sender : -1;
}

uint32_t ostrel_net_rb_dropped_count(const OstrelNetSession* s) {
    return s != nullptr ? s->rb_dropped : 0;
}

// 0 means no peer with a foreign version was seen; -1 stands for the stored 255, which on_hello
// uses for a peer announcing version 0.
int ostrel_net_peer_wire_version(const OstrelNetSession* s) {
    if (s == nullptr || s->foreign_version == 0) return 0;
    return s->foreign_version == 255 ? -1 : s->foreign_version;
}
