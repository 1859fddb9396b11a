// Match admission (identity, boot digest, mod set, refusal), quiesce and the
// session hold.
#include <cstdio>
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/rollback/rb_driver_state.h"

namespace qnet_rb {

namespace {

// Decides whether a match may start and winds its episodes down at the end. mod_set_step settles
// the host's mod set, boot_check compares the tick 0 digests and the identity messages compare
// build and content; admission_gate turns the outcome into the reason that blocks a tick. A
// refusal from any of them goes through refuse and then holds the gate shut. Draining is separate:
// a request sets the state to 1, peers' markers fill the held and acked masks, and
// quiesce_progress moves on to 2 when done or 3 on timeout. Everything is kept in the driver's
// Run, with seats as bits of a mask.
uint32_t content_sent(const QnetRbDriver* d) {
    return d->r.set.force_mod_mismatch ? d->content_digest ^ 0x5A5A5A5Au : d->content_digest;
}

// Returns 8, one past the last seat, when there is no peer. boot_check leaves on an empty mask
// before it uses the result as an index.
uint32_t first_peer(const QnetRbDriver* d) {
    for (uint32_t seat = 0; seat < 8; ++seat)
        if (d->r.peers & bit(seat)) return seat;
    return 8;
}

// Called again through admission_gate until boot_done is set. A wait is reported through *reason;
// a refusal is not, as the gate reads that from a.refused afterwards.
void boot_check(QnetRbDriver* d, const char** reason) {
    Run& r = d->r;
    Admission& a = r.adm;
    if (r.peers == 0) {
        // No peer takes part: there is no peer digest to wait for.
        a.boot_done = true;
        return;
    }
    const uint32_t first = first_peer(d);
    if (!a.boot_local_known) {
        // Our own tick 0 digest is read from the first peer's chain and kept, so the host's
        // observer is told just once.
        if (!rbe_chain_local(&d->chains.chain[first], 0, &a.boot_local)) {
            *reason = "boot_digest_wait";
            return;
        }
        a.boot_local_known = true;
        if (d->host.observe_boot_digest)
            d->host.observe_boot_digest(d->host.user, 0, &a.boot_local);
    }
    // Digests may arrive over several calls. boot_mask records the seats already read, so each
    // later call asks only for those still absent.
    for (uint32_t seat = 0; seat < 8; ++seat)
        if ((r.peers & bit(seat)) && !(a.boot_mask & bit(seat)) &&
            rbe_chain_remote(&d->chains.chain[seat], 0, &a.boot_peer[seat]))
            a.boot_mask |= bit(seat);
    if ((a.boot_mask & r.peers) != r.peers) {
        const uint32_t t = now(d);
        // The clock starts at the first check that finds a digest absent, not at match start, and
        // the flag keeps the line below to one print.
        if (!a.boot_wait_started) {
            a.boot_wait_started = true;
            a.boot_wait_start = t;
            logf(d, "RB boot digest wait — ours=%08x, peer tick 0 not in yet\n", a.boot_local);
        }
        if (t - a.boot_wait_start < 4001) {
            *reason = "boot_digest_wait";
            return;
        }
        // Past the limit the match goes ahead unverified, since a peer that never sends tick 0
        // would otherwise block it for good.
        logf(d,
             "RB boot digest TIMED OUT after %u ms — starting UNVERIFIED (seats %x never sent tick "
             "0). If this match desyncs, suspect the starting state, not the netcode.\n",
             4000u, r.peers & ~a.boot_mask);
        a.boot_done = true;
        return;
    }
    // Set before the comparison, so the check runs once whatever its outcome. A mismatch keeps
    // blocking through refuse, not through this flag.
    a.boot_done = true;
    bool mismatch = false;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!(r.peers & bit(seat)) || a.boot_peer[seat] == a.boot_local) continue;
        mismatch = true;
        logf(d,
             "RB BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the two sides did not start "
             "from the same state, so this match cannot be played. Rollback corrects inputs, not a "
             "divergent start.\n",
             a.boot_local, a.boot_peer[seat], int(seat));
        // The identity lines only help to explain the mismatch; they do not affect the decision.
        if (a.identity_held & bit(seat)) {
            const uint32_t ours_c = content_sent(d);
            logf(d,
                 "  peer identity (seat %d): build ours=%08x peer=%08x%s, content ours=%08x "
                 "peer=%08x%s\n",
                 int(seat), d->build_digest, a.peer_build[seat],
                 d->build_digest != a.peer_build[seat] ? "  <-- DIFFERENT" : "", ours_c,
                 a.peer_content[seat], ours_c != a.peer_content[seat] ? "  <-- DIFFERENT" : "");
        } else {
            logf(d,
                 "  peer identity (seat %d) not in yet — it travels with the same tick and can "
                 "lose the race by a hair. If no \"peer identity\" line follows, the peer predates "
                 "the message, which is itself a likely cause.\n",
                 int(seat));
        }
    }
    if (!mismatch) {
        // Clearing the lowest set bit leaves something only when there are two or more peers: 0110
        // leaves 0100, while 0100 leaves 0.
        const bool many = (r.peers & (r.peers - 1)) != 0;
        logf(d, "RB boot digest agreed (%08x)%s\n", a.boot_local, many ? " with every peer" : "");
        return;
    }
    if (r.set.allow_boot_fork) {
        logf(d, "  %s=1 — continuing anyway; every episode will fork at its baseline\n",
             r.set.allow_boot_fork_name);
        return;
    }
    refuse(d, "boot_digest_mismatch");
}

// The caller must fill a.mod_reason first, as it is logged here. The question is closed either
// way; the override marks the set as agreed, otherwise the match is refused.
void mod_not_agreed(QnetRbDriver* d) {
    Admission& a = d->r.adm;
    a.mod_decided = true;
    logf(d,
         "MOD SET NOT AGREED — %.1399s. The match cannot start: the host decides which mods run, "
         "and a peer that cannot match them is running a different game.\n",
         a.mod_reason);
    if (d->r.set.allow_mod_mismatch) {
        logf(d, "  %s=1 — starting anyway; expect an immediate desync\n",
             d->r.set.allow_mod_mismatch_name);
        a.mod_agreed = true;
        return;
    }
    refuse(d, "mod_set_not_agreed");
}

void mod_host(QnetRbDriver* d, OstrelNetSession* s) {
    Run& r = d->r;
    Admission& a = r.adm;
    const char* text = r.set.force_modset_given ? r.set.force_modset : d->mod_text;
    // Tried on each call until a send succeeds, then again whenever sim is a multiple of 30. A
    // guest that has already decided answers a repeat with its stored verdict, which makes up for
    // a lost reply.
    if (!a.mod_published || r.sim % 30 == 0)
        if (ostrel_net_rb_send_mod_set(s, text) == 0) a.mod_published = true;
    uint8_t result = 0;
    char reason[96];
    while (ostrel_net_rb_take_mod_reply(s, &result, reason, sizeof reason)) {
        int32_t seat = ostrel_net_rb_last_sender(s);
        // With a single peer the reply is credited to that peer, whatever sender the session
        // reports.
        if ((r.peers & (r.peers - 1)) == 0) seat = int32_t(first_peer(d));
        // Once decided, the loop still empties the queue but ignores what it reads.
        if (!participates(d, seat) || a.mod_decided) continue;
        if (result == 0) {
            if (!(a.mod_confirmed & bit(uint32_t(seat))))
                logf(d, "peer confirmed the mod set (seat %d)\n", seat);
            a.mod_confirmed |= bit(uint32_t(seat));
        } else {
            std::snprintf(a.mod_reason, sizeof a.mod_reason, "peer (seat %d) reports: %s", seat,
                          reason[0] ? reason : "(no reason given)");
            // One refusing peer settles it at once; there is no wait for the other seats.
            mod_not_agreed(d);
            return;
        }
    }
    if (a.mod_decided) return;
    // Every peer must have confirmed. With no peers both sides are 0, so the set counts as agreed
    // on the first call.
    if ((a.mod_confirmed & r.peers) == r.peers) {
        a.mod_decided = a.mod_agreed = true;
        return;
    }
    // The time runs from the first mod_set_step, not from the first successful send.
    if (now(d) - a.mod_start_ms > 4000) {
        std::snprintf(a.mod_reason, sizeof a.mod_reason,
                      "the peer never confirmed it (seats %x of %x answered; an older build "
                      "cannot answer)",
                      a.mod_confirmed, r.peers);
        mod_not_agreed(d);
    }
}

void mod_guest(QnetRbDriver* d, OstrelNetSession* s) {
    Admission& a = d->r.adm;
    char host_set[1024];
    if (ostrel_net_rb_take_mod_set(s, host_set, sizeof host_set)) {
        // A repeated set gets the earlier verdict again and is not applied a second time.
        if (a.mod_decided) {
            const char* again = a.mod_reply[0] ? a.mod_reply : "cannot honour the host's set";
            ostrel_net_rb_send_mod_reply(s, a.mod_agreed ? 0 : 1, a.mod_agreed ? "" : again);
            return;
        }
        // Without an apply callback there is nothing to change here, so the host's set is accepted
        // as it comes.
        if (!d->mod_apply) {
            ostrel_net_rb_send_mod_reply(s, 0, "");
            a.mod_decided = a.mod_agreed = true;
            logf(d, "host mod set accepted:\n%s", host_set);
            return;
        }
        char why[96] = {};
        const int rc = d->mod_apply(host_set, why, sizeof why);
        ostrel_net_rb_send_mod_reply(s, uint8_t(rc == 0 ? 0 : 1), why);
        // Kept for the repeat answers above, because why does not outlive this call.
        if (rc != 0) std::snprintf(a.mod_reply, sizeof a.mod_reply, "%s", why);
        if (rc == 0) {
            a.mod_decided = a.mod_agreed = true;
            logf(d, "host mod set accepted:\n%s", host_set);
            return;
        }
        char note[96] = {};
        // Tried only after applying failed. Success decides which advice the player gets: start
        // the game again, or that this build cannot run the set.
        const bool persisted = d->mod_persist && d->mod_persist(host_set, note, sizeof note) == 0;
        std::snprintf(a.mod_reason, sizeof a.mod_reason, "%s.%s Host wants:\n%s",
                      why[0] ? why : "cannot honour the host's set",
                      persisted ? " Your settings have been changed to match the host — start "
                                  "the game again to join."
                                : " Your settings were NOT changed; this build cannot run the "
                                  "host's set at all.",
                      host_set);
        mod_not_agreed(d);
        return;
    }
    // The guest has its own limit, so a host that never publishes a set ends in a decision too.
    if (!a.mod_decided && now(d) - a.mod_start_ms > 4000) {
        std::snprintf(a.mod_reason, sizeof a.mod_reason,
                      "the host never published one (an older build does not send it)");
        mod_not_agreed(d);
    }
}

}  // namespace

// True from the request onwards, and still true after the drain has completed or timed out.
bool draining(const QnetRbDriver* d) { return d->r.q.state != 0; }

bool boot_over(const QnetRbDriver* d) { return d->r.adm.boot_done; }

// Returns 1 while the tick must wait or the match is refused, with the cause in *reason; 0 sets
// *reason to null.
int admission_gate(QnetRbDriver* d, uint32_t tick, const char** reason) {
    Run& r = d->r;
    Admission& a = r.adm;
    const char* why = nullptr;
    // Only an idle driver is held for the mod set; an episode already open may go on.
    if (d->mod_configured && !a.mod_decided && r.ep.stage == IDLE) why = "modset_wait";
    if (!why && !(d->mod_configured && !a.mod_decided) && tick == 1 && r.ep.stage == IDLE &&
        r.started && !a.boot_done)
        boot_check(d, &why);
    // Tested after boot_check, so a mismatch found in this very call already blocks tick 1.
    if (!why && a.refused) why = "refused";
    if (reason) *reason = why;
    return why ? 1 : 0;
}

void refuse(QnetRbDriver* d, const char* reason) {
    Admission& a = d->r.adm;
    // The first refusal stands: a later one neither replaces the reason nor asks the host to
    // return to the lobby again.
    if (a.refused) return;
    a.refused = true;
    a.refusal = reason;
    set_phase(d, "refused");
    logf(d,
         "RB match refused (%s) at sim=%u — no further tick is admitted; asking the host to return "
         "to the lobby\n",
         reason, d->r.sim);
    d->host.request_return_to_lobby(d->host.user);
}

void send_identity(QnetRbDriver* d) {
    Run& r = d->r;
    Admission& a = r.adm;
    OstrelNetSession* s = session(d);
    if (!s || r.sim > 90 || (d->build_digest == 0 && d->content_digest == 0)) return;
    // Sending stops only when every peer's identity is held, ours has gone out and the latest peer
    // message showed that it had arrived.
    if ((a.identity_held & r.peers) == r.peers && a.identity_sent && !a.peer_lacks) return;
    const uint32_t t = now(d);
    if (a.identity_sent && t - a.identity_sent_ms < 100) return;
    // The mask lists the seats whose identity we hold, our own included. A receiver looks for its
    // own bit there to learn whether its message got through.
    const uint32_t mask = a.identity_held | bit(r.local_seat);
    // The time is stored only on success, so a failed send is tried again on the next call without
    // the 100 ms pause.
    if (ostrel_net_rb_send_sync(s, 0, d->build_digest, content_sent(d), mask, uint8_t(r.local_seat),
                                IDENTITY, 0) == 0) {
        a.identity_sent = true;
        a.identity_sent_ms = t;
    }
}

void on_identity(QnetRbDriver* d, int32_t sender, uint32_t build, uint32_t content, uint32_t mask) {
    Run& r = d->r;
    Admission& a = r.adm;
    if (!participates(d, sender)) return;
    a.peer_lacks = !(mask & bit(r.local_seat));
    const uint32_t b = bit(uint32_t(sender));
    // Resent identities are normal, so an unchanged one stops here; otherwise each repeat would
    // log again. It comes after the peer_lacks update, which must follow every message.
    if ((a.identity_held & b) && a.peer_build[sender] == build && a.peer_content[sender] == content)
        return;
    a.identity_held |= b;
    a.peer_build[sender] = build;
    a.peer_content[sender] = content;
    // With no digest of our own there is nothing to compare; the peer's values stay stored for the
    // boot mismatch lines.
    if (d->build_digest == 0 && d->content_digest == 0) return;
    const uint32_t ours = content_sent(d);
    if (build == d->build_digest && content == ours) {
        logf(d, "peer identity matches (seat %d: build=%08x content=%08x)\n", sender, build,
             content);
        return;
    }
    if (build != d->build_digest)
        logf(d,
             "peer BUILD differs (seat %d) ours=%08x peer=%08x — not refused on its own, because a "
             "build can differ without changing what the guest simulates. The boot digest is the "
             "arbiter.\n",
             sender, d->build_digest, build);
    // Only the content digest can refuse the match here. A different build with equal content has
    // been logged and passes.
    if (content == ours) return;
    logf(
        d,
        "MOD SETS DIFFER ours=%08x peer=%08x (seat %d) — this match cannot be played. Every mod "
        "in the set changes what the guest simulates, so the two sides are running different "
        "games. Compare the \"game: mod set\" line in each log; the host's selection is the one to "
        "match.\n",
        ours, content, sender);
    if (r.set.allow_mod_mismatch) {
        logf(d, "  %s=1 — continuing anyway; expect an immediate desync\n",
             r.set.allow_mod_mismatch_name);
        return;
    }
    refuse(d, "mod_set_mismatch");
}

void mod_set_step(QnetRbDriver* d) {
    Admission& a = d->r.adm;
    OstrelNetSession* s = session(d);
    // The first call starts the 4000 ms limit that both the host and the guest side measure
    // against.
    if (!a.mod_started) {
        a.mod_started = true;
        a.mod_start_ms = now(d);
    }
    // Seat 0 publishes the set, but only once the seat number is valid; until then even that seat
    // takes the guest side.
    if (d->r.local_seat == 0 && d->r.seat_valid)
        mod_host(d, s);
    else
        mod_guest(d, s);
}

void on_quiesce_marker(QnetRbDriver* d, int32_t sender, uint32_t all_held, uint32_t sim) {
    Quiesce& q = d->r.q;
    if (!participates(d, sender)) return;
    if (q.state == 0) {
        // Set before the request, which logs it as the cause. A peer's marker thus starts the
        // drain here without a local request.
        q.reason = "the peer is draining";
        qnet_rb_request_quiesce(d);
        // The request does nothing before the run has started, and the marker is then dropped.
        if (q.state == 0) return;
    }
    const uint32_t b = bit(uint32_t(sender));
    if (!(q.held & b))
        logf(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)\n", sender,
             sim, d->r.sim);
    q.held |= b;
    // A flag of 1 says the sender holds markers from all of its peers, ours among them, so it also
    // acknowledges ours.
    if (all_held == 1) q.acked |= b;
}

void quiesce_progress(QnetRbDriver* d, bool alive) {
    Run& r = d->r;
    Quiesce& q = r.q;
    if (q.state != 1) return;
    const uint32_t t = now(d);
    // Tested before the idle check, so an episode that never resolves cannot keep the drain open
    // for ever.
    if (t - q.request_ms > 10000) {
        q.state = 3;
        logf(d,
             "RB quiesce TIMED OUT after %u ms at sim=%u — stage=%s, peer markers held %x of %x, "
             "acknowledged %x. The episode ledger is NOT guaranteed to balance: a peer vanished, "
             "predates the marker, or an episode never resolved.\n",
             t - q.request_ms, r.sim, stage_name(r.ep.stage), q.held, r.peers, q.acked);
        return;
    }
    // The marker promises that no more episodes open here, so it waits until the current one and
    // any deferred one are gone.
    if (r.ep.stage != IDLE || r.ep.deferred.on) return;
    const bool all_held = (q.held & r.peers) == r.peers;
    if (alive) {
        // Repeated about every 50 ms while waiting, which covers a lost marker and carries the
        // newest all-held flag.
        if (!q.sent || t - q.last_send_ms > 49) {
            send_sync(d, 0, all_held ? 1 : 0, r.sim, 0, int32_t(r.local_seat), QUIESCE, 0);
            q.sent = true;
            q.last_send_ms = t;
        }
        if (!all_held) return;
        if (!q.all_held) {
            q.all_held = true;
            q.all_held_ms = t;
        }
        // Holding every marker is enough for us, but a peer may still lack ours. Acknowledgements
        // get up to 500 ms, after which the drain completes without them.
        if ((q.acked & r.peers) != r.peers && t - q.all_held_ms < 500) return;
        // A last marker with the all-held flag set, because nothing more is sent from here once
        // the state leaves 1. A peer still waiting can finish on it.
        send_sync(d, 0, 1, r.sim, 0, int32_t(r.local_seat), QUIESCE, 0);
    } else if (!all_held) {
        return;
    }
    q.state = 2;
    logf(d,
         "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) — no episode open here and "
         "every peer has promised to open none. Opened here: %u as initiator, %u as follower; "
         "corrections not opened while draining: %u; still owed: %u; peers acknowledged %x of %x; "
         "follows that waited for their load tick: %u, that took it at our tip: %u; POSTs re-sent: "
         "%u, BEGINs re-sent: %u\n",
         r.sim, t - q.request_ms, q.request_sim, q.reason ? q.reason : "host request",
         r.n.as_initiator, r.n.as_follower, q.not_opened, owed_count(d), q.acked, r.peers,
         r.n.follows_waited, r.n.follows_at_tip, r.n.posts_resent, r.n.begins_resent);
}

}  // namespace qnet_rb

using namespace qnet_rb;

void qnet_rb_request_quiesce(QnetRbDriver* d) {
    // Takes effect once per run: a second request, or one after the drain has ended, changes
    // neither the start time nor the recorded sim.
    if (!d || !d->r.started || d->r.q.state != 0) return;
    Quiesce& q = d->r.q;
    q.state = 1;
    q.request_ms = now(d);
    q.request_sim = d->r.sim;
    d->r.inject_mask = 0;
    logf(d,
         "RB quiesce requested at sim=%u (%s) — stage=%s; no new episode or local tip-extend "
         "opens from here, open ones finish, peer BEGINs are still followed\n",
         d->r.sim, q.reason ? q.reason : "host request", stage_name(d->r.ep.stage));
}

// 0 is not requested, 1 draining, 2 quiesced and 3 timed out. A null driver reads as 0.
int qnet_rb_quiesce_state(const QnetRbDriver* d) { return d ? d->r.q.state : 0; }

// Replaces any earlier hold, including its tick.
void qnet_rb_hold_set(QnetRbDriver* d, uint32_t tick) {
    if (!d) return;
    d->r.hold = Hold{true, false, tick};
    logf(d, "RB hold set at %u (sim %u)\n", tick, d->r.sim);
}

void qnet_rb_hold_release(QnetRbDriver* d) {
    if (!d || !d->r.hold.on) return;
    d->r.hold.on = false;
    logf(d, "RB hold released at %u\n", d->r.sim);
}

// Settled means the sim has reached the hold tick, no episode is open and no peer row in the
// recent history is still a prediction that a correction could change.
int qnet_rb_hold_settled(const QnetRbDriver* d) {
    if (!d || !d->r.started || !d->r.hold.on || d->r.sim < d->r.hold.tick || d->r.ep.stage != IDLE)
        return 0;
    const uint32_t sim = d->r.sim;
    for (uint32_t seat = 0; seat < d->r.seat_count; ++seat) {
        if (!(d->r.peers & bit(seat))) continue;
        // Looks back at most 128 ticks, without wrapping near the start: sim 500 checks 372 to
        // 499, and sim 100 checks 0 to 99. A row the history cannot supply does not count as
        // predicted.
        for (uint32_t t = sim > 128 ? sim - 128 : 0; t < sim; ++t) {
            RbeInputRow row{};
            if (rbe_history_get(&d->history, seat, t, &row) && row.predicted) return 0;
        }
    }
    return 1;
}
