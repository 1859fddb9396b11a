// One host iteration of the driver (advance), the live tick's row choice,
// tick completion, the getters and the status line.
#include <cstdio>
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/rollback/rb_driver_state.h"

using namespace qnet_rb;

namespace {

// Only the low eight bits of the peers mask are seats. A mask of 0x06 gives 2, which is what turns
// on the slowest-peer pacing and the digest requests.
uint32_t peer_count(const QnetRbDriver* d) {
    uint32_t n = 0;
    for (uint32_t seat = 0; seat < 8; ++seat) n += (d->r.peers & bit(seat)) ? 1 : 0;
    return n;
}

// The statistics the pacing reads: with several peers the remote tip is the
// slowest participating peer's newest frame; for one seat, that seat's own.
RbePacingStats pacing_stats(const QnetRbDriver* d, const OstrelNetStats& st, int32_t seat) {
    // With fewer than two peers the session's own statistics already describe the one remote side,
    // so they are returned unchanged. They also stay in place below when no matching seat has
    // reported a frame yet.
    RbePacingStats out{st.newest_remote_frame, st.remote_lead};
    if (peer_count(d) < 2) return out;
    OstrelNetSession* s = session(d);
    bool any = false;
    uint32_t low = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        // A negative seat means every participating peer; otherwise only the named seat
        // contributes.
        if (!(d->r.peers & bit(k)) || (seat >= 0 && int32_t(k) != seat)) continue;
        uint32_t frame = 0;
        if (!ostrel_net_seat_newest_frame(s, int(k), &frame)) continue;
        if (!any || frame < low) low = frame;
        any = true;
    }
    if (any) {
        out.remote_tip = low;
        // The subtraction wraps in unsigned arithmetic and the cast turns it into a signed lead:
        // with the slowest peer at 95 and the current frame at 100 the result is -5.
        out.remote_lead = int32_t(low - st.current_frame);
    }
    return out;
}

// Forced mispredict: every Nth remote row of a seat is marked for injection.
void count_injection(QnetRbDriver* d, uint32_t seat) {
    Run& r = d->r;
    // The first test also keeps the modulo below from dividing by zero.
    if (r.set.force_mispredict <= 0 || !boot_over(d) || draining(d)) return;
    // A held tick comes through here again on the next advance. Remembering the tick per seat
    // counts its row once, so the Nth row is the Nth tick and not the Nth attempt.
    if (r.inject_counted[seat] && r.inject_counted_sim[seat] == r.sim) return;
    r.inject_counted[seat] = true;
    r.inject_counted_sim[seat] = r.sim;
    // With force_mispredict at 3, the third, sixth and ninth counted rows of a seat are marked.
    if (++r.inject_count[seat] % uint32_t(r.set.force_mispredict) != 0) return;
    r.inject_mask |= bit(seat);
    logf(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)\n", int(seat), r.sim);
}

// 1 published, 0 held (the phase says why).
int live_tick(QnetRbDriver* d, OstrelNetSession* s) {
    Run& r = d->r;
    OstrelNetStats st{};
    ostrel_net_get_stats(s, &st);
    const RbePacingStats all = pacing_stats(d, st, -1);
    rbe_delay_commit();
    // A held tick calls this function again with the same sim, so a successful fill is remembered
    // per tick and not repeated. A failed fill leaves the flag alone and is tried again on the
    // next call.
    if (!r.filled || r.filled_tick != r.sim) {
        if (ostrel_net_fill_local_input(s, r.sim)) {
            r.filled = true;
            r.filled_tick = r.sim;
        }
    }
    // Input samples are looked up by this wire tick, while rows, history, snapshots and the host
    // are keyed by r.sim. Mixing the two would pair a tick with another tick's input.
    const uint32_t wire = rbe_wire_of_tick(r.sim);
    if (rbe_pace(r.sim, wire, &all)) {
        set_phase(d, rbe_stall_reason());
        return 0;
    }
    bool any_predicted = false;
    for (uint32_t seat = 0; seat < r.seat_count; ++seat) {
        RbeInputRow row{};
        OstrelNetInputSample sample{};
        // An observer, or a driver without a valid seat, has no local row, so every seat then
        // takes the remote branch.
        const bool local = r.seat_valid && !r.observer && seat == r.local_seat;
        if (local) {
            if (ostrel_net_seat_sample(s, int(seat), wire, &sample)) {
                decode(d, seat, r.sim, &sample, &row);
                if (d->host.observe_sample)
                    d->host.observe_sample(d->host.user, seat, r.sim, &sample);
            } else {
                // Without a sample for the local seat the host's neutral row is played. It is
                // stored as not predicted, so late_scan passes over it.
                d->host.neutral_row(d->host.user, seat, &row);
                row.tick = r.sim;
                row.predicted = 0;
                row.present = 1;
            }
        } else {
            count_injection(d, seat);
            bool marked = (r.inject_mask & bit(seat)) != 0;
            // Lockstep does not allow invented rows, so the mark is dropped before the lookup and
            // the seat goes back to waiting for its confirmed sample.
            if (marked && lockstep_active(d)) {
                r.inject_mask &= ~bit(seat);
                marked = false;
                logf(
                    d,
                    "rbe: injected mispredict cancelled slot=%d sim=%u — lockstep forbids invent\n",
                    int(seat), r.sim);
            }
            // A marked seat skips this lookup even if its sample has arrived, which is what forces
            // the invent path below.
            if (!marked && ostrel_net_seat_confirmed_sample(s, int(seat), wire, &sample)) {
                decode(d, seat, r.sim, &sample, &row);
                if (d->host.observe_sample)
                    d->host.observe_sample(d->host.user, seat, r.sim, &sample);
                rbe_note_confirmed();
            } else {
                const RbePacingStats own = pacing_stats(d, st, int32_t(seat));
                const char* reason = nullptr;
                // A nonzero answer means stall. No tick is played then, not even for seats already
                // handled in this loop; the next advance builds all rows again for the same sim.
                if (rbe_invent_decision(seat, r.sim, wire, &own, r.prediction, &reason)) {
                    const char* why = reason && reason[0] ? reason : "remote_miss";
                    if (marked) {
                        const size_t n = std::strlen(why);
                        // A stall reason ending in "_grace" keeps the mark, so the injection can
                        // still happen when this tick is tried again; any other reason cancels it.
                        // The length test comes first because why + n - 6 would otherwise point
                        // before the string.
                        if (n < 6 || std::strcmp(why + n - 6, "_grace") != 0) {
                            r.inject_mask &= ~bit(seat);
                            logf(d,
                                 "rbe: injected mispredict cancelled slot=%d sim=%u — scheduler "
                                 "stalled (%s)\n",
                                 int(seat), r.sim, why);
                        }
                    }
                    set_phase(d, why);
                    return 0;
                }
                // The invented row is built from the seat's history, then normalized, because
                // late_scan normalizes the owner's row before comparing the two.
                rbe_history_predict(&d->history, seat, r.sim, &row);
                ++r.n.rows_predicted;
                normalize(d, seat, &row);
                if (marked) {
                    // Flipping buttons after normalizing makes the guess differ from what the
                    // history predicted, so the later comparison has something to find. The mark
                    // is then used up.
                    row.buttons ^= d->cfg.mispredict_mask ? d->cfg.mispredict_mask : 0x0040;
                    r.inject_mask &= ~bit(seat);
                }
                row.predicted = 1;
                row.present = 1;
                any_predicted = true;
            }
        }
        row.tick = r.sim;
        // The stored predicted flag is what late_scan later searches for, so the row must enter
        // the history with its final flags and tick.
        rbe_history_put(&d->history, seat, &row);
        r.rows[seat] = row;
    }
    rbe_step_done(any_predicted ? 1 : 0);
    rbe_clear_stall_reason();
    set_phase(d, nullptr);
    // The snapshot is taken before the rows are published, so it holds the state from before this
    // tick's input.
    if (snap_rule(d, r.sim)) d->host.snap_save(d->host.user, r.sim);
    d->host.publish(d->host.user, r.sim, r.rows, r.seat_count, 0);
    // qnet_rb_tick_done reads this to tell a live tick (1) from a held one (0) or a replayed one
    // (2).
    r.last_result = 1;
    return 1;
}

}  // namespace

int qnet_rb_advance(QnetRbDriver* d) {
    if (!d || !d->r.started || !d->cfg.session) return 0;
    OstrelNetSession* s = session(d);
    if (!s) return 0;
    Run& r = d->r;
    // An open replay owns the iteration: no queues, scans or live input are handled until it
    // leaves this stage.
    if (r.ep.stage == REPLAYING) return replay_publish(d);
    if (!ostrel_net_is_running(s)) {
        if (r.q.state == 1) {
            // Taking the queues can change the quiesce state, hence the second test before
            // progressing it. The false argument reports the link as not alive.
            take_queues(d);
            if (r.q.state == 1) quiesce_progress(d, false);
        }
        return 0;
    }
    const uint32_t peers = peer_count(d);
    take_queues(d);
    if ((r.ep.stage == IDLE || r.ep.stage == TIPHOLD) && peers >= 2) digest_requests(d);
    if (r.ep.stage == IDLE && r.ep.deferred.on) resolve_deferred(d);
    if (d->mod_configured) mod_set_step(d);
    send_identity(d);
    bool retried = false;
    // Retries run only from an idle driver, past both cooldowns, and with neither a drain nor a
    // deferred episode pending. A true result also covers a correction given up as lost; in both
    // cases the late scan waits for the next iteration.
    if (r.ep.stage == IDLE && r.sim >= r.correction_cooldown && r.sim >= r.retry_cooldown &&
        !draining(d) && !r.ep.deferred.on)
        retried = retry_owed(d);
    if (!retried) late_scan(d);
    stage_work(d);
    // The link timeout counts only with fewer than two peers; with more, this flag stays true
    // whatever the link reports.
    const bool alive = peers >= 2 || !ostrel_net_link_timed_out(s, 10000);
    if (r.q.state == 1) quiesce_progress(d, alive);
    chain_check(d);
    // The calls above can move the episode on, so the stage is tested again before a live tick is
    // considered. Sealing and verifying hold the tick, while IDLE and TIPHOLD go on to the checks
    // below and may still play live.
    if (r.ep.stage == REPLAYING) return replay_publish(d);
    if (r.ep.stage == SEALING || r.ep.stage == VERIFYING) {
        set_phase(d, "episode");
        return 0;
    }
    if (r.adm.refused) {
        set_phase(d, "refused");
        return 0;
    }
    if (r.hold.on && r.sim >= r.hold.tick) {
        if (!r.hold.reached_logged) {
            r.hold.reached_logged = true;
            logf(d, "RB hold reached at %u\n", r.sim);
        }
        set_phase(d, "session_hold");
        return 0;
    }
    return live_tick(d, s);
}

void qnet_rb_tick_done(QnetRbDriver* d) {
    if (!d || !d->r.started) return;
    Run& r = d->r;
    const int last = r.last_result;
    // The result is consumed here, so a second call without a new published tick does nothing.
    r.last_result = 0;
    if (last == 2 && r.ep.stage == REPLAYING) {
        replay_tick_done(d);
        return;
    }
    if (last == 0 || r.rp.resim_open) return;
    uint32_t digest = d->host.digest_master(d->host.user);
    if (r.sim == 0 && r.set.force_boot_fork) {
        // The altered digest is both recorded locally and sent, so this side's own chain agrees
        // with what its peers receive.
        digest ^= 0xA5A5A5A5u;
        logf(d, "rbe: forced boot fork — publishing %08x for tick 0\n", digest);
    }
    // The digest belongs to the tick that just ran, so it is recorded and sent before sim moves
    // on. The session's frame is then set to the new sim, the next tick to play.
    record_local_digest(d, r.sim, digest);
    if (OstrelNetSession* s = session(d)) {
        ostrel_net_rb_send_tick_digest(s, r.sim, digest);
        ++r.sim;
        ostrel_net_set_frame(s, r.sim);
    } else {
        ++r.sim;
    }
    // This relies on the advanced sim: it looks at the one tick that has just left the 128-tick
    // window.
    age_owed(d);
    // Zero means no lockstep is set, so it also serves as the released value.
    if (r.lockstep_through != 0 && r.sim >= r.lockstep_through) {
        logf(d, "RB lockstep released at %u — predicting again\n", r.sim);
        r.lockstep_through = 0;
    }
    send_identity(d);
    // Settling comes after this tick's digest is in the chains. The watermark it returns is passed
    // to the core only when there are peers.
    const uint32_t low = rbe_chains_settle(&d->chains);
    chain_check(d);
    if (r.peers) rbe_core_raise_confirmed(d->core, low);
}

uint32_t qnet_rb_sim_tick(const QnetRbDriver* d) { return d ? d->r.sim : 0; }
uint32_t qnet_rb_confirmed_tick(const QnetRbDriver* d) { return d ? confirmed(d) : 0; }
uint32_t qnet_rb_unconfirmed_depth(const QnetRbDriver* d) {
    if (!d) return 0;
    const uint32_t c = confirmed(d);
    // The comparison keeps the unsigned result from wrapping when the confirmed tick is at or past
    // sim. With sim 110 and confirmed 100 the depth is 10.
    return d->r.sim > c ? d->r.sim - c : 0;
}
uint32_t qnet_rb_episode_count(const QnetRbDriver* d) { return d ? d->r.n.episodes : 0; }
uint32_t qnet_rb_fork_count(const QnetRbDriver* d) { return d ? d->r.n.forks : 0; }
uint64_t qnet_rb_ticks_resimulated(const QnetRbDriver* d) { return d ? d->r.n.resimulated : 0; }
uint32_t qnet_rb_rows_predicted(const QnetRbDriver* d) { return d ? d->r.n.rows_predicted : 0; }
uint32_t qnet_rb_rows_confirmed_late(const QnetRbDriver* d) {
    return d ? d->r.n.rows_confirmed_late : 0;
}
uint32_t qnet_rb_rtt_ms(const QnetRbDriver* d) { return d ? d->r.rtt : 0; }
// TIPHOLD also counts as busy, although live ticks can still run in that stage.
int qnet_rb_busy(const QnetRbDriver* d) { return d && d->r.ep.stage != IDLE ? 1 : 0; }
int qnet_rb_resimulating(const QnetRbDriver* d) { return d && d->r.rp.resim_open ? 1 : 0; }
const char* qnet_rb_phase(const QnetRbDriver* d) { return d ? d->r.phase : nullptr; }
const char* qnet_rb_refusal(const QnetRbDriver* d) { return d ? d->r.adm.refusal : nullptr; }

int qnet_rb_last_fork(const QnetRbDriver* d, uint32_t* tick, const char** partition) {
    // The outputs are written only when a fork has been recorded; on 0 the caller's variables keep
    // their old values.
    if (!d || !d->r.fork_flag) return 0;
    if (tick) *tick = d->r.fork_tick;
    if (partition) *partition = d->r.fork_partition ? d->r.fork_partition : "?";
    return 1;
}

int qnet_rb_last_fork_digests(const QnetRbDriver* d, uint32_t* local, uint32_t* peer) {
    if (!d || !d->r.fork_flag) return 0;
    if (local) *local = d->r.fork_local;
    if (peer) *peer = d->r.fork_peer;
    return 1;
}

void qnet_rb_status_line(const QnetRbDriver* d, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return;
    if (!d) {
        std::snprintf(buffer, size, "no driver");
        return;
    }
    const Run& r = d->r;
    const Episode& e = r.ep;
    const uint32_t age = d->host.now_ms ? d->host.now_ms(d->host.user) - e.stage_start : 0;
    int n = std::snprintf(buffer, size,
                          "stage=%s epoch=%u span=%u..%u sim=%u age_ms=%u seal=%d answered=%x "
                          "posts=%x commits=%x expect=%x deferred=%d",
                          stage_name(e.stage), e.epoch, e.load, e.target, r.sim, age,
                          rbe_core_all_sealed(d->core), e.answered, e.posts, e.commits, r.peers,
                          e.deferred.on ? 1 : 0);
    // snprintf returns the length it wanted, not what fitted, so n can reach or pass size. The
    // loop condition then stops before the remaining space would wrap below zero.
    for (uint32_t seat = 0; seat < 8 && n >= 0 && uint32_t(n) < size; ++seat) {
        if (!(r.peers & bit(seat))) continue;
        const RbeDigestChain& c = d->chains.chain[seat];
        const uint32_t through = uint32_t(rbe_chain_agreed_through(&c));
        const uint32_t next = c.valid ? through + 1 : 0;
        // An entry such as " hc2=41:10" says that seat 2's chain agrees through tick 41, and that
        // for tick 42 the local digest is present but the peer's is not.
        const int m = std::snprintf(buffer + n, size - uint32_t(n), " hc%d=%u:%u%u", int(seat),
                                    through, rbe_chain_local(&c, next, nullptr) ? 1u : 0u,
                                    rbe_chain_remote(&c, next, nullptr) ? 1u : 0u);
        if (m < 0) break;
        n += m;
    }
}
