// Opening an episode as its initiator or as a follower, the load snapshot
// search, this peer's sealed rows, the early buffers, abort and reset.
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/rollback/rb_driver_state.h"

namespace qnet_rb {

namespace {

// Hands the early buffers' entries of the new epoch to the episode and
// keeps the others only while they may still be followed.
void drain_early(QnetRbDriver* d) {
    Episode& e = d->r.ep;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        // A POST that arrived early counts exactly once: its bits are set and the slot is
        // released, so a later episode cannot pick it up.
        EarlyPost& p = e.early_post[seat];
        if (p.held && p.epoch == e.epoch) {
            e.post_tick[seat] = p.tick;
            e.post_digest[seat] = p.digest;
            e.posts |= bit(seat);
            e.answered |= bit(seat);
            p.held = false;
            logf(d, "RB POST epoch=%u taken from the early buffer\n", e.epoch);
        }
        EarlyBaseline& b = e.early_base[seat];
        // The load must match as well as the epoch, since digests of another load tick cannot be
        // compared. A baseline that fails on the load stays held here and is cleared by the last
        // loop, because its epoch is no longer ahead of highest_seen.
        if (b.held && b.epoch == e.epoch && b.load == e.load) {
            std::memcpy(e.peer_base[seat], b.digests, sizeof b.digests);
            e.baselines |= bit(seat);
            e.baseline_pending |= bit(seat);
            e.answered |= bit(seat);
            b.held = false;
            logf(d, "RB BASELINE epoch=%u taken from the early buffer\n", e.epoch);
        }
    }
    // Compacts the buffer in place. kept never passes i, so a write cannot overtake a chunk still
    // to be read. With this episode at 42 and chunks for 42, 50, 42, two are taken and 50 moves to
    // index 0.
    uint32_t taken = 0, kept = 0;
    for (uint32_t i = 0; i < e.early_seal_count; ++i) {
        const EarlySeal chunk = e.early_seal[i];
        if (chunk.epoch == e.epoch) {
            rbe_core_apply_seal_rows(d->core, chunk.epoch, chunk.load, chunk.target, chunk.seat,
                                     chunk.first, chunk.rows, chunk.count);
            e.answered |= bit(chunk.seat);
            ++taken;
            continue;
        }
        const uint32_t seat = chunk.epoch & 7;
        // The same test as holdable, applied again because highest_seen may have risen since the
        // chunk was stored. Without it, chunks of epochs that can no longer open would fill the
        // buffer.
        const bool fresh =
            seat != d->r.local_seat && ((e.deferred.on && e.deferred.epoch == chunk.epoch) ||
                                        e.highest_seen[seat] < (chunk.epoch >> 3));
        if (fresh) e.early_seal[kept++] = chunk;
    }
    e.early_seal_count = kept;
    // Runs after the entries of this epoch were taken, and applies the same freshness rule to the
    // single slots, freeing those whose epoch is behind or was opened by this peer.
    for (uint32_t seat = 0; seat < 8; ++seat) {
        EarlyPost& p = e.early_post[seat];
        if (p.held &&
            ((p.epoch & 7) == d->r.local_seat || !((e.deferred.on && e.deferred.epoch == p.epoch) ||
                                                   e.highest_seen[p.epoch & 7] < (p.epoch >> 3))))
            p.held = false;
        EarlyBaseline& b = e.early_base[seat];
        if (b.held &&
            ((b.epoch & 7) == d->r.local_seat || !((e.deferred.on && e.deferred.epoch == b.epoch) ||
                                                   e.highest_seen[b.epoch & 7] < (b.epoch >> 3))))
            b.held = false;
    }
    if (taken)
        logf(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer\n", e.epoch, taken);
}

// Shared by both roles once seal has succeeded. It clears what the last episode collected from
// peers, then sends this peer's rows, which are copied out of the core and so exist only after
// sealing.
void common_opening(QnetRbDriver* d, bool initiator) {
    Run& r = d->r;
    Episode& e = r.ep;
    const uint32_t t = now(d);
    e.last_begin_ms = t;
    e.answered = 0;
    e.initiator = initiator;
    e.tip_extends = 0;
    e.extend_resend = false;
    e.posts = e.commits = e.baselines = e.baseline_pending = 0;
    e.base_ready = false;
    send_own_seal_rows(d);
    e.stage = SEALING;
    e.stage_start = t;
    ++r.n.episodes;
    if (initiator)
        ++r.n.as_initiator;
    else
        ++r.n.as_follower;
    // With sim=100, load=90 and target=99 this logs a rewind of 10 frames and a replay of 10,
    // since the target tick itself is replayed.
    logf(d,
         "rbe: RESIM episode #%u %s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, "
         "replay %u) epoch=%u\n",
         r.n.episodes, initiator ? "initiator" : "follower", e.slot, e.mismatch, e.load, e.target,
         e.load < r.sim ? r.sim - e.load : 0, e.target - e.load + 1, e.epoch);
}

// Gives the episode's fields to the core and asks it to seal the span. On failure the half-filled
// episode is reset here, so callers simply return 0.
bool seal(QnetRbDriver* d, const char* what) {
    Episode& e = d->r.ep;
    RbeEpisodeRecord rec{};
    rec.epoch = e.epoch;
    rec.mismatch_tick = e.mismatch;
    rec.load_tick = e.load;
    rec.target_tick = e.target;
    rec.slot = e.slot;
    rec.initiator = e.initiator ? 1 : 0;
    rec.follower = e.initiator ? 0 : 1;
    rec.flags = e.eligible ? 1 : 0;
    rbe_core_begin(d->core, &rec);
    rbe_core_seal_span(d->core, e.load, e.target, e.slot);
    if (rbe_core_span_ready(d->core)) return true;
    logf(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span\n", what,
         e.epoch, e.load, e.target, e.slot);
    reset_episode(d);
    return false;
}

// The first tick from load to end for which this peer lacks its own row.
bool own_rows(QnetRbDriver* d, uint32_t load, uint32_t end, uint32_t* missing) {
    // Without a playing seat there are no rows of its own to lack, so the check passes.
    if (d->r.observer || !d->r.seat_valid) return true;
    // The 64-bit counter lets the loop finish even if end is the largest 32-bit tick, where a
    // 32-bit one would wrap and run on.
    for (uint64_t t = load; t <= end; ++t) {
        RbeInputRow row{};
        if (!seat_row(d, d->r.local_seat, uint32_t(t), &row)) {
            *missing = uint32_t(t);
            return false;
        }
    }
    return true;
}

// Picks the span itself, from the nearest usable snapshot to the last tick run, and returns 1 only
// if the episode opened. Refusals return 0 before anything is sent to peers.
int open_as_initiator(QnetRbDriver* d, uint32_t mismatch, int32_t slot) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (e.stage != IDLE || r.sim < r.correction_cooldown) return 0;
    if (draining(d)) {
        ++r.q.not_opened;
        logf(d,
             "RB drain: correction not opened mismatch=%u slot=%d — draining, so no new episode "
             "opens (%u so far)\n",
             mismatch, slot, r.q.not_opened);
        return 0;
    }
    if (mismatch == 0) return 0;
    uint32_t load = 0;
    if (!find_load(d, mismatch, &load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        logf(d,
             "RB episode refused at mismatch=%u — no snapshot in reach (ring oldest=%u, confirmed "
             "through=%u, fork_cap=%u)\n",
             mismatch, oldest, confirmed(d), r.fork_cap);
        // Reports how far back the unreachable correction lay: sim=500 and mismatch=300 give 200.
        // A mismatch at or past sim gives 0 instead of wrapping.
        rbe_note_correction(r.sim > mismatch ? r.sim - mismatch : 0);
        return 0;
    }
    // sim is the next tick to run, so the tip is one less. With sim=100 and mismatch=90 the target
    // is 99; a mismatch beyond the tip becomes the target itself.
    const uint32_t tip = r.sim ? r.sim - 1 : 0;
    uint32_t target = mismatch > tip ? mismatch : tip;
    if (target - load > kSpanMax - 1) {
        // The capped span must still contain the mismatch, or the replay would correct nothing.
        // With load=100 and target=200, a mismatch at 150 is 50 ticks in and the span is cut to
        // 100..163; at 170 it is 70 ticks in and the episode is refused.
        if (mismatch - load > kSpanMax - 1) {
            logf(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)\n",
                 load, target, r.fork_cap);
            return 0;
        }
        // The span from the load to the tip is longer than one seal carries.
        // Its first 64 rows are replayed and agreed; the ticks after them run
        // again live from the rows every peer now holds, so a correction that
        // aged past one seal still reaches both peers instead of being lost.
        const uint32_t capped = load + (kSpanMax - 1);
        logf(d,
             "RB episode split — span %u..%u exceeds the %u-row seal mask: replaying %u..%u, "
             "then %u..%u runs again live\n",
             load, target, kSpanMax, load, capped, capped + 1, target);
        target = capped;
    }
    ++e.counter;
    // Multiplying by 8 leaves the low three bits for the seat: counter 5 on seat 2 gives 42. The
    // counter rises even if sealing then fails, so the next attempt gets a new epoch that peers
    // won't take for a repeat.
    e.epoch = e.counter * 8 + (r.local_seat & 7);
    e.mismatch = mismatch;
    e.load = load;
    e.target = target;
    e.slot = slot;
    e.initiator = true;
    e.eligible = rbe_span_in_window(load, target, confirmed(d), rbe_core_window(d->core)) != 0;
    // Sealing comes before the BEGIN so that peers don't hear of a span this peer cannot seal. The
    // BEGIN then goes out ahead of the rows common_opening sends.
    if (!seal(d, "episode")) return 0;
    send_sync(d, e.epoch, mismatch, load, target, slot, BEGIN, e.eligible ? kFlagEligible : 0);
    common_opening(d, true);
    return 1;
}

// Checks whether this peer can replay the initiator's span: a snapshot at the load tick, no older
// correction owed, and its own rows throughout. Fields of the episode are written only after these
// pass, so a refusal leaves the idle state as it was.
int follow(QnetRbDriver* d, uint32_t mismatch, int32_t slot, uint32_t load, uint32_t target,
           uint32_t epoch, uint8_t flags) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (e.stage != IDLE) {
        logf(d, "RB follow refused epoch=%u — busy in %s when the BEGIN reached rb_begin_episode\n",
             epoch, stage_name(e.stage));
        return 0;
    }
    if (mismatch == 0) {
        logf(d, "RB follow refused epoch=%u — BEGIN carried no mismatch tick\n", epoch);
        return 0;
    }
    // When load equals sim, that tick has not run and the live state is the state wanted, so it
    // can be saved now. An open resimulation rules this out, because the host would then be on a
    // replayed tick.
    if (!d->host.snap_has(d->host.user, load) && load == r.sim && !r.rp.resim_open &&
        d->host.snap_save(d->host.user, load)) {
        ++r.n.follows_at_tip;
        logf(d,
             "RB follow at our live tip epoch=%u load=%u — the load snapshot is the live state; "
             "taken now\n",
             epoch, load);
    }
    if (!d->host.snap_has(d->host.user, load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        logf(d,
             "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick (ring oldest=%u, "
             "our sim=%u)\n",
             epoch, load, target, oldest, r.sim);
        send_nack(d, epoch, mismatch, load, slot, confirmed(d), true);
        return 0;
    }
    // Walks back from the last tick run, at most 128 ticks and not below 0. An owed correction
    // before the load means the snapshot there is itself wrong, so replaying from it would not
    // agree. With load=400 and a debt at 395, the NACK carries frontier 394.
    for (uint32_t back = 1; back <= 128 && back <= r.sim; ++back) {
        const uint32_t t = r.sim - back;
        int32_t seat = -1;
        if (t < load && owed_at(d, t, &seat)) {
            const uint32_t frontier = t ? t - 1 : 0;
            logf(d,
                 "RB follow refused epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d "
                 "before it; NACK at frontier=%u\n",
                 epoch, load, target, t, seat, frontier);
            send_nack(d, epoch, mismatch, load, slot, frontier, true);
            return 0;
        }
    }
    const uint32_t end = mismatch > target ? mismatch : target;
    uint32_t missing = 0;
    // The span is measured first so that own_rows scans 64 ticks at most; a span that fails the
    // measure is refused by the next test.
    if (end >= load && end - load <= kSpanMax - 1 && !own_rows(d, load, end, &missing)) {
        logf(d,
             "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u (our sim=%u); "
             "NACK at frontier=%u\n",
             epoch, load, target, missing, r.sim, confirmed(d));
        send_nack(d, epoch, mismatch, load, slot, confirmed(d), true);
        return 0;
    }
    if (end < load || end - load > kSpanMax - 1) {
        logf(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)\n",
             load, end, r.fork_cap);
        return 0;
    }
    e.epoch = epoch;
    e.mismatch = mismatch;
    e.load = load;
    e.target = end;
    e.slot = slot;
    e.initiator = false;
    // The follower adopts the initiator's verdict instead of computing its own, since its
    // confirmed tick may differ.
    e.eligible = (flags & kFlagEligible) != 0;
    if (!seal(d, "follow")) return 0;
    common_opening(d, false);
    // Must follow both calls above: seal prepares the span the buffered rows go into, and
    // common_opening zeroes the answered, POST and baseline bits that this sets.
    drain_early(d);
    return 1;
}

}  // namespace

// Finds the newest snapshot at or before the mismatch, and below the fork cap when one is set.
// With mismatch=120, a cap of 110 and snapshots at 100, 108 and 115, the search starts at 109 and
// returns 108. It can also clear the cap, so it is not a pure query.
bool find_load(QnetRbDriver* d, uint32_t mismatch, uint32_t* out_load) {
    Run& r = d->r;
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.user, &oldest)) return false;
    uint32_t candidate = mismatch;
    if (r.fork_cap) {
        // Once the oldest snapshot is at or past the cap, none remains below it and every search
        // would fail, so the cap is lifted.
        if (oldest < r.fork_cap) {
            candidate = mismatch < r.fork_cap - 1 ? mismatch : r.fork_cap - 1;
        } else {
            logf(d, "RB fork cap %u aged out (oldest snap %u) — lifted\n", r.fork_cap, oldest);
            r.fork_cap = 0;
        }
    }
    if (candidate < oldest) return false;
    for (uint32_t t = candidate;; --t) {
        if (d->host.snap_has(d->host.user, t)) {
            *out_load = t;
            return true;
        }
        // Ends the loop, which has no condition of its own. Testing for 0 here keeps the decrement
        // from wrapping.
        if (t == oldest || t == 0) return false;
    }
}

// An initiator passes only the mismatch and slot on; load, target, epoch and flags are used for a
// follow, where they come from the peer's BEGIN.
int begin_episode(QnetRbDriver* d, uint32_t mismatch, int32_t slot, bool initiator, uint32_t load,
                  uint32_t target, uint32_t epoch, uint8_t flags) {
    if (!d || !d->r.started) return 0;
    return initiator ? open_as_initiator(d, mismatch, slot)
                     : follow(d, mismatch, slot, load, target, epoch, flags);
}

void send_nack(QnetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot,
               uint32_t frontier, bool record) {
    send_sync(d, epoch, mismatch, load, frontier, slot, NACK, 0);
    if (!record) return;
    Episode& e = d->r.ep;
    // A ring of 16, the oldest overwritten first. begin_repeat searches it, so the stored frontier
    // is re-sent as it was, even if the confirmed tick has moved since.
    e.nacks[e.nack_head] = SentNack{slot, epoch, mismatch, load, frontier};
    e.nack_head = (e.nack_head + 1) % 16;
    if (e.nack_count < 16) ++e.nack_count;
}

void send_own_seal_rows(QnetRbDriver* d) {
    Episode& e = d->r.ep;
    e.seal_sent_ms = now(d);
    if (d->r.observer || e.target < e.load) return;
    const uint32_t span = e.target - e.load + 1;
    RbeInputRow rows[24];
    // first advances by what the core returned, not by a fixed 24. A full span of 64 rows goes out
    // as 24, 24 and 16; a count of 0 ends the sending, as the loop would otherwise not advance.
    for (uint32_t first = 0; first < span;) {
        uint32_t count = 0;
        if (!rbe_core_copy_rows(d->core, d->r.local_seat, first, 24, rows, &count) || count == 0)
            return;
        ostrel_net_rb_send_seal_rows(session(d), e.epoch, e.load, e.target,
                                     uint8_t(d->r.local_seat), first, rows, int(count));
        first += count;
    }
}

// Ends a replay that an episode leaves unfinished: the resimulation closes
// and the live tip saved before the baseline load comes back.
void release_mid_replay(QnetRbDriver* d) {
    Replay& rp = d->r.rp;
    if (!rp.mid_replay) return;
    // Clearing the flag first makes a second call harmless, which abort_episode relies on: it
    // calls this directly and again through reset_episode.
    rp.mid_replay = false;
    if (rp.resim_open) {
        d->host.resim_end(d->host.user);
        rp.resim_open = false;
    }
    if (d->host.snap_load(d->host.user, rp.saved_tip))
        logf(d,
             "RB tip restored after the episode ended mid-replay (tick %u) — the baseline load is "
             "undone\n",
             rp.saved_tip);
    else
        logf(d,
             "RB tip NOT restored — no snapshot at tick %u. The engine is on the load tick's state "
             "while sim=%u, and this peer has diverged\n",
             rp.saved_tip, d->r.sim);
}

void abort_episode(QnetRbDriver* d, uint32_t klass, const char* reason) {
    Episode& e = d->r.ep;
    logf(d, "RB abort epoch=%u load=%u target=%u class=%u — %s\n", e.epoch, e.load, e.target, klass,
         reason);
    // Sent before the reset, which zeroes the epoch and slot. The class travels in the first
    // value, where on_abort reads it, and a slot of -1 goes out as 0 because the receiver reads
    // that field as an unsigned byte.
    send_sync(d, e.epoch, klass, d->r.sim, 0, e.slot < 0 ? 0 : e.slot, ABORT, 0);
    release_mid_replay(d);
    e.end_reason = "aborted";
    reset_episode(d);
    // The aborting peer waits 30 ticks whatever the class, while a peer told of a class 0 abort
    // may open at once.
    d->r.correction_cooldown = d->r.sim + 30;
}

// Returns the open episode to idle. The epoch counter, highest_seen, the BEGIN and NACK rings, the
// deferred follow and the early buffers are left alone, since they must outlive an episode for
// repeats and stale epochs to be recognised.
void reset_episode(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    // Logged first because the epoch, the reason and the core's runway are all cleared further
    // down.
    if (e.stage == TIPHOLD)
        logf(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s\n", e.epoch,
             r.sim > e.tiphold_start ? r.sim - e.tiphold_start : 0, rbe_core_tip_runway(d->core),
             e.end_reason ? e.end_reason : "cleared");
    // A reset that leaves a replay unfinished (a peer's BEGIN won, a peer
    // aborted) must not leave the host on a half-replayed state with the
    // resimulation open: the live tip comes back as on an abort.
    release_mid_replay(d);
    e.stage = IDLE;
    e.stage_start = now(d);
    e.initiator = false;
    e.posts = e.commits = e.baselines = e.baseline_pending = e.answered = 0;
    e.base_ready = false;
    e.eligible = false;
    e.slot = -1;
    e.epoch = e.mismatch = e.load = e.target = 0;
    // Cleared so that the next episode cannot end with this one's reason in its log.
    e.end_reason = nullptr;
    e.verify_timing = false;
    e.extend_resend = false;
    rbe_core_reset(d->core);
}

}  // namespace qnet_rb
