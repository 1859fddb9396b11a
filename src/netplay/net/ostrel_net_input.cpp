// Lockstep input exchange: per-seat input rings, redundant INPUT sends with
// acknowledgements, CONFIRM row digests, the input step that hands the host
// one agreed row per frame, and input-delay changes that land at one frame.
#include <cstring>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/wire_bytes.h"

namespace {
// An unchanged INPUT is sent again only once more than 7 ms have passed, since input_send still
// returns at exactly 7.
constexpr uint64_t kInputResendMs = 7;
constexpr uint64_t kConfirmResendMs = 3;
constexpr uint64_t kDelayResendMs = 50;

// The outcome of the latest step, kept in last_status. ostrel_net_step_input itself returns only 1
// for a delivered row or 0 for a stall, so the reason for a stall has to be read from there.
enum Status {
    OK = 0,
    NOT_RUNNING = 1,
    STATE_XFER = 2,
    SIM_MISMATCH = 3,
    DESYNC = 4,
    WAIT_LOCAL = 5,
    WAIT_REMOTE = 6,
    WAIT_CONFIRM = 7
};

// Frames that differ by a multiple of kRingSlots share a slot, so the stored frame number must
// match too. The present flag is needed because a zeroed slot would otherwise pass for frame 0.
const OstrelNetInputSample* ring_get(const OstrelNetInputSample* ring, uint32_t frame) {
    const OstrelNetInputSample& e = ring[frame % kRingSlots];
    return e.present && e.frame == frame ? &e : nullptr;
}

// The local seat's samples live in local_ring alone; input_on_input never files entries under the
// local seat.
const OstrelNetInputSample* seat_sample(const OstrelNetSession* s, int seat, uint32_t frame) {
    if (seat == s->config.local_seat) return ring_get(s->local_ring, frame);
    return ring_get(s->seat_ring[seat], frame);
}

// The row of a frame; false when an active seat's sample is missing.
bool build_row(const OstrelNetSession* s, uint32_t frame, OstrelNetInputSample* row) {
    for (int seat = 0; seat < s->config.seat_count; ++seat) {
        std::memset(&row[seat], 0, sizeof row[seat]);
        row[seat].frame = frame;
        if (!seat_active(s, seat)) {
            // An inactive seat counts as present with a zeroed, empty sample, so it never holds up
            // a row.
            row[seat].present = 1;
            continue;
        }
        const OstrelNetInputSample* e = seat_sample(s, seat, frame);
        if (e == nullptr) return false;
        row[seat] = *e;
    }
    return true;
}

// Hashes the frame number, then two size bytes and the payload for each seat in seat order. Seats
// with 4 and 0 payload bytes give 4 + 2 + 4 + 2 = 12 hashed bytes. All peers must use this same
// layout, or equal rows would look like a desync.
uint32_t row_digest(const OstrelNetSession* s, uint32_t frame, const OstrelNetInputSample* row) {
    // Room for the frame number and eight seats of 2 size bytes plus 32 payload bytes; a larger
    // payload limit or more seats need a larger buffer.
    uint8_t bytes[4 + 8 * 34];
    wire_put32(bytes, frame);
    size_t at = 4;
    for (int seat = 0; seat < s->config.seat_count; ++seat) {
        const uint16_t size = seat_active(s, seat) ? row[seat].size : 0;
        bytes[at++] = static_cast<uint8_t>(size);
        bytes[at++] = 0;
        std::memcpy(bytes + at, row[seat].payload, size);
        at += size;
    }
    return ostrel_net_fnv1a(bytes, at);
}

// The flag stays set until input_reset_timeline clears it, and every later step stalls on it. A
// further mismatch overwrites the recorded frame and digests.
void set_desync(OstrelNetSession* s, uint32_t frame, uint32_t local, uint32_t remote) {
    s->desync = true;
    s->desync_frame = frame;
    s->desync_local = local;
    s->desync_remote = remote;
}

void send_confirm(OstrelNetSession* s, ConfirmSlot& slot, uint64_t now) {
    uint8_t buf[64];
    const int n =
        ostrel_net_build_confirm(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                 s->wire_seat, s->generation, slot.local_frame, slot.local_digest);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
    // Set even when no datagram was built, so a failed attempt also waits out the resend interval.
    slot.sent_at = now;
}

// Builds, stores and sends the local confirmation of a frame: false when a
// sample is missing or a peer confirmed another row.
bool confirm_frame(OstrelNetSession* s, uint32_t frame) {
    OstrelNetInputSample row[8];
    if (!build_row(s, frame, row)) return false;
    ConfirmSlot& slot = s->confirms[frame % kRingSlots];
    const uint32_t digest = row_digest(s, frame, row);
    // A slot taken over from another frame gets a zero send time, which makes the first CONFIRM of
    // the new frame go out at once. The peers' digests are left alone, as they may have arrived
    // before the local row was complete.
    if (!(slot.local_valid && slot.local_frame == frame)) slot.sent_at = 0;
    slot.local_frame = frame;
    slot.local_digest = digest;
    slot.local_valid = true;
    // The own CONFIRM goes out before the comparison, so that a peer whose
    // row differs learns it too.
    const uint64_t now = session_now(s);
    if (slot.sent_at == 0 || now - slot.sent_at > kConfirmResendMs) send_confirm(s, slot, now);
    for (int seat = 0; seat < s->config.seat_count; ++seat) {
        if (seat == s->config.local_seat || !seat_active(s, seat)) continue;
        // A peer that hasn't confirmed this frame yet is no failure here; the step checks
        // separately that every active peer has confirmed.
        if (slot.seat_present[seat] && slot.seat_frame[seat] == frame &&
            slot.seat_digest[seat] != digest) {
            set_desync(s, frame, digest, slot.seat_digest[seat]);
            return false;
        }
    }
    return true;
}

// How far back a lacking frame is still taken in (and so still asked for).
constexpr uint32_t kLateReach = 64;

// The acknowledgement of two-seat sessions: the newest frame held from the
// peer with nothing missing before it, counted from the oldest frame still
// taken in. Acknowledging the newest frame held instead would tell the peer
// to stop resending a lost frame as soon as a later one arrived; a rollback
// peer running behind then never gets it and plays that frame on a guess
// whose correction never comes.
uint32_t held_gap_free(const OstrelNetSession* s, int seat) {
    const OstrelNetInputSample* ring =
        seat == s->config.local_seat ? s->local_ring : s->seat_ring[seat];
    // With current_frame 100 the walk starts at frame 36. If 36 is missing the answer is 35; if 36
    // to 98 are held and 99 is not, it is 98. The walk ends because a slot can't hold both a frame
    // and the one kRingSlots later.
    const uint32_t cur = s->current_frame;
    uint32_t f = cur > kLateReach ? cur - kLateReach : 0;
    if (ring_get(ring, f) == nullptr) return f > 0 ? f - 1 : 0;
    while (ring_get(ring, f + 1) != nullptr) ++f;
    return f;
}

// Counts a stalled step and times the stall. An episode begins with the first stalled step after a
// delivered row; the steps that follow only lengthen it. A stall_start of zero means that no stall
// is being timed.
void stall(OstrelNetSession* s, int status) {
    s->last_status = status;
    if (s->stalled_steps == 0) ++s->stall_episodes;
    ++s->stalled_steps;
    const uint64_t now = session_now(s);
    if (s->stall_start == 0) s->stall_start = now != 0 ? now : 1;
    s->current_stall_ms = static_cast<uint32_t>(now - s->stall_start);
    if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
}

// Stamps frame and present itself, so the host's sample needs only size and payload, and cuts the
// size to the payload limit before anything hashes or sends it.
void store_local(OstrelNetSession* s, uint32_t frame, const OstrelNetInputSample& sample) {
    OstrelNetInputSample& e = s->local_ring[frame % kRingSlots];
    e = sample;
    if (e.size > kOstrelNetMaxPayload) e.size = kOstrelNetMaxPayload;
    e.frame = frame;
    e.present = 1;
}
}  // namespace

// Sampling runs ahead by the delay, so the first frames would never get a sample. With delay 3,
// frames 0, 1 and 2 are filled with empty input and the first step samples for frame 3. Without
// this, frame 0 would stall on WAIT_LOCAL.
void input_fill_delay_frames(OstrelNetSession* s) {
    for (uint32_t f = 0; f < s->delay; ++f) {
        if (ring_get(s->local_ring, f) != nullptr) continue;
        OstrelNetInputSample empty{};
        store_local(s, f, empty);
    }
}

// Sends the newest local samples together with older ones the peers may lack. Safe to call on each
// stalled step: unless the newest frame has moved, the resend interval limits it.
void input_send(OstrelNetSession* s) {
    if (s->observer || s->state != STATE_RUNNING || s->busy || s->input_hold) return;
    const uint64_t now = session_now(s);
    const uint32_t newest = s->current_frame + s->delay;
    if (s->sent_before && newest == s->last_sent_newest && now - s->sent_at <= kInputResendMs)
        return;
    // The number of frames repeated in every send, acknowledged or not. At frame 100 with delay 3
    // and extra_window 8, the newest frame is 103 and w is 8, so the send starts at 96. With delay
    // 10, w is 11 and it starts at frame 100 itself.
    const uint32_t w = s->delay < s->config.extra_window
                           ? (s->config.extra_window > 1 ? s->config.extra_window : 1)
                           : s->delay + 1u;
    int64_t first = static_cast<int64_t>(newest) + 1 - w;
    if (first < 0) first = 0;
    // Caps a send at the 64 newest frames, however far behind the acknowledgements are.
    const int64_t floor = static_cast<int64_t>(newest) - 63;
    const int seats = s->config.seat_count;
    if (seats == 2) {
        // Acknowledgements only widen the range. With newest 103 and first 96, an ack of 90 moves
        // the start back to 91, while an ack of 20 is held at the floor of 40.
        if (s->peer_ack < newest) {
            int64_t from = static_cast<int64_t>(s->peer_ack) + 1;
            if (from < floor) from = floor;
            if (from < first) first = from;
        }
    } else {
        // With other seat counts the slowest active peer decides: h becomes the lowest frame that
        // one of them still lacks. A peer whose acknowledgement isn't known counts as lacking
        // everything from frame 0, so the floor applies.
        int64_t h = static_cast<int64_t>(newest) + 1;
        for (int seat = 0; seat < seats; ++seat) {
            if (seat == s->config.local_seat || !seat_active(s, seat)) continue;
            const int64_t v = s->seat_ack_known[seat] && s->seat_ack[seat] != kNoFrame
                                  ? static_cast<int64_t>(s->seat_ack[seat]) + 1
                                  : 0;
            if (v < h) h = v;
        }
        if (floor > h) h = floor;
        if (h < first) first = h;
    }
    if (first < 0) first = 0;
    const uint32_t ack_seat = static_cast<uint32_t>((s->config.local_seat + 1) % seats);
    const uint32_t ack = held_gap_free(s, static_cast<int>(ack_seat));
    uint32_t table[8];
    for (int seat = 0; seat < seats; ++seat) table[seat] = s->gapfree[seat];
    OstrelNetInputSample batch[kOstrelNetMaxInputEntries];
    int count = 0;
    bool sent = false;
    auto flush = [&]() {
        uint8_t buf[kOstrelNetMaxDatagram];
        const int n = ostrel_net_build_input(buf, sizeof buf, s->config.session_key,
                                             s->config.match_id, s->wire_seat, s->generation, ack,
                                             batch, count, seats >= 3 ? table : nullptr, seats);
        if (n > 0) {
            session_send(s, buf, static_cast<size_t>(n));
            ++s->inputs_sent;
            sent = true;
        }
        count = 0;
    };
    for (uint32_t f = static_cast<uint32_t>(first); f <= newest; ++f) {
        const OstrelNetInputSample* e = ring_get(s->local_ring, f);
        if (e == nullptr) continue;
        batch[count++] = *e;
        if (count == kOstrelNetMaxInputEntries) flush();
    }
    if (count > 0) flush();
    // The resend timer starts only if a datagram was really built; otherwise the next call tries
    // again at once.
    if (sent) {
        s->last_sent_newest = newest;
        s->sent_at = now;
        s->sent_before = true;
    }
}

void input_on_input(OstrelNetSession* s, const OstrelNetMessage& m) {
    // Drops input from before the last timeline reset, whose frame numbers would collide with the
    // new ones.
    if (m.generation != s->generation) return;
    const int sender = m.seat;
    if (sender >= s->config.seat_count || sender >= 8) return;
    const int seats = s->config.seat_count;
    if (sender != s->config.local_seat) {
        OstrelNetInputSample* ring = s->seat_ring[sender];
        const uint32_t window = s->config.extra_window + 8u;
        const uint64_t now = session_now(s);
        for (int i = 0; i < m.entry_count; ++i) {
            const OstrelNetInputSample& e = m.entries[i];
            const uint32_t f = e.frame;
            if (s->state == STATE_RUNNING) {
                // Taken as 64 bits so that the sums can't wrap. At frame 100 with delay 3 and
                // extra_window 8, window is 16 and frames 84 to 119 are accepted; the late rule
                // below adds 36 to 83. Outside the running state no range is checked.
                const uint64_t cur = s->current_frame;
                const uint64_t ahead = cur + s->delay + window;
                bool ok = f <= ahead && (cur <= window || f >= cur - window);
                // An older frame is taken in while it is still missing and
                // within reach, so that a resend can fill a hole the peer
                // was told about; a slot holding a newer frame stays.
                const OstrelNetInputSample& slot = ring[f % kRingSlots];
                if (!ok)
                    ok = f <= ahead && !(slot.present && slot.frame >= f) &&
                         (cur < kLateReach + 1 || f + uint64_t{kLateReach} >= cur);
                if (!ok) continue;
            }
            // The first copy of a frame wins. A resend never replaces a stored sample, because the
            // row's digest may already have been confirmed.
            if (ring_get(ring, f) == nullptr) {
                ring[f % kRingSlots] = e;
                ring[f % kRingSlots].present = 1;
                // Moves past all frames now held without a hole: with 0 to 4 and 6 held it stands
                // at 4, and the arrival of 5 takes it to 6. After a reset it starts at kNoFrame,
                // and the first step must wrap to frame 0.
                if (seats >= 3) {
                    while (ring_get(ring, s->gapfree[sender] + 1u) != nullptr) ++s->gapfree[sender];
                }
            }
            // Duplicates refresh the arrival time too. A clock of zero is stored as 1 to differ
            // from a cleared slot.
            s->arrival_at[sender][f % kRingSlots] = now != 0 ? now : 1;
            s->arrival_frame[sender][f % kRingSlots] = f;
        }
    }
    if (seats == 2) {
        // Only ever raised, so a datagram that arrives out of order can't take an acknowledgement
        // back.
        if (m.ack > s->peer_ack) s->peer_ack = m.ack;
    } else if (m.ack_table_count == seats && seat_active(s, sender) &&
               s->config.local_seat < seats) {
        // The sender's table entry for this seat tells how far it holds our frames. The first one
        // is taken as it is, even kNoFrame; later ones only if they are higher.
        const uint32_t v = m.ack_table[s->config.local_seat];
        if (!s->seat_ack_known[sender] ||
            (v != kNoFrame && (s->seat_ack[sender] == kNoFrame || s->seat_ack[sender] < v))) {
            s->seat_ack[sender] = v;
            s->seat_ack_known[sender] = true;
        }
    }
}

// Stores the peer's digest whether or not the local row is ready. If it is, the comparison happens
// here; if not, confirm_frame makes it later, so a mismatch is found in either order of arrival.
void input_on_confirm(OstrelNetSession* s, const OstrelNetMessage& m) {
    if (m.generation != s->generation || m.seat >= s->config.seat_count) return;
    ConfirmSlot& slot = s->confirms[m.frame % kRingSlots];
    slot.seat_frame[m.seat] = m.frame;
    slot.seat_digest[m.seat] = m.digest;
    slot.seat_present[m.seat] = true;
    if (slot.local_valid && slot.local_frame == m.frame && slot.local_digest != m.digest)
        set_desync(s, m.frame, slot.local_digest, m.digest);
}

// A change for a future frame is parked for ostrel_net_advance_frame; one whose frame has been
// reached, or that comes outside the running state, applies at once.
void input_on_delay(OstrelNetSession* s, const OstrelNetMessage& m) {
    if (m.delay < 2 || m.delay > 20) return;
    if (s->state == STATE_RUNNING && s->current_frame < m.frame) {
        s->delay_pending = true;
        s->pending_delay = m.delay;
        s->pending_frame = m.frame;
    } else {
        s->delay = m.delay;
        s->delay_pending = false;
    }
}

// A delay_sent_at of zero forces an immediate send; otherwise repeats are at least 50 ms apart.
void input_resend_delay(OstrelNetSession* s, uint64_t now) {
    if (s->delay_sent_at != 0 && now - s->delay_sent_at < kDelayResendMs) return;
    uint8_t buf[64];
    const int n = ostrel_net_build_delay(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                         s->pending_delay, s->pending_frame);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
    s->delay_sent_at = now != 0 ? now : 1;
}

void input_reset_remote(OstrelNetSession* s) {
    std::memset(s->seat_ring, 0, sizeof s->seat_ring);
    for (int seat = 0; seat < 8; ++seat) {
        s->gapfree[seat] = kNoFrame;
        s->seat_ack[seat] = 0;
        s->seat_ack_known[seat] = false;
    }
    s->peer_ack = 0;
}

// Restarts at frame 0 but keeps the current delay; a pending change is dropped. The local ring is
// emptied, so input_fill_delay_frames has to run again before the first step.
void input_reset_timeline(OstrelNetSession* s) {
    std::memset(s->local_ring, 0, sizeof s->local_ring);
    input_reset_remote(s);
    std::memset(s->confirms, 0, sizeof s->confirms);
    std::memset(s->arrival_at, 0, sizeof s->arrival_at);
    std::memset(s->arrival_frame, 0, sizeof s->arrival_frame);
    s->desync = false;
    s->desync_frame = s->desync_local = s->desync_remote = 0;
    s->current_frame = 0;
    s->sent_before = false;
    s->delay_pending = false;
    rb_clear_queues(s);
    // Makes INPUT and CONFIRM messages of the old timeline fail their generation test. While
    // input_hold is set, input_send sends nothing.
    ++s->generation;
    s->input_hold = true;
}

// Returns 1 once the row of the frame has been handed to the host, else 0, and the caller tries
// again with the same frame. It doesn't advance the frame itself: ostrel_net_advance_frame must
// follow each delivered row, or the same row would be delivered again.
int ostrel_net_step_input(OstrelNetSession* s, uint32_t frame) {
    if (s == nullptr) return 0;
    const bool agreement_open =
        s->agree.active && (s->agree.failed || s->agree.committed != s->agree.expected);
    const bool transfer = s->out.active || s->offer.active || [&] {
        for (const IncomingTransfer& t : s->in)
            if (t.active) return true;
        return false;
    }();
    int early = -1;
    if (s->state != STATE_RUNNING || agreement_open)
        early = NOT_RUNNING;
    else if (s->busy && transfer)
        early = STATE_XFER;
    else if (frame != s->current_frame)
        early = SIM_MISMATCH;
    else if (s->desync)
        early = DESYNC;
    if (early == DESYNC) {
        // Keep telling the peers the row this seat holds for the frame, so
        // that a lost CONFIRM can't leave one of them waiting.
        ConfirmSlot& slot = s->confirms[s->desync_frame % kRingSlots];
        const uint64_t now = session_now(s);
        if (slot.local_valid && slot.local_frame == s->desync_frame &&
            now - slot.sent_at > kConfirmResendMs)
            send_confirm(s, slot, now);
    }
    if (early >= 0) {
        stall(s, early);
        return 0;
    }
    const uint32_t d = s->delay;
    if (!s->observer) {
        // Every frame up to F + delay that the ring lacks is sampled: after
        // the delay grew, the frames between the old and the new lead would
        // otherwise never be sampled and the session would stall on them.
        bool sampled = false;
        // One host sample fills every lacking frame. If the delay grows from 3 to 5 at frame 100,
        // the ring ends at 102, and 103, 104 and 105 all get this sample. A repeated step finds
        // them filled and doesn't ask the host again, so input already sent can't change.
        OstrelNetInputSample sample{};
        for (uint32_t f = frame + 1; f <= frame + d; ++f) {
            if (ring_get(s->local_ring, f) != nullptr) continue;
            if (!sampled) {
                s->host.sample_input(frame, &sample, s->host.user);
                sampled = true;
            }
            store_local(s, f, sample);
        }
        if (d == 0 && ring_get(s->local_ring, frame) == nullptr) {
            s->host.sample_input(frame, &sample, s->host.user);
            store_local(s, frame, sample);
            sampled = true;
        }
        if (sampled) input_send(s);
    }
    // Rows are confirmed ahead of play, as soon as their samples are in, and older ones are
    // repeated for peers running behind. At frame 100 with delay 3 and extra_window 8, cw is 19
    // and the loop covers 81 to 103. That span must fit in kRingSlots, or its slots would
    // overwrite each other.
    uint32_t cw = d + s->config.extra_window + 8u;
    if (cw < 16) cw = 16;
    if (cw > 64) cw = 64;
    const uint64_t now = session_now(s);
    for (uint32_t f = frame > cw ? frame - cw : 0; f <= frame + d; ++f) {
        ConfirmSlot& slot = s->confirms[f % kRingSlots];
        if (slot.local_valid && slot.local_frame == f) {
            if (now - slot.sent_at > kConfirmResendMs) send_confirm(s, slot, now);
        } else {
            confirm_frame(s, f);
        }
    }
    if (!s->observer && ring_get(s->local_ring, frame) == nullptr) {
        input_send(s);
        stall(s, WAIT_LOCAL);
        return 0;
    }
    for (int seat = 0; seat < s->config.seat_count; ++seat) {
        if (seat == s->config.local_seat || !seat_active(s, seat)) continue;
        if (ring_get(s->seat_ring[seat], frame) == nullptr) {
            // The peer may itself be waiting for our input or acknowledgement, so sending goes on
            // while this seat waits.
            input_send(s);
            stall(s, WAIT_REMOTE);
            return 0;
        }
    }
    OstrelNetInputSample row[8];
    build_row(s, frame, row);
    const uint32_t digest = row_digest(s, frame, row);
    if (!confirm_frame(s, frame)) {
        stall(s, s->desync ? DESYNC : WAIT_CONFIRM);
        return 0;
    }
    const ConfirmSlot& slot = s->confirms[frame % kRingSlots];
    // Ties the row about to be delivered to the digest the peers were sent, which confirm_frame
    // has just worked out afresh from the rings.
    if (slot.local_digest != digest) {
        set_desync(s, frame, slot.local_digest, digest);
        stall(s, DESYNC);
        return 0;
    }
    // Every active peer must have confirmed exactly this frame with this digest; the frame test
    // rules out a digest left from an earlier use of the slot. With no active peers the row passes
    // at once.
    bool all = true;
    for (int seat = 0; seat < s->config.seat_count; ++seat) {
        if (seat == s->config.local_seat || !seat_active(s, seat)) continue;
        all = all && slot.seat_present[seat] && slot.seat_frame[seat] == frame &&
              slot.seat_digest[seat] == digest;
    }
    if (!all) {
        confirm_frame(s, frame);
        input_send(s);
        stall(s, WAIT_CONFIRM);
        return 0;
    }
    // The row lives on this stack frame, so the host must copy what it wants to keep.
    s->host.deliver_row(frame, row, s->config.seat_count, s->host.user);
    if (s->stall_start != 0) {
        s->current_stall_ms = static_cast<uint32_t>(session_now(s) - s->stall_start);
        if (s->current_stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->current_stall_ms;
        s->stall_start = 0;
    }
    ++s->rows_delivered;
    s->last_status = OK;
    s->stalled_steps = 0;
    return 1;
}

// A pending delay takes effect as its frame is reached, before that frame's step samples input, so
// peers that got the message in time switch at the same frame.
void ostrel_net_advance_frame(OstrelNetSession* s) {
    if (s == nullptr) return;
    ++s->current_frame;
    if (s->delay_pending && s->current_frame >= s->pending_frame) {
        s->delay = s->pending_delay;
        s->delay_pending = false;
    }
}

int ostrel_net_set_input_delay(OstrelNetSession* s, int delay) {
    if (s == nullptr || s->state != STATE_RUNNING) return 0;
    if (delay < 2) delay = 2;
    if (delay > 20) delay = 20;
    if (delay == s->delay && !s->delay_pending) return 0;
    // Leaves the message time to reach the peers before the switch: at frame 100 with delay 3 the
    // change lands at frame 114.
    const uint32_t frame = s->current_frame + 2u * s->delay + 8u;
    // Asking again for the delay already pending keeps its frame and only resends the message; a
    // new target frame each time would keep putting the change off.
    if (!(s->delay_pending && s->pending_delay == delay && s->current_frame < s->pending_frame)) {
        s->delay_pending = true;
        s->pending_delay = static_cast<uint8_t>(delay);
        s->pending_frame = frame;
    }
    s->delay_sent_at = 0;
    input_resend_delay(s, session_now(s));
    return 1;
}
