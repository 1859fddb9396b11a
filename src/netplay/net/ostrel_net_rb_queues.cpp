// The stores into which the receive loop sorts the peers' rollback
// messages: FIFOs of 32 with their duplicate and overflow rules, the tick
// digest and notice rings, and the mod texts.
#include <cstdio>
#include <cstring>

#include "netplay/net/ostrel_net_session_state.h"

namespace {
// Files each decoded rollback message into the store for its type, where it waits until it is
// popped. rb_on_message is the entry: it ignores the session's own wire seat, removes or merges
// repeats, then stores. What happens when a store is full depends on the kind: seal rows,
// baselines and posts may push out an older epoch, syncs and resolved ticks are refused, and the
// tick digest and notice rings overwrite their oldest entry. Refusals all pass through one counter
// shared by the queues, and a line is printed for the 1st, 64th, 128th and so on, so a stalled
// consumer doesn't flood stderr.
void report_drop(OstrelNetSession* s, const char* name) {
    ++s->rb_dropped;
    if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0)
        std::fprintf(stderr,
                     "ostrel_net: %s dropped -- episode-control queue full (%d entries, %u dropped "
                     "this session); the host is not draining rb_* messages between pumps\n",
                     name, kRbQueue, s->rb_dropped);
}

// Full queue of an epoch-carrying kind: evict older heads until 31 remain;
// false (and a report) when the head is not older.
template <typename T>
bool make_room(OstrelNetSession* s, Fifo<T>& q, uint32_t epoch, const char* name) {
    // Just the head is examined, so entries keep their arrival order and an older epoch sitting
    // further back doesn't free a slot.
    while (q.count >= kRbQueue) {
        // The signed difference keeps the order right across wraparound: head 0xFFFFFFFF against a
        // new epoch 1 gives -2, so the head is older and goes. An equal epoch gives 0 and the new
        // message is refused.
        if (static_cast<int32_t>(q.at(0).epoch - epoch) >= 0) {
            report_drop(s, name);
            return false;
        }
        q.drop_head();
    }
    return true;
}

// The sender is part of the comparison, so the same sync from two seats makes two entries.
bool same_sync(const RbSyncEntry& x, const RbSyncEntry& y) {
    return x.seat == y.seat && x.epoch == y.epoch && x.a == y.a && x.b == y.b && x.c == y.c &&
           x.seat_field == y.seat_field && x.kind == y.kind && x.flags == y.flags;
}

// A negative transfer_target, as set at creation, lets every seat through; otherwise messages from
// other seats are discarded without being counted as drops.
bool from_target(const OstrelNetSession* s, int seat) {
    return s->transfer_target < 0 || s->transfer_target == seat;
}
}  // namespace

// Old items stay in memory but can't be reached once count is 0. The mod texts, their unread marks
// and rb_dropped are not reset here.
void rb_clear_queues(OstrelNetSession* s) {
    s->rb_sync.head = s->rb_sync.count = 0;
    s->rb_seal.head = s->rb_seal.count = 0;
    s->rb_baseline.head = s->rb_baseline.count = 0;
    s->rb_post.head = s->rb_post.count = 0;
    s->rb_resolved.head = s->rb_resolved.count = 0;
    s->tick_head = s->tick_count = 0;
    s->notice_head = s->notice_count = 0;
}

void rb_on_message(OstrelNetSession* s, const OstrelNetMessage& m) {
    const int seat = m.seat;
    // Without this, a message of our own that came back would be queued as if a peer had sent it.
    if (seat == s->wire_seat) return;
    switch (m.type) {
        case OSTREL_NET_RB_SYNC: {
            if (!from_target(s, seat)) return;
            const RbSyncEntry e{m.seat,  m.seat_field, m.sync_kind, m.sync_flags,
                                m.epoch, m.a,          m.b,         m.c};
            // The search comes before the full check, so a repeat of a waiting sync isn't reported
            // as a drop. Once the first copy has been popped, a repeat is queued again.
            for (int i = 0; i < s->rb_sync.count; ++i)
                if (same_sync(s->rb_sync.at(i), e)) return;
            if (s->rb_sync.count >= kRbQueue) return report_drop(s, "RB_SYNC");
            s->rb_sync.push(e);
            return;
        }
        case OSTREL_NET_RB_SEAL_ROWS: {
            RbSealEntry e{};
            e.seat = m.seat;
            e.rows_seat = m.seat_field;
            e.count = m.row_count;
            e.epoch = m.epoch;
            e.load_tick = m.load_tick;
            e.target_tick = m.target_tick;
            e.first_row = m.first_row;
            // Copies the whole fixed array whatever row_count is; e.count tells the reader how
            // many rows are meant.
            std::memcpy(e.rows, m.rows, sizeof e.rows);
            for (int i = 0; i < s->rb_seal.count; ++i) {
                const RbSealEntry& q = s->rb_seal.at(i);
                // The row bytes aren't compared: if these seven fields match, the copy received
                // first stays.
                if (q.seat == e.seat && q.rows_seat == e.rows_seat && q.count == e.count &&
                    q.epoch == e.epoch && q.load_tick == e.load_tick &&
                    q.target_tick == e.target_tick && q.first_row == e.first_row)
                    return;
            }
            if (make_room(s, s->rb_seal, e.epoch, "RB_SEAL_ROWS")) s->rb_seal.push(e);
            return;
        }
        case OSTREL_NET_RB_BASELINE: {
            if (!from_target(s, seat)) return;
            const RbBaselineEntry e{m.seat,
                                    m.epoch,
                                    m.load_tick,
                                    m.master_digest,
                                    {m.part_digests[0], m.part_digests[1], m.part_digests[2]}};
            for (int i = 0; i < s->rb_baseline.count; ++i) {
                RbBaselineEntry& q = s->rb_baseline.at(i);
                // A later baseline for the same seat, epoch and load tick overwrites the waiting
                // one in place, keeping its position and using no new slot.
                if (q.seat == e.seat && q.epoch == e.epoch && q.load_tick == e.load_tick) {
                    q = e;
                    return;
                }
            }
            if (make_room(s, s->rb_baseline, e.epoch, "RB_BASELINE")) s->rb_baseline.push(e);
            return;
        }
        case OSTREL_NET_RB_POST: {
            if (!from_target(s, seat)) return;
            const RbPostEntry e{m.seat, m.flag, m.epoch, m.target_tick, m.digest, m.fourth};
            for (int i = 0; i < s->rb_post.count; ++i) {
                RbPostEntry& q = s->rb_post.at(i);
                if (q.seat == e.seat && q.epoch == e.epoch && q.target_tick == e.target_tick) {
                    q = e;
                    return;
                }
            }
            if (make_room(s, s->rb_post, e.epoch, "RB_POST")) s->rb_post.push(e);
            return;
        }
        case OSTREL_NET_RB_RESOLVED: {
            for (int i = 0; i < s->rb_resolved.count; ++i) {
                RbResolvedEntry& q = s->rb_resolved.at(i);
                if (q.seat == m.seat) {
                    // One entry per seat, and it moves only forward: with 100 waiting, 103
                    // replaces it and 98 is ignored. The signed difference also holds across
                    // wraparound.
                    if (static_cast<int32_t>(m.tick - q.tick) > 0) q.tick = m.tick;
                    return;
                }
            }
            if (s->rb_resolved.count >= kRbQueue) return report_drop(s, "RB_RESOLVED");
            s->rb_resolved.push(RbResolvedEntry{m.seat, m.tick});
            return;
        }
        case OSTREL_NET_RB_TICK_DIGEST: {
            // When the ring is full this lands on the oldest entry: head 5 and count 256 give 261
            // % 256 = 5. Head then moves to 6 and count stays at 256.
            const int at = (s->tick_head + s->tick_count) % kTickDigestRing;
            s->tick_digests[at] = TickDigestEntry{m.tick, m.digest, m.seat};
            if (s->tick_count < kTickDigestRing)
                ++s->tick_count;
            else
                s->tick_head = (s->tick_head + 1) % kTickDigestRing;
            return;
        }
        case OSTREL_NET_NOTICE: {
            // Same overwriting scheme as the tick digests, but the sender's seat is not kept.
            const int at = (s->notice_head + s->notice_count) % kNoticeRing;
            s->notices[at] = NoticeEntry{m.code, m.notice_value, m.arg1, m.arg2};
            if (s->notice_count < kNoticeRing)
                ++s->notice_count;
            else
                s->notice_head = (s->notice_head + 1) % kNoticeRing;
            return;
        }
        case OSTREL_NET_RB_MOD_SET:
            // The extra byte carries the terminator, so text_length may be at most
            // kOstrelNetModSetMax. A text not yet taken is replaced.
            std::memcpy(s->mod_set, m.text, m.text_length + 1u);
            s->mod_set_unread = true;
            return;
        case OSTREL_NET_RB_MOD_REPLY:
            // The reply table has eight rows, while an observer's wire seat may be 8 or above.
            if (seat >= 8) return;
            std::memcpy(s->mod_reply[seat], m.text, m.text_length + 1u);
            s->mod_reply_result[seat] = m.flag;
            s->mod_reply_unread |= 1u << seat;
            return;
        default:
            return;
    }
}
