// The work of an open episode: sealing, the baseline load and its verdict,
// the replay in both shapes, verify, commit, the tip-hold and tip-extend,
// and the messages of the open epoch.
#include <cstdio>
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/rollback/rb_driver_state.h"

namespace qnet_rb {

namespace {

// Waits one measured round trip between resends, but at least 50 ms: rtt 80 gives 80, while rtt
// 20, or 0 before the first sample, gives 50.
uint32_t resend_interval(const QnetRbDriver* d) { return d->r.rtt > 50 ? d->r.rtt : 50; }

// Moves the end of lockstep forward, not back. With sim=100 and lockstep_ticks=60 it sets
// lockstep_through to 160; a second call at the same sim finds 160 >= 160 and returns without
// logging.
void extend_lockstep(QnetRbDriver* d, const char* reason) {
    Run& r = d->r;
    if (r.set.lockstep_ticks == 0 || r.lockstep_through >= r.sim + r.set.lockstep_ticks) return;
    r.lockstep_through = r.sim + r.set.lockstep_ticks;
    logf(d, "RB lockstep for %u ticks (through %u) — %s\n", r.set.lockstep_ticks,
         r.lockstep_through, reason);
}

void fail_replay(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    char text[160];
    // A missing_slot of -2 marks a failed host run_tick; other values come from sealed_rows and
    // name the seat that had no row.
    if (r.rp.missing_slot == -2)
        std::snprintf(text, sizeof text, "host run_tick failed mid-replay at tick=%u (span %u..%u)",
                      r.rp.missing_tick, e.load, e.target);
    else
        std::snprintf(text, sizeof text,
                      "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u "
                      "span_len=%u)",
                      r.rp.missing_slot, r.rp.missing_tick, e.load, e.target,
                      rbe_core_span_first(d->core), rbe_core_span_count(d->core));
    abort_episode(d, 1, text);
}

// The sealed rows of every seat for a replayed tick; false records the
// first seat without one.
bool sealed_rows(QnetRbDriver* d, uint32_t tick) {
    // Fills r.rows seat by seat, so on false the array holds a mix of this tick's rows and older
    // ones. Both callers stop before publishing in that case.
    Run& r = d->r;
    for (uint32_t seat = 0; seat < r.seat_count; ++seat) {
        RbeInputRow row{};
        if (!rbe_core_row(d->core, seat, tick, &row)) {
            r.rp.missing_slot = int32_t(seat);
            r.rp.missing_tick = tick;
            return false;
        }
        row.tick = tick;
        normalize(d, seat, &row);
        r.rows[seat] = row;
    }
    return true;
}

// The POST carries the target as well as the digest, because a tip-extend can move the target and
// on_post drops posts made for another one. It also restarts the resend clock shared by
// verify_work and tiphold_work.
void send_post(QnetRbDriver* d) {
    Episode& e = d->r.ep;
    ostrel_net_rb_send_post(session(d), e.epoch, e.target, e.local_post, 0, 0);
    e.post_resend_ms = now(d);
}

// Common ending of both replay shapes. The order matters: digests and rows are taken over while
// the span is still described by e.load..e.target, then the clock is rewound, and only then is the
// post digest taken and sent.
void end_replay(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    Replay& rp = r.rp;
    rp.mid_replay = false;
    for (uint32_t i = 0; i < kSpanMax; ++i) {
        // A mask bit is set only when its tick's digest was taken, so ticks without one are
        // skipped instead of sending a leftover value.
        if (!(rp.mask & (uint64_t{1} << i))) continue;
        record_local_digest(d, e.load + i, rp.digests[i]);
        ostrel_net_rb_send_tick_digest(session(d), e.load + i, rp.digests[i]);
    }
    rp.mask = 0;
    // The replay played the sealed rows: each remote seat's row is final
    // now, so the history holds it instead of the prediction it replaced.
    for (uint32_t t = e.load; t <= e.target; ++t)
        for (uint32_t seat = 0; seat < r.seat_count; ++seat) {
            RbeInputRow row{};
            if ((r.peers & bit(seat)) && rbe_core_row_sealed(d->core, seat, t) &&
                rbe_core_row(d->core, seat, t, &row) && !row.predicted) {
                row.tick = t;
                rbe_history_confirm(&d->history, seat, &row);
            }
        }
    if (e.target - e.load <= 127)
        for (uint32_t t = e.load; t <= e.target; ++t) {
            // The owed table has 128 entries indexed by tick & 127, so an entry counts only if its
            // tick field matches. Seat -1 marks the correction as settled, since the replay has
            // just applied the sealed rows.
            Owed& o = r.owed[t & 127];
            if (o.tick == t) o.seat = -1;
        }
    if (rp.resim_open) {
        d->host.resim_end(d->host.user);
        rp.resim_open = false;
    }
    // Ticks after the target run again live from the rows held now, so a
    // correction owed there is applied by that run, not by another episode.
    for (uint32_t t = e.target + 1; t < r.sim && t - e.target <= 128; ++t) {
        Owed& o = r.owed[t & 127];
        if (o.tick == t) o.seat = -1;
    }
    // Snapshots above the target, including the tip saved by enter_baseline, belong to the
    // timeline just replaced. Left in place, a later load could restore a state built on the old
    // predictions.
    d->host.snap_drop_after(d->host.user, e.target);
    // With load=100, target=104 and a live sim of 110, ticks 100..104 were replayed, sim becomes
    // 105, and 105..109 run again as live ticks.
    r.sim = e.target + 1;
    ostrel_net_set_frame(session(d), r.sim);
    e.local_post = d->host.digest_master(d->host.user);
    rbe_core_mark_posted(d->core);
    const uint32_t t = now(d);
    e.verify_start_ms = t;
    // Arms one round-trip sample: the first POST that arrives while verifying is timed by on_post
    // against verify_start_ms.
    e.verify_timing = true;
    if (session(d)) send_post(d);
    e.post_resend_ms = t;
    e.stage = VERIFYING;
    e.stage_start = t;
}

// Replays the whole span within one call. It does per tick what replay_publish and
// replay_tick_done do in two halves around a tick that the host runs itself.
bool run_inline(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    for (uint32_t t = e.load; t <= e.target; ++t) {
        // Saved before the tick runs, because a snapshot holds the state at the tick's start. This
        // replaces the snapshot made from mispredicted input.
        if (snap_rule(d, t)) d->host.snap_save(d->host.user, t);
        if (!sealed_rows(d, t)) return false;
        d->host.publish(d->host.user, t, r.rows, r.seat_count, 1);
        if (!d->host.run_tick(d->host.user, t)) {
            r.rp.missing_slot = -2;
            r.rp.missing_tick = t;
            return false;
        }
        // The bound keeps both the digests index and the shift into the mask in range.
        if (t - e.load < kSpanMax) {
            r.rp.digests[t - e.load] = d->host.digest_master(d->host.user);
            r.rp.mask |= uint64_t{1} << (t - e.load);
        }
        ++r.n.resimulated;
    }
    return true;
}

// Runs once every row is sealed: saves the tip, loads the span's first tick, exchanges baseline
// digests, then replays. A peer whose starting state differs is caught before any tick is
// replayed, if its baseline has already arrived.
void enter_baseline(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    rbe_core_set_stage(d->core, RBE_CORE_SEALED);
    r.rp.saved_tip = r.sim;
    // The load below overwrites the live state, so the tip has to be saved first. mid_replay is
    // set only after the load succeeds.
    if (!d->host.snap_save(d->host.user, r.sim)) {
        abort_episode(d, 3, "could not save the live tip before the baseline load");
        return;
    }
    if (!d->host.snap_load(d->host.user, e.load)) {
        abort_episode(d, 3, "no snapshot at load tick");
        return;
    }
    r.rp.mid_replay = true;
    r.rp.mask = 0;
    if (OstrelNetSession* s = session(d)) {
        d->host.digest_parts(d->host.user, e.local_base);
        e.base_ready = true;
        ostrel_net_rb_send_baseline(s, e.epoch, e.load, e.local_base[0], e.local_base[1],
                                    e.local_base[2], e.local_base[3]);
        // base_ready must be set before this call, or the verdict returns at once. Baselines that
        // arrived while this side was still sealing are judged here.
        baseline_verdict(d);
    }
    // The verdict may have found a fork and aborted the episode; the replay must not start then.
    if (e.stage == IDLE) return;
    rbe_core_set_stage(d->core, RBE_CORE_REPLAYING);
    d->host.resim_begin(d->host.user);
    r.rp.resim_open = true;
    // In shape 1 the function only sets the cursor, and the host then drives the replay one tick
    // at a time through replay_publish and replay_tick_done. Otherwise the replay finishes here.
    if (d->cfg.replay_shape == 1) {
        r.rp.cursor = e.load;
        e.stage = REPLAYING;
        e.stage_start = now(d);
        return;
    }
    if (!run_inline(d)) {
        // The flag pairs each resim_begin with a single resim_end, whichever path closes the
        // replay first.
        if (r.rp.resim_open) {
            d->host.resim_end(d->host.user);
            r.rp.resim_open = false;
        }
        fail_replay(d);
        return;
    }
    end_replay(d);
}

// Reached when every peer's post digest equals ours. The episode then either stays open in
// tip-hold, where tip_extend can still widen it, or is cleared at once.
void commit(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    // rbe_core_commit stands first so that it runs even when the episode is not eligible or
    // tip_runway is 0; those two only decide whether a tip-hold follows.
    const bool granted = rbe_core_commit(d->core) && e.eligible && r.set.tip_runway > 0;
    if (r.fork_cap) {
        logf(d, "RB fork cap lifted (episode %u committed through %u)\n", e.epoch, e.target);
        r.fork_cap = 0;
    }
    rbe_chains_restart(&d->chains, e.target);
    rbe_note_commit(e.target);
    // Copied out because reset_episode may run before the COMMIT message below is built from these
    // values.
    const uint32_t epoch = e.epoch, mismatch = e.mismatch, load = e.load, target = e.target;
    const int32_t slot = e.slot;
    e.committed_known = true;
    e.committed_epoch = epoch;
    e.committed_target = target;
    e.committed_post = e.local_post;
    if (granted) {
        logf(d, "RB committed epoch=%u span=%u..%u — tip-hold for %u ticks\n", epoch, load, target,
             rbe_core_tip_runway(d->core));
        e.commits = 0;
        if (e.stage != TIPHOLD) e.tiphold_start = r.sim;
        e.stage = TIPHOLD;
        e.stage_start = now(d);
    } else {
        logf(d, "RB committed epoch=%u span=%u..%u — no tip-hold (the core refused it); cleared\n",
             epoch, load, target);
        rbe_core_raise_confirmed(d->core, target);
        reset_episode(d);
    }
    // Sent after the branch above so that confirmed(d) includes the raise made when no tip-hold is
    // granted.
    if (OstrelNetSession* s = session(d)) {
        send_sync(d, epoch, mismatch, load, target, slot, COMMIT, 0);
        ostrel_net_rb_send_resolved(s, confirmed(d));
    }
}

void verify_work(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    const uint32_t need = r.peers;
    // Waits for all peers before comparing any digest. With peers=0b110 and posts=0b010 it keeps
    // waiting; with no peers the test passes at once and the episode commits.
    if ((e.posts & need) == need) {
        for (uint32_t seat = 0; seat < 8; ++seat) {
            if (!(need & bit(seat)) || e.post_digest[seat] == e.local_post) continue;
            r.fork_flag = true;
            r.fork_tick = e.target;
            r.fork_partition = "post";
            r.fork_local = e.local_post;
            r.fork_peer = e.post_digest[seat];
            ++r.n.forks;
            logf(d, "RB POST FORK tick=%u local=%08x peer=%08x\n", e.target, e.local_post,
                 e.post_digest[seat]);
            extend_lockstep(d, "post fork");
            abort_episode(d, 1, "post digest fork");
            return;
        }
        commit(d);
        return;
    }
    const uint32_t t = now(d);
    if (t - e.stage_start > r.set.episode_timeout_ms) {
        abort_episode(d, 1, "timed out waiting for peer POST");
        return;
    }
    // A peer that lost the BEGIN cannot post, so the BEGIN is repeated here along with our own
    // POST.
    resend_begin(d);
    if (t - e.post_resend_ms >= resend_interval(d)) {
        send_post(d);
        ++r.n.posts_resent;
    }
}

void tiphold_work(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    const uint32_t t = now(d);
    // The hold lasts while sim is within the runway. With target=200 and a runway of 8 it survives
    // sim=208 and ends at 209.
    if (e.target + rbe_core_tip_runway(d->core) < r.sim) {
        e.end_reason = "runway spent";
        reset_episode(d);
        return;
    }
    if (t - e.stage_start > r.set.episode_timeout_ms) {
        logf(d, "RB tip-hold expired epoch=%u target=%u sim=%u — releasing\n", e.epoch, e.target,
             r.sim);
        e.end_reason = "watchdog expired";
        reset_episode(d);
        return;
    }
    // A peer may still be verifying and lack our POST, so it is repeated even though this side has
    // committed.
    if (t - e.post_resend_ms >= resend_interval(d)) {
        send_post(d);
        ++r.n.posts_resent;
    }
}

}  // namespace

void resend_begin(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    // Only the side that opened the episode, or that started an extension, repeats the BEGIN. It
    // stops once every peer has answered, and seal rows, a baseline or a post all count as an
    // answer because each shows that the peer knows the episode.
    if ((!e.initiator && !e.extend_resend) || (e.answered & r.peers) == r.peers) return;
    if (now(d) - e.last_begin_ms < resend_interval(d)) return;
    const uint8_t eligible = e.eligible ? kFlagEligible : 0;
    if (e.extend_resend)
        send_sync(d, e.epoch, e.extend_tick, e.load, e.target, e.slot, BEGIN,
                  uint8_t(kFlagTipExtend | eligible));
    else
        send_sync(d, e.epoch, e.mismatch, e.load, e.target, e.slot, BEGIN, eligible);
    e.last_begin_ms = now(d);
    ++r.n.begins_resent;
}

// Does the periodic work of the open episode. REPLAYING has no branch, since that stage advances
// through replay_publish and replay_tick_done.
void stage_work(QnetRbDriver* d) {
    Episode& e = d->r.ep;
    if (e.stage == VERIFYING) {
        verify_work(d);
    } else if (e.stage == TIPHOLD) {
        tiphold_work(d);
    } else if (e.stage == SEALING) {
        if (rbe_core_all_sealed(d->core)) {
            enter_baseline(d);
        } else if (now(d) - e.stage_start > d->r.set.episode_timeout_ms) {
            abort_episode(d, 1, "timed out waiting for peer seal rows");
        } else {
            resend_begin(d);
            // A peer's rows are missing: ours may be lost too. Resent
            // rows also tell a peer that has moved on that this one still
            // waits, and it answers with its own (on_seal_rows).
            resend_own_seal_rows(d);
        }
    }
}

// First half of a host-driven replay tick: publishes the sealed rows and returns 2, or aborts the
// episode and returns 0. The cursor stays put until replay_tick_done confirms that the tick ran,
// so the two must be called in turn.
int replay_publish(QnetRbDriver* d) {
    Run& r = d->r;
    const uint32_t tick = r.rp.cursor;
    if (snap_rule(d, tick)) d->host.snap_save(d->host.user, tick);
    set_phase(d, "replay");
    if (!sealed_rows(d, tick)) {
        if (r.rp.resim_open) {
            d->host.resim_end(d->host.user);
            r.rp.resim_open = false;
        }
        fail_replay(d);
        return 0;
    }
    d->host.publish(d->host.user, tick, r.rows, r.seat_count, 1);
    r.last_result = 2;
    return 2;
}

void replay_tick_done(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    // The digest is taken after the tick ran but is filed under the cursor before it moves. With
    // load=100 and target=103, the fourth call raises the cursor to 104 and ends the replay.
    const uint32_t index = r.rp.cursor - e.load;
    if (index < kSpanMax) {
        r.rp.digests[index] = d->host.digest_master(d->host.user);
        r.rp.mask |= uint64_t{1} << index;
    }
    ++r.n.resimulated;
    ++r.rp.cursor;
    if (r.rp.cursor > e.target) end_replay(d);
}

// Widens the open episode to cover a correction instead of opening another, then sends it back
// through sealing, baseline, replay and verify. Returns 1 when that has begun. The refusals come
// before any episode field changes, so after 0 the episode carries on as it was.
int tip_extend(QnetRbDriver* d, uint32_t tick, int32_t slot, bool local) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (e.stage != VERIFYING && e.stage != TIPHOLD) return 0;
    // Draining refuses only extensions started here; one begun by a peer is still followed so that
    // both sides verify the same span.
    if (local && draining(d)) {
        logf(d, "RB tip-extend refused epoch=%u tick=%u — draining, so no new work opens\n",
             e.epoch, tick);
        return 0;
    }
    // Counts 0 to 3 pass, so an episode can be extended four times and the fifth attempt is
    // refused.
    if (e.tip_extends > 3) {
        logf(d,
             "RB tip-extend refused epoch=%u tick=%u — %u already spent on this episode; let it "
             "commit so a fresh one covers it\n",
             e.epoch, tick, e.tip_extends);
        return 0;
    }
    if (!d->host.snap_has(d->host.user, e.load)) {
        logf(d, "RB tip-extend refused epoch=%u — load snapshot %u has aged out of the ring\n",
             e.epoch, e.load);
        return 0;
    }
    // A tick already inside the span leaves the target alone, but the span is still sealed and
    // replayed again.
    const uint32_t end = tick > e.target ? tick : e.target;
    if (end - e.load > kSpanMax - 1) return 0;
    // Our rows for the whole widened span must exist before the core is extended, because they are
    // about to be sealed and sent to the peers.
    if (!r.observer && r.seat_valid)
        for (uint32_t t = e.load; t <= end; ++t) {
            RbeInputRow row{};
            if (!seat_row(d, r.local_seat, t, &row)) {
                logf(d, "RB tip-extend refused epoch=%u span=%u..%u — no local row at tick=%u\n",
                     e.epoch, e.load, end, t);
                return 0;
            }
        }
    if (!rbe_core_extend(d->core, end)) return 0;
    ++e.tip_extends;
    logf(d, "RB tip-extend epoch=%u %u→%u tick=%u slot=%d (#%u, %s)\n", e.epoch, e.target, end,
         tick, slot, e.tip_extends, local ? "local" : "from peer");
    if (local) {
        send_sync(d, e.epoch, tick, e.load, end, slot, BEGIN,
                  uint8_t(kFlagTipExtend | (e.eligible ? kFlagEligible : 0)));
        // The extension's BEGIN is re-sent until every peer answers it: a
        // lost one would otherwise leave the peers verifying different spans.
        e.extend_resend = true;
        e.extend_tick = tick;
        e.answered = 0;
        e.last_begin_ms = now(d);
    }
    e.target = end;
    // Votes and digests gathered for the old span say nothing about the new one. Clearing
    // base_ready as well makes baseline_verdict wait until the load tick has been loaded again.
    e.commits = e.posts = e.baselines = e.baseline_pending = 0;
    e.local_post = 0;
    e.base_ready = false;
    rbe_core_set_stage(d->core, RBE_CORE_SEALING);
    send_own_seal_rows(d);
    if (e.stage == TIPHOLD) {
        logf(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s\n", e.epoch,
             r.sim > e.tiphold_start ? r.sim - e.tiphold_start : 0, rbe_core_tip_runway(d->core),
             local ? "tip-extend (local)" : "tip-extend (from peer)");
    }
    e.stage = SEALING;
    e.stage_start = now(d);
    return 1;
}

// Returns true only if rows were sent. The limit counts from seal_sent_ms and is shared by
// stage_work and on_seal_rows.
bool resend_own_seal_rows(QnetRbDriver* d) {
    Episode& e = d->r.ep;
    if (d->r.observer || now(d) - e.seal_sent_ms < resend_interval(d)) return false;
    send_own_seal_rows(d);
    ++d->r.n.seals_resent;
    return true;
}

void on_seal_rows(QnetRbDriver* d, int32_t sender, const EarlySeal& chunk) {
    Episode& e = d->r.ep;
    rbe_core_apply_seal_rows(d->core, chunk.epoch, chunk.load, chunk.target, chunk.seat,
                             chunk.first, chunk.rows, chunk.count);
    e.answered |= bit(uint32_t(sender));
    // Rows of this very span arriving after this peer's seal completed are
    // a resend: the sender is still sealing and lacks rows, so it may have
    // lost ours. Nothing else would send them again before it times out.
    if (e.stage != SEALING && chunk.target == e.target) resend_own_seal_rows(d);
}

void on_baseline(QnetRbDriver* d, int32_t sender, uint32_t load, const uint32_t digests[4]) {
    Episode& e = d->r.ep;
    if (load != e.load) return;
    if (!participates(d, sender)) {
        logf(d, "RB BASELINE from seat %d ignored — that seat takes no part in this match\n",
             sender);
        return;
    }
    std::memcpy(e.peer_base[sender], digests, sizeof e.peer_base[sender]);
    e.baselines |= bit(uint32_t(sender));
    // baselines records who has reported; baseline_pending records whose report is still unjudged.
    // A report may come before our own baseline is ready, and then stays pending until
    // enter_baseline asks for the verdict.
    e.baseline_pending |= bit(uint32_t(sender));
    e.answered |= bit(uint32_t(sender));
    baseline_verdict(d);
}

void on_post(QnetRbDriver* d, int32_t sender, uint32_t tick, uint32_t digest) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (!participates(d, sender)) {
        logf(d, "RB POST from seat %d ignored — that seat takes no part in this match\n", sender);
        return;
    }
    e.post_tick[sender] = tick;
    e.post_digest[sender] = digest;
    e.answered |= bit(uint32_t(sender));
    // A post counts only for the episode's target: one for an older target
    // (before a tip-extend) loses its bit.
    if (tick == e.target)
        e.posts |= bit(uint32_t(sender));
    else
        e.posts &= ~bit(uint32_t(sender));
    if (e.stage == VERIFYING && e.verify_timing) {
        const uint32_t sample = now(d) - e.verify_start_ms;
        // Moving average with a quarter weight for the new sample: rtt 80 and sample 120 give (120
        // + 240) / 4 = 90. The first sample is taken as it is, and one above 1000 ms is dropped.
        if (sample <= 1000) r.rtt = r.rtt == 0 ? sample : (sample + 3 * r.rtt) / 4;
        e.verify_timing = false;
    }
}

void on_commit(QnetRbDriver* d, int32_t sender) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (!participates(d, sender)) return;
    e.commits |= bit(uint32_t(sender));
    // Once every peer has committed, nobody needs this episode held open, so it ends before its
    // runway is spent.
    if ((e.commits & r.peers) == r.peers) {
        e.end_reason = "every peer committed";
        reset_episode(d);
    }
}

// Called both when our baseline is ready and when a peer's arrives, so whichever comes later
// triggers the comparison. Clearing the pending bit judges each report once.
void baseline_verdict(QnetRbDriver* d) {
    Run& r = d->r;
    Episode& e = r.ep;
    if (!e.base_ready || !(e.baseline_pending & r.peers)) return;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!(e.baseline_pending & r.peers & bit(seat))) continue;
        e.baseline_pending &= ~bit(seat);
        // Word 0 alone decides whether there is a fork. Words 1 to 3 only name the first part that
        // differs, and "other" remains when all three agree.
        bool fork = e.peer_base[seat][0] != e.local_base[0];
        ++r.fork_checks;
        // With force_fork=5, the 5th, 10th and 15th checks report a fork even though the digests
        // match.
        if (!fork && r.set.force_fork > 0 && r.fork_checks % uint32_t(r.set.force_fork) == 0) {
            logf(d, "rbe: forced fork verdict at load=%u (digests actually agree)\n", e.load);
            fork = true;
        }
        if (!fork) continue;
        const uint32_t* peer = e.peer_base[seat];
        const char* partition = "other";
        for (int part = 0; part < 3; ++part)
            if (peer[part + 1] != e.local_base[part + 1]) {
                const char* label = d->cfg.part_label[part];
                static const char* const fallback[] = {"part0", "part1", "part2"};
                partition = label ? label : fallback[part];
                break;
            }
        r.fork_flag = true;
        r.fork_tick = e.load;
        r.fork_partition = partition;
        r.fork_local = e.local_base[0];
        r.fork_peer = peer[0];
        ++r.n.forks;
        // The states already differ at this load tick, so a replay from it cannot bring them
        // together; the next load must be earlier. The cap only moves down until a commit lifts
        // it: a fork at 100 lowers 120 to 100, and a later one at 110 leaves it.
        if (r.fork_cap == 0 || r.fork_cap > e.load) {
            r.fork_cap = e.load;
            logf(d, "RB fork cap — next load must be < %u\n", r.fork_cap);
        }
        logf(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x\n", e.load, partition,
             e.local_base[0], peer[0]);
        extend_lockstep(d, "baseline fork");
        abort_episode(d, 1, "baseline digest fork");
        return;
    }
}

}  // namespace qnet_rb
