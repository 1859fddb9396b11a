// The peers' rollback messages, taken from the session's queues once per
// step: BEGIN arbitration and deferred follows, NACK, ABORT and COMMIT, the
// other RB_SYNC kinds, the messages of the open epoch and the early buffers
// of an epoch not yet open, RB_RESOLVED and the tick digests. Every field a
// peer chose is bounded before it moves anything: an epoch must name a seat
// of the match and its ticks must lie within 128 ticks of this peer's sim.
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/rollback/rb_driver_state.h"

namespace qnet_rb {

namespace {

constexpr uint32_t kReach = 128;

// Both bounds are written as additions so that neither wraps below zero early in a match. With
// sim=1000 the accepted ticks are 872 to 1128; with sim=10, tick 0 passes because 0+128 >= 10.
bool tick_in_reach(const QnetRbDriver* d, uint32_t tick) {
    const uint32_t sim = d->r.sim;
    return tick <= sim + kReach && tick + kReach >= sim;
}

// An epoch packs the opener's counter above its seat: epoch 42 is counter 5, seat 2. Counter 0 is
// refused, so epoch 5 fails, and the seat test also keeps later lookups by epoch & 7 within the
// match's seats.
bool epoch_ok(const QnetRbDriver* d, uint32_t epoch) {
    return (epoch >> 3) != 0 && (epoch & 7) < d->r.seat_count;
}

void drop(QnetRbDriver* d) { ++d->r.n.dropped; }

// Recognises a re-sent BEGIN among the last 32 epochs taken. A repeat is not judged again: if this
// peer had refused the epoch, the stored NACK goes out with its first values, in case that one was
// lost. A new epoch is recorded here before on_begin decides anything, so refused ones are
// remembered too.
bool begin_repeat(QnetRbDriver* d, uint32_t epoch) {
    Episode& e = d->r.ep;
    for (uint32_t i = 0; i < e.begin_count; ++i)
        if (e.begin_ring[i] == epoch) {
            for (uint32_t k = 0; k < e.nack_count; ++k) {
                const SentNack& n = e.nacks[k];
                if (n.epoch == epoch)
                    send_sync(d, n.epoch, n.mismatch, n.load, n.frontier, n.slot, NACK, 0);
            }
            return true;
        }
    e.begin_ring[e.begin_head] = epoch;
    e.begin_head = (e.begin_head + 1) % 32;
    if (e.begin_count < 32) ++e.begin_count;
    return false;
}

// An extension reuses the epoch of a BEGIN already taken. It moves the open episode's target, or
// the target of a follow still waiting for its load tick; otherwise it is declined with a NACK, on
// which the initiator aborts that epoch.
void peer_tip_extend(QnetRbDriver* d, uint32_t epoch, uint32_t tick, uint32_t load, uint32_t target,
                     int32_t slot) {
    Episode& e = d->r.ep;
    // A re-sent extension this peer already follows is a repeat.
    if (e.stage != IDLE && e.epoch == epoch && target <= e.target) return;
    if ((e.stage == VERIFYING || e.stage == TIPHOLD) && e.epoch == epoch) {
        if (!tip_extend(d, target > tick ? target : tick, slot, false))
            abort_episode(d, 0, "cannot follow peer tip-extend");
        return;
    }
    // The follow has not started, so raising the stored target is enough: resolve_deferred later
    // opens the episode with the longer span. A smaller or equal target changes nothing.
    if (e.deferred.on && e.deferred.epoch == epoch) {
        if (target > e.deferred.target) {
            logf(d, "RB follow deferred epoch=%u tip-extended %u→%u while we wait for load=%u\n",
                 epoch, e.deferred.target, target, e.deferred.load);
            e.deferred.target = target;
        }
        return;
    }
    logf(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s\n", epoch, target,
         stage_name(e.stage), e.epoch == epoch ? "" : " on another epoch");
    send_sync(d, epoch, tick, load, confirmed(d), slot, NACK, 0);
}

// Judges a BEGIN in stages: repeats, then stale counters, then the open episode, then the waiting
// follow. What survives is either deferred or opened at once. Peers apply one rule to competing
// episodes, the lower seat wins, so they settle on the same one without another round of messages.
void on_begin(QnetRbDriver* d, int32_t sender, uint32_t epoch, uint32_t mismatch, uint32_t load,
              uint32_t target, int32_t slot, uint8_t flags) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (r.observer) {
        ++r.n.observer_begins;
        if (!(flags & kFlagTipExtend))
            logf(d,
                 "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct\n",
                 epoch, sender);
        return;
    }
    // Extensions must leave before begin_repeat, which would find their epoch in the ring and
    // swallow them as repeats of the original BEGIN.
    if (flags & kFlagTipExtend) {
        peer_tip_extend(d, epoch, mismatch, load, target, slot);
        return;
    }
    if (begin_repeat(d, epoch)) return;
    const uint32_t seat = epoch & 7, counter = epoch >> 3;
    // The mark rises even if the BEGIN is refused further down. From then on holdable stops
    // buffering early messages for that epoch, unless it becomes the deferred one.
    if (counter > e.highest_seen[seat]) {
        e.highest_seen[seat] = counter;
    } else if (counter < e.highest_seen[seat]) {
        logf(d,
             "RB follow refused epoch=%u — it arrived after a newer BEGIN from seat %u; NACK at "
             "frontier=%u\n",
             epoch, seat, confirmed(d));
        // The final true stores the NACK, which is what lets begin_repeat answer a re-sent copy of
        // this BEGIN.
        send_nack(d, epoch, mismatch, load, slot, confirmed(d), true);
        return;
    }
    if (e.stage != IDLE) {
        const uint32_t held = e.epoch & 7;
        // Suppose epoch 50 (counter 6, seat 2) is open here. A BEGIN for 41 (seat 1) replaces it,
        // since the seat is lower although the counter is too; 58 (seat 2, counter 7) replaces it
        // only if this peer is following; 51 (seat 3) is refused.
        if (seat < held) {
            if (!e.initiator)
                logf(d,
                     "RB follow switched epoch=%u → epoch=%u — the lower seat's episode wins, and "
                     "seat %d will yield to it too\n",
                     e.epoch, epoch, int(held));
            // The reason has to be set before the reset, which logs it when a tip-hold ends and
            // then clears it. With the stage back at IDLE, the new BEGIN carries on to the checks
            // below.
            e.end_reason = "yielded to a peer BEGIN";
            reset_episode(d);
        } else if (seat == held && !e.initiator && counter > (e.epoch >> 3)) {
            logf(d,
                 "RB follow released epoch=%u in %s — seat %d has opened epoch=%u, so it is over "
                 "there\n",
                 e.epoch, stage_name(e.stage), int(held), epoch);
            e.end_reason = "its initiator opened the next episode";
            reset_episode(d);
        } else {
            logf(d,
                 "RB follow refused epoch=%u — busy in %s (ours epoch=%u); NACK at frontier=%u\n",
                 epoch, stage_name(e.stage), e.epoch, confirmed(d));
            send_nack(d, epoch, mismatch, load, slot, confirmed(d), true);
            return;
        }
    }
    Deferred& df = e.deferred;
    if (df.on) {
        if (df.epoch == epoch) return;
        const uint32_t dseat = df.epoch & 7, dcounter = df.epoch >> 3;
        // There is one waiting slot, and the same seat order decides who keeps it. While waiting
        // for 42 (seat 2, counter 5), a BEGIN for 43 (seat 3) is refused, whereas 50 (seat 2,
        // counter 6) or 49 (seat 1) takes the slot.
        if (seat > dseat || (seat == dseat && counter <= dcounter)) {
            logf(d,
                 "RB follow refused epoch=%u — busy waiting to follow epoch=%u (its seat is "
                 "lower); NACK at frontier=%u\n",
                 epoch, df.epoch, confirmed(d));
            send_nack(d, epoch, mismatch, load, slot, confirmed(d), true);
            return;
        }
        logf(d,
             "RB follow refused epoch=%u span=%u..%u — superseded by epoch=%u before we reached "
             "its load tick; NACK at frontier=%u\n",
             df.epoch, df.load, df.target, epoch, confirmed(d));
        // The displaced initiator is told now, because once the slot is cleared nothing here would
        // answer for its epoch except the recorded NACK.
        send_nack(d, df.epoch, df.mismatch, df.load, df.slot, confirmed(d), true);
        df = Deferred{};
    }
    // A load tick ahead of sim has no snapshot here yet, so the BEGIN is parked with its arrival
    // time. Load equal to sim is not parked, since follow can snapshot the live state; a zero
    // mismatch also goes on, to be refused there.
    if (r.sim < load && mismatch != 0) {
        df = Deferred{true, epoch, mismatch, load, target, slot, flags, now(d)};
        ++r.n.follows_waited;
        logf(d,
             "RB follow deferred epoch=%u span=%u..%u — our sim=%u has not reached the load tick; "
             "following when it does\n",
             epoch, load, target, r.sim);
        return;
    }
    begin_episode(d, mismatch, slot, false, load, target, epoch, flags);
}

// The aborted epoch may be waiting or open, and both places are checked. Messages about any other
// epoch leave the state untouched.
void on_abort(QnetRbDriver* d, uint32_t epoch, uint32_t klass) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (e.deferred.on && e.deferred.epoch == epoch) {
        logf(d,
             "RB follow refused epoch=%u span=%u..%u — its initiator aborted it (class %u) before "
             "we reached its load tick\n",
             epoch, e.deferred.load, e.deferred.target, klass);
        e.deferred = Deferred{};
    }
    if (e.stage != IDLE && e.epoch == epoch) {
        logf(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)\n",
             epoch, e.load, e.target, klass);
        e.end_reason = "peer aborted";
        reset_episode(d);
        // A nonzero class keeps this peer from opening its own correction for 30 ticks: at
        // sim=500, open_as_initiator refuses until 530. Class 0 sets the limit to the current
        // tick, so it may open at once.
        r.correction_cooldown = klass != 0 ? r.sim + 30 : r.sim;
    }
}

// Drains the sync queue. The meaning of a, b and c depends on the kind: mismatch, load and target
// for BEGIN, the frontier in c for NACK, the class in a for ABORT. The sender is read right after
// the pop because it belongs to the message popped last.
void take_sync(QnetRbDriver* d, OstrelNetSession* s) {
    uint32_t epoch = 0, a = 0, b = 0, c = 0;
    uint8_t seat_field = 0, kind = 0, flags = 0;
    while (ostrel_net_rb_pop_sync(s, &epoch, &a, &b, &c, &seat_field, &kind, &flags)) {
        const int32_t sender = ostrel_net_rb_last_sender(s);
        if (kind > DIGEST_REQUEST) continue;
        const int32_t slot = seat_field;
        Episode& e = d->r.ep;
        switch (kind) {
            case NACK:
                if (e.stage != IDLE && e.epoch == epoch) {
                    // c is the frontier the refusing peer reported. The core gets it before the
                    // abort ends the episode, so a later attempt works from the lowered value.
                    rbe_core_lower_confirmed(d->core, c);
                    abort_episode(d, 0, "peer NACK");
                }
                break;
            case BEGIN:
                // Besides the tick bounds, the seat inside the epoch must be the sender's own, so
                // a peer can open episodes only under its own seat number.
                if (!epoch_ok(d, epoch) || !participates(d, sender) ||
                    int32_t(epoch & 7) != sender || !tick_in_reach(d, a) || !tick_in_reach(d, b) ||
                    !tick_in_reach(d, c) || seat_field >= d->r.seat_count) {
                    drop(d);
                    break;
                }
                on_begin(d, sender, epoch, a, b, c, slot, flags);
                break;
            case ABORT:
                on_abort(d, epoch, a);
                break;
            case COMMIT:
                if (e.stage == TIPHOLD && e.epoch == epoch) on_commit(d, sender);
                break;
            case IDENTITY:
                on_identity(d, sender, a, b, c);
                break;
            case QUIESCE:
                on_quiesce_marker(d, sender, a, b);
                break;
            case DIGEST_REQUEST:
                on_digest_request(d, sender, a, seat_field);
                break;
            default:
                break;
        }
    }
}

// A message of an epoch not open here: held for its BEGIN, or dropped when
// this peer opened that epoch itself or has moved past it.
bool holdable(const QnetRbDriver* d, uint32_t epoch) {
    const Episode& e = d->r.ep;
    if (!epoch_ok(d, epoch) || (epoch & 7) == d->r.local_seat) return false;
    // on_begin has already raised highest_seen to a deferred epoch's counter, so the strict
    // comparison below would turn its messages away. With highest_seen at 5 for seat 2, epoch 42
    // is held only through this line, while 50 (counter 6) passes the comparison.
    if (e.deferred.on && e.deferred.epoch == epoch) return true;
    return e.highest_seen[epoch & 7] < (epoch >> 3);
}

bool epoch_open(const QnetRbDriver* d, uint32_t epoch) {
    return d->r.ep.stage != IDLE && d->r.ep.epoch == epoch;
}

// Validates and normalises each chunk, then gives it to the open episode or keeps it for a BEGIN
// that has yet to open here. Chunks for epochs that are neither open nor holdable are discarded
// without being counted as dropped.
void take_seal_rows(QnetRbDriver* d, OstrelNetSession* s) {
    EarlySeal chunk{};
    uint8_t rows_seat = 0;
    int count = 0;
    while (ostrel_net_rb_pop_seal_rows(s, &chunk.epoch, &chunk.load, &chunk.target, &rows_seat,
                                       &chunk.first, chunk.rows, &count)) {
        const int32_t sender = ostrel_net_rb_last_sender(s);
        chunk.seat = rows_seat;
        // The count is clamped to 0 to 24, the chunk size send_own_seal_rows uses: -1 becomes 0
        // and 30 becomes 24.
        chunk.count = count < 0 ? 0 : uint32_t(count) > 24 ? 24 : uint32_t(count);
        // A peer seals its own seat's rows, inside a span the seal mask carries.
        if (!participates(d, sender) || rows_seat != uint32_t(sender) ||
            chunk.target < chunk.load || chunk.target - chunk.load > kSpanMax - 1 ||
            chunk.first > kSpanMax || !tick_in_reach(d, chunk.load)) {
            drop(d);
            continue;
        }
        for (uint32_t i = 0; i < chunk.count; ++i) {
            // The tick comes from the row's position, whatever the sender wrote in it. With
            // load=400 and first=24, the third row (i=2) is tick 426.
            chunk.rows[i].tick = chunk.load + chunk.first + i;
            normalize(d, chunk.seat, &chunk.rows[i]);
        }
        if (epoch_open(d, chunk.epoch)) {
            on_seal_rows(d, sender, chunk);
            continue;
        }
        if (!holdable(d, chunk.epoch)) continue;
        Episode& e = d->r.ep;
        if (e.early_seal_count == kEarlySeal) {
            logf(d,
                 "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the "
                 "oldest (epoch=%u) is dropped\n",
                 chunk.epoch, kEarlySeal, e.early_seal[0].epoch);
            // Entries stay in arrival order, so index 0 is the oldest. The ranges overlap, which
            // is why this is memmove and not memcpy.
            std::memmove(e.early_seal, e.early_seal + 1, sizeof(EarlySeal) * (kEarlySeal - 1));
            --e.early_seal_count;
        }
        e.early_seal[e.early_seal_count++] = chunk;
    }
}

void take_baselines(QnetRbDriver* d, OstrelNetSession* s) {
    uint32_t epoch = 0, load = 0, dg[4] = {};
    while (ostrel_net_rb_pop_baseline(s, &epoch, &load, &dg[0], &dg[1], &dg[2], &dg[3])) {
        const int32_t sender = ostrel_net_rb_last_sender(s);
        if (sender < 0 || sender >= 8) {
            drop(d);
            continue;
        }
        if (epoch_open(d, epoch)) {
            on_baseline(d, sender, load, dg);
            continue;
        }
        if (!holdable(d, epoch) || !participates(d, sender)) continue;
        // A seat has one slot, so a later early baseline from the same sender replaces the earlier
        // one, even if it names another epoch.
        EarlyBaseline& held = d->r.ep.early_base[sender];
        held = EarlyBaseline{true, epoch, load, {dg[0], dg[1], dg[2], dg[3]}};
        logf(d, "RB BASELINE epoch=%u arrived before its BEGIN — held for it\n", epoch);
    }
}

// A POST can go three ways: to the open episode, to an answer for an episode this peer has already
// committed, or into the sender's early slot. The flag matters only for the second.
void take_posts(QnetRbDriver* d, OstrelNetSession* s) {
    uint32_t epoch = 0, tick = 0, digest = 0;
    uint8_t flag = 0;
    while (ostrel_net_rb_pop_post(s, &epoch, &tick, &digest, nullptr, &flag)) {
        const int32_t sender = ostrel_net_rb_last_sender(s);
        if (sender < 0 || sender >= 8) {
            drop(d);
            continue;
        }
        if (epoch_open(d, epoch)) {
            on_post(d, sender, tick, digest);
            continue;
        }
        const Episode& e = d->r.ep;
        if (e.committed_known && epoch == e.committed_epoch && participates(d, sender)) {
            // A peer still verifying the episode this peer committed (and
            // left) lacks our POST: the one we sent was lost. Answer it,
            // since nothing else would resend it; an answer (flag 1) is
            // never answered, so two committed peers do not echo.
            if (flag == 0)
                ostrel_net_rb_send_post(s, epoch, e.committed_target, e.committed_post, 0, 1);
            continue;
        }
        if (!holdable(d, epoch) || !participates(d, sender)) continue;
        d->r.ep.early_post[sender] = EarlyPost{true, epoch, tick, digest};
        logf(d, "RB POST epoch=%u arrived before its BEGIN — held for it\n", epoch);
    }
}

// Adapters that let the digest chains pull from the session's queue through plain function
// pointers; user is the driver itself, as set in take_queues.
int pop_digest(void* user, uint32_t* tick, uint32_t* digest) {
    return ostrel_net_rb_pop_tick_digest(session(static_cast<QnetRbDriver*>(user)), tick, digest);
}
int32_t digest_sender(void* user) {
    return ostrel_net_rb_last_sender(session(static_cast<QnetRbDriver*>(user)));
}

}  // namespace

// The sync queue comes first on purpose. A BEGIN taken there can open its episode, and rows,
// baselines and POSTs queued in the same step then reach it directly instead of passing through
// the early buffers.
void take_queues(QnetRbDriver* d) {
    OstrelNetSession* s = session(d);
    if (!s) return;
    take_sync(d, s);
    take_seal_rows(d, s);
    take_baselines(d, s);
    take_posts(d, s);
    uint32_t tick = 0;
    while (ostrel_net_rb_pop_resolved(s, &tick)) {
        // A peer's word raises this peer's confirmed-through, never past
        // the ticks this peer has run.
        if (d->r.sim == 0) continue;
        // With sim=100 the last tick run is 99, so a peer's 150 raises to 99 and its 80 to 80. At
        // sim=0 the subtraction would wrap, hence the skip above, which still empties the queue.
        rbe_core_raise_confirmed(d->core, tick < d->r.sim - 1 ? tick : d->r.sim - 1);
    }
    const RbeDigestSource source{d, pop_digest, digest_sender};
    rbe_chains_gather(&d->chains, &source, 1024);
}

void resolve_deferred(QnetRbDriver* d) {
    Episode& e = d->r.ep;
    // A copy is needed because the slot is emptied before its fields are passed to begin_episode.
    Deferred df = e.deferred;
    if (!df.on || e.stage != IDLE) return;
    const uint32_t waited = now(d) - df.at_ms;
    // Reaching the load tick is tested before the time limit, so a follow that gets there late is
    // still opened.
    if (d->r.sim >= df.load) {
        e.deferred = Deferred{};
        logf(d, "RB follow resumed epoch=%u after %u ms — our sim=%u reached load=%u\n", df.epoch,
             waited, d->r.sim, df.load);
        begin_episode(d, df.mismatch, df.slot, false, df.load, df.target, df.epoch, df.flags);
        return;
    }
    // The wait may use up half the episode timeout: with 4000 ms, the refusal comes once more than
    // 2000 ms have passed. The NACK tells the initiator to give up this epoch.
    if (waited > d->r.set.episode_timeout_ms / 2) {
        logf(d,
             "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick: our sim=%u did "
             "not reach it within %u ms; NACK at frontier=%u\n",
             df.epoch, df.load, df.target, d->r.sim, waited, confirmed(d));
        send_nack(d, df.epoch, df.mismatch, df.load, df.slot, confirmed(d), true);
        e.deferred = Deferred{};
    }
}

}  // namespace qnet_rb
