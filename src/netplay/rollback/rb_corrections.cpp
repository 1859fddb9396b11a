// What opens episodes: the late-input scan (a predicted row contradicted by
// the owner's confirmed input), owed corrections with their retries and
// losses, and the digest chains with their requests and stall checks.
#include "netplay/net/ostrel_net_rb.h"
#include "netplay/rollback/rb_driver_state.h"

namespace qnet_rb {

namespace {

// Ends each of the LOST messages, where a correction is dropped without having been replayed.
constexpr const char* kDiffer =
    "This peer ran that tick on input its owner never sent; unless the guest ignored that input, "
    "the peers now differ.\n";

bool earliest_owed(const QnetRbDriver* d, uint32_t* tick, int32_t* seat) {
    const uint32_t sim = d->r.sim;
    // The window is the last 128 ticks before sim, one for each slot of the owed ring. At sim 200
    // it runs from 72 to 199. The oldest tick wins, and seat is written only when one is found.
    const uint32_t from = sim > 128 ? sim - 128 : 0;
    for (uint32_t t = from; t < sim; ++t)
        if (owed_at(d, t, seat)) {
            *tick = t;
            return true;
        }
    return false;
}

// Handles one late row that needs a correction; true ends the scan.
void correction(QnetRbDriver* d, uint32_t tick, uint32_t seat, const RbeInputRow& predicted,
                const RbeInputRow& actual) {
    Run& r = d->r;
    Episode& e = r.ep;
    rbe_note_correction(r.sim > tick ? r.sim - tick : 0);
    // Marking comes before every early return below. late_scan has already confirmed the row and
    // will not find it again, so this mark is what lets retry_owed pick the correction up later.
    mark_owed(d, tick, int32_t(seat));
    // Validation knob: the correction stays owed until the retry takes it.
    if (r.set.delay_correction > 0) return;
    // The tick already lies within the running episode's span, so no second episode is opened. The
    // mark remains in case that episode does not apply it.
    if (e.stage != IDLE && tick >= e.load && tick <= e.target) return;
    // While the tip is held, the open episode may be stretched to take in this tick. Only if that
    // is refused does the row count as unapplied.
    if (e.stage == TIPHOLD && tip_extend(d, tick, int32_t(seat), true)) return;
    if (e.stage != IDLE) {
        // Counts are kept per stage, and a stage value of 5 or more falls back to entry 0 to stay
        // inside the table.
        const uint32_t n = ++r.n.late_unapplied[e.stage < 5 ? e.stage : 0];
        logf(d,
             "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x "
             "wire=%04x (n=%u)\n",
             stage_name(e.stage), tick, int(seat), r.sim, e.load, e.target, predicted.buttons,
             actual.buttons, n);
        return;
    }
    if (r.sim < r.correction_cooldown) {
        logf(d, "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it\n",
             tick, int(seat), r.correction_cooldown);
        return;
    }
    if (e.deferred.on) {
        logf(d,
             "RB correction deferred tick=%u slot=%d — following epoch=%u first, re-opened after "
             "it\n",
             tick, int(seat), e.deferred.epoch);
        return;
    }
    // The result can be ignored because the tick is already marked owed; a refused episode is
    // tried again through retry_owed.
    begin_episode(d, tick, int32_t(seat), true, 0, 0, 0, 0);
}

}  // namespace

void mark_owed(QnetRbDriver* d, uint32_t tick, int32_t seat) {
    // Ticks 128 apart share a slot: 172 and 300 both land in slot 44. The newer mark replaces the
    // older, and a slot holds one seat, so a second seat marked for the same tick replaces the
    // first.
    d->r.owed[tick & 127] = Owed{tick, seat};
}

bool owed_at(const QnetRbDriver* d, uint32_t tick, int32_t* seat) {
    const Owed& o = d->r.owed[tick & 127];
    // A negative seat marks an empty slot. The stored tick must match too, since the slot may
    // belong to a tick 128 earlier or later.
    if (o.seat < 0 || o.tick != tick) return false;
    if (seat) *seat = o.seat;
    return true;
}

uint32_t owed_count(const QnetRbDriver* d) {
    uint32_t n = 0;
    const uint32_t sim = d->r.sim;
    for (uint32_t t = sim > 128 ? sim - 128 : 0; t < sim; ++t) n += owed_at(d, t, nullptr) ? 1 : 0;
    return n;
}

void record_local_digest(QnetRbDriver* d, uint32_t tick, uint32_t digest) {
    rbe_chains_put_local(&d->chains, tick, digest);
}

void late_scan(QnetRbDriver* d) {
    Run& r = d->r;
    // Before the first tick has completed there are no played rows to check.
    if (r.sim == 0) return;
    OstrelNetSession* s = session(d);
    // The scan starts past the confirmed-through tick, or earlier at a row
    // still predicted: a follower set back to an episode's target re-runs
    // ticks that a commit or a peer's RB_RESOLVED may already have counted
    // as confirmed, and a guess it makes there must still meet its owner's
    // input, else that tick stays wrong with nothing to repair it.
    const uint32_t reach = r.sim > 128 ? r.sim - 128 : 0;
    uint32_t from = confirmed(d) + 1;
    // If the confirmed tick has fallen behind the window, the scan starts at the window's edge and
    // the loop below has nothing to look through.
    if (from < reach) from = reach;
    for (uint32_t t = reach; t < from; ++t) {
        bool guessed = false;
        for (uint32_t seat = 0; seat < r.seat_count && !guessed; ++seat) {
            RbeInputRow row{};
            guessed = (r.peers & bit(seat)) && rbe_history_get(&d->history, seat, t, &row) &&
                      row.predicted;
        }
        if (guessed) {
            // Ticks are tried in rising order, so the first guess found is the oldest, and the
            // scan starts there for every seat.
            from = t;
            break;
        }
    }
    for (uint32_t seat = 0; seat < r.seat_count; ++seat) {
        if (!(r.peers & bit(seat))) continue;
        for (uint32_t t = from; t < r.sim; ++t) {
            RbeInputRow predicted{};
            if (!rbe_history_get(&d->history, seat, t, &predicted) || !predicted.predicted)
                continue;
            OstrelNetInputSample sample{};
            if (!ostrel_net_seat_confirmed_sample(s, int(seat), rbe_wire_of_tick(t), &sample))
                continue;
            RbeInputRow actual{};
            decode(d, seat, t, &sample, &actual);
            // live_tick normalized the guess before storing it, so the owner's row gets the same
            // treatment; otherwise equal inputs could compare as different.
            normalize(d, seat, &actual);
            if (actual.buttons == predicted.buttons && actual.stick_x == predicted.stick_x &&
                actual.stick_y == predicted.stick_y) {
                // The guess was right: the row only changes from predicted to confirmed, and no
                // tick has to be replayed.
                rbe_history_confirm(&d->history, seat, &actual);
                ++r.n.rows_confirmed_late;
                continue;
            }
            RbeCompactRow p{}, a{};
            rbe_row_compact(&predicted, &p);
            rbe_row_compact(&actual, &a);
            const int verdict = rbe_core_classify(d->core, &p, &a, 1);
            rbe_history_confirm(&d->history, seat, &actual);
            ++r.n.rows_confirmed_late;
            // A verdict of 2 or more means the differing input needs no correction. The row is
            // confirmed all the same, and the scan goes on.
            if (verdict >= 2) continue;
            correction(d, t, seat, predicted, actual);
            // One correction ends the scan, because it may have opened an episode. Predicted rows
            // not yet reached keep their flag and are met by a later scan.
            return;
        }
    }
}

bool retry_owed(QnetRbDriver* d) {
    Run& r = d->r;
    uint32_t tick = 0;
    int32_t seat = -1;
    // Only the oldest owed tick is considered, so later ones wait behind it. True tells
    // qnet_rb_advance that this pass is spent, whether an episode opened, was refused, or the
    // correction was dropped.
    if (!earliest_owed(d, &tick, &seat)) return false;
    // With delay_correction at 8, a correction owed for tick 100 is not retried before sim 108.
    if (r.sim < tick + r.set.delay_correction) return false;
    uint32_t load = 0;
    if (!find_load(d, tick, &load)) {
        uint32_t oldest = 0;
        // The oldest snapshot tick is only for the message; 0 stands in when the host has none to
        // report.
        if (!d->host.snap_oldest(d->host.user, &oldest)) oldest = 0;
        logf(d,
             "RB correction LOST tick=%u slot=%d — no snapshot reaches it any more (ring "
             "oldest=%u). %s",
             tick, seat, oldest, kDiffer);
        // A negative seat empties the slot. Without this the same unreachable tick would be found
        // first on every pass and block the later ones.
        r.owed[tick & 127].seat = -1;
        return true;
    }
    // The span includes both ends, so load 100 and tick 103 make 4 rows; hence the comparison with
    // kSpanMax - 1. The load < tick test keeps the unsigned subtraction from wrapping.
    if (load < tick && tick - load > kSpanMax - 1) {
        logf(d,
             "RB correction LOST tick=%u slot=%d — replaying it now would re-run %u..%u, more "
             "than the %u-row seal mask carries. %s",
             tick, seat, load, tick, kSpanMax, kDiffer);
        r.owed[tick & 127].seat = -1;
        return true;
    }
    logf(d,
         "RB correction retried tick=%u slot=%d — the episode that should have applied it did not "
         "commit\n",
         tick, seat);
    // A refused episode sets a pause of 30 ticks before the next retry. The mark is not cleared
    // here, so the correction stays owed either way.
    if (!begin_episode(d, tick, seat, true, 0, 0, 0, 0)) r.retry_cooldown = r.sim + 30;
    return true;
}

void age_owed(QnetRbDriver* d) {
    Run& r = d->r;
    if (r.sim <= 129) return;
    // At sim 200 this is tick 71, just below the window that starts at 72. Its slot is also that
    // of tick 199, so owed_at must confirm that the mark is still the old one before it is
    // cleared.
    const uint32_t tick = r.sim - 129;
    int32_t seat = -1;
    if (!owed_at(d, tick, &seat)) return;
    r.owed[tick & 127].seat = -1;
    logf(d,
         "RB correction LOST tick=%u slot=%d — it aged out of the input history before any "
         "episode could replay it. %s",
         tick, seat, kDiffer);
}

void digest_requests(QnetRbDriver* d) {
    Run& r = d->r;
    const uint32_t t = now(d);
    // Requests go out at most every 50 ms. The separate flag lets the first one through, as
    // last_request_ms holds no real send time until then.
    if (r.request_sent_once && t - r.last_request_ms < 50) return;
    bool any = false;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!(r.peers & bit(seat))) continue;
        const RbeDigestChain& c = d->chains.chain[seat];
        const uint32_t next = c.valid ? uint32_t(rbe_chain_agreed_through(&c)) + 1 : 0;
        // A request is useful only where the chain is stuck on the peer: the next tick has been
        // played, the local digest is there, and the peer's is missing.
        if (next >= r.sim || !rbe_chain_local(&c, next, nullptr) ||
            rbe_chain_remote(&c, next, nullptr))
            continue;
        send_sync(d, 0, next, 0, 0, int32_t(seat), DIGEST_REQUEST, 0);
        any = true;
    }
    if (any) {
        r.last_request_ms = t;
        r.request_sent_once = true;
    }
}

void on_digest_request(QnetRbDriver* d, int32_t sender, uint32_t tick, uint32_t seat) {
    // Only the owner of the requested seat answers, only to a participant, and only for ticks
    // already completed; the digest of tick sim is not recorded until it finishes.
    if (!d->r.seat_valid || seat != d->r.local_seat || !participates(d, sender) || tick >= d->r.sim)
        return;
    uint32_t digest = 0;
    if (rbe_chain_local(&d->chains.chain[sender], tick, &digest))
        ostrel_net_rb_send_tick_digest(session(d), tick, digest);
}

void chain_check(QnetRbDriver* d) {
    Run& r = d->r;
    // An open episode may still change the digests, so disagreements are judged only when idle.
    if (r.ep.stage != IDLE) return;
    const uint32_t t = now(d);
    const uint32_t twice = 2 * r.rtt + 250;
    // A disagreement must last two round trips plus 250 ms, and at least 300 ms. An rtt of 20
    // gives 290 and so 300; an rtt of 100 gives 450.
    const uint32_t settle = twice > 300 ? twice : 300;
    uint32_t owed_tick = kNoTick;
    int32_t owed_seat = -1;
    const bool owed = earliest_owed(d, &owed_tick, &owed_seat);
    uint32_t peer_count = 0;
    for (uint32_t seat = 0; seat < 8; ++seat) peer_count += (r.peers & bit(seat)) ? 1 : 0;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!(r.peers & bit(seat))) continue;
        ChainTrack& tr = r.track[seat];
        uint32_t tick = 0, local = 0, other = 0;
        if (!rbe_chain_first_disagreement(&d->chains.chain[seat], &tick, &local, &other) ||
            (owed && tick >= owed_tick)) {
            tr.tracking = false;
            continue;
        }
        // A new first disagreement starts its own clock; time spent on another tick does not count
        // towards it.
        if (!tr.tracking || tr.tick != tick) {
            tr.tracking = true;
            tr.tick = tick;
            tr.since_ms = t;
            continue;
        }
        const uint32_t held = t - tr.since_ms;
        if (held < settle) continue;
        // With a single peer the disagreement is only logged, once for each tick, and no episode
        // is opened.
        if (peer_count == 1) {
            if (tr.reported && tr.reported_tick == tick) continue;
            tr.reported = true;
            tr.reported_tick = tick;
            logf(d,
                 "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). "
                 "The confirmed watermark cannot advance past this tick. ADVISORY: not acted on.\n",
                 tick, local, other, held, settle);
            continue;
        }
        if (begin_episode(d, tick, int32_t(seat), true, 0, 0, 0, 0)) {
            logf(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums\n", tick,
                 local, other, int(seat), held);
            // Marking the tick owed keeps the repair on record, so retry_owed can take it up again
            // if this episode does not commit. The loop then stops, because the driver is no
            // longer free to open another.
            mark_owed(d, tick, int32_t(seat));
            tr.tracking = false;
            return;
        }
        // A refused episode restarts the clock, so the next attempt comes after another full
        // settle time and not on every call.
        tr.since_ms = t;
    }
}

}  // namespace qnet_rb
