// Whether to wait for a remote seat's row or invent (predict) it now. In
// order: a hold (lockstep, session hold) always waits; nothing is invented
// before the peer passes the delay prefix, beyond the prediction cap, or
// while the cushion is rebuilt; a gap of one frame waits a short grace
// (adaptive: half the round-trip time plus 4 ms, at most 20 ms, for a
// healthy advancing tip); deeper gaps wait a little for a stale tip, then a
// runway grace, then invent. The grace budget grows with the round-trip time
// and the delay, and switches itself off for 5 s when rows keep coming late.
#include <algorithm>

#include "netplay/rollback/pacing_state.h"

namespace rbe_pacing {
namespace {

// The caller polls while it waits, so the frame last counted is remembered and further polls for
// it add nothing.
void count_once(SeenFrame& counted, uint32_t wire, uint32_t& counter) {
    if (counted.is(wire)) return;
    counted.set(wire);
    ++counter;
}

// A frame below the remote tip is a hole, since newer input is already here; a frame at or past
// the tip is simply not due yet and gets no report.
void wait_or_hole(uint32_t slot, uint32_t sim, uint32_t wire, const RbePacingStats& stats,
                  const char* reason) {
    if (wire < stats.remote_tip) rbe_wire_hole(slot, sim, wire, &stats, reason);
}

int wait(const char* reason, const char** out_reason) {
    if (out_reason) *out_reason = reason;
    return 1;
}

// Settles the frame as predicted: counts it by depth, clears the stall text and returns 0. A hole
// has depth 0 and is counted with gap 1.
int invent(uint32_t sim, uint32_t wire, const RbePacingStats& stats, const char* reason,
           const char** out_reason) {
    State& st = g_state;
    const uint32_t depth = stats.remote_tip < wire ? wire - stats.remote_tip : 0;
    if (depth <= 1)
        ++st.invent_gap1;
    else if (depth == 2)
        ++st.invent_gap2;
    else
        ++st.invent_gap3;
    const uint32_t t = now();
    const bool burst = st.invent_line_seen && t - st.invent_line_ms < 50;
    st.invent_line_seen = true;
    st.invent_line_ms = t;
    // Inventions less than 50 ms apart form a burst, of which the opening line and then one in 16
    // are printed, so a long run of predictions does not flood the log.
    st.invent_burst = burst ? st.invent_burst + 1 : 0;
    if (!burst || st.invent_burst % 16 == 0)
        log_line(
            "rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d "
            "reason=%s%s\n",
            sim, wire, stats.remote_tip, delay(), depth, stats.remote_lead, reason,
            burst ? " (burst)" : "");
    // Takes back the miss that rbe_invent_decision counted for this frame, so an invented frame
    // does not push the auto delay upwards. The test for zero matters because a window may have
    // been taken in between, and the unsigned counter would wrap.
    if (st.miss_pending) {
        st.miss_pending = false;
        if (st.arrival_misses > 0) --st.arrival_misses;
    }
    st.stall[0] = 0;
    if (out_reason) *out_reason = reason;
    return 0;
}

const char* hold_reason() {
    // A host hook that gives reasons has the last word: the two checks below are not consulted,
    // even when its text is null or empty.
    if (g_host.hold_reason) {
        const char* text = g_host.hold_reason(g_host.user);
        return text && *text ? text : "lockstep_no_invent";
    }
    if (suppress()) return "media";
    if (g_host.hold_active_alt && g_host.hold_active_alt(g_host.user)) return "desync_hold";
    return "lockstep_no_invent";
}

}  // namespace
}  // namespace rbe_pacing

using namespace rbe_pacing;

// Polled until the row arrives or 0 is returned, so the counters and timers below are keyed by
// wire frame. The order of the checks is the priority of the reasons. Null stats read as tip 0,
// which ends in a wait: for the hold if one is active, otherwise for the boot tip.
int rbe_invent_decision(uint32_t slot, uint32_t sim_tick, uint32_t wire_frame,
                        const RbePacingStats* stats_in, int32_t p, const char** out_reason) {
    const RbePacingStats stats = stats_in ? *stats_in : RbePacingStats{};
    State& st = g_state;
    const uint32_t t = now();
    const uint32_t tip = stats.remote_tip;
    const int32_t lead = stats.remote_lead;
    const int32_t d = delay();

    // Done before the first return, so a frame that ends up held or frozen still counts as a miss,
    // and once however many polls follow.
    if (!st.miss_wire.is(wire_frame)) {
        st.miss_wire.set(wire_frame);
        ++st.needed_misses;
        ++st.sc_miss_need;
        ++st.arrival_misses;
        st.miss_pending = true;
        st.miss_start = t;
    }

    if (g_host.hold_active && g_host.hold_active(g_host.user, sim_tick)) {
        const char* reason = hold_reason();
        if (wire_frame < tip)
            rbe_wire_hole(slot, sim_tick, wire_frame, &stats, reason);
        else
            set_stall(reason);
        return wait(reason, out_reason);
    }

    // With D=4 a tip of 4 still waits and 5 passes; for smaller delays the bound stays at 2.
    if (int64_t(tip) <= std::max(d, 2)) {
        if (!st.boot_tip_printed) {
            st.boot_tip_printed = true;
            log_line(
                "rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past "
                "delay-prefix — rematch dig asymmetry)\n",
                sim_tick, wire_frame, tip, d);
        }
        return wait("boot_tip_wait", out_reason);
    }

    // With P=7 and the tip at 100, frame 107 may still be invented and 108 freezes. The 64-bit sum
    // keeps a tip near the top of the range from wrapping.
    if (int64_t(wire_frame) > int64_t(tip) + p) {
        ++st.pcap_stalls;
        // Refreshed on each frozen poll, so the quiet time before a delay decrease runs from the
        // end of the freeze, not its start.
        st.pcap_last_ms = t;
        st.pcap_ever = true;
        // The latch makes one freeze count once; without it each poll would feed adaptive_bump and
        // three polls would pass for three freezes.
        if (!st.frozen) {
            ++st.pcap_enters;
            st.frozen = true;
            log_line("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire_frame, tip,
                     p, wire_frame - tip, d);
            adaptive_bump();
        }
        rbe_admit_stats(t);
        return wait("pcap_freeze", out_reason);
    }

    if (st.cushion && !episode_active()) {
        const int32_t pc = p > 0 ? (p == 1 ? 2 : p) : 4;
        if (st.catchup && int32_t(st.catchup_deadline - t) <= 0) st.catchup = false;
        // During catch-up a lead far past the cushion may go on to the invent rules: with D=3 and
        // P=4, a lead of 8 does and 7 still waits.
        if (st.catchup && int64_t(lead) > int64_t(d) + pc) {
            set_stall("absurd_catchup");
        } else {
            wait_or_hole(slot, sim_tick, wire_frame, stats, "cushion_rebuild");
            return wait("cushion_rebuild", out_reason);
        }
    }

    const bool gap1_on = gap1_invent_on();
    // The clock starts when the frame is first asked for past the checks above, so time spent in a
    // hold or freeze does not use up the waits below.
    if (!st.need_wire.is(wire_frame)) {
        st.need_wire.set(wire_frame);
        st.need_since = t;
    }
    const uint32_t needed_ms = t - st.need_since;
    const uint32_t gap = tip < wire_frame ? wire_frame - tip : 0;
    const uint32_t raw = rtt_raw();

    if (!gap1_on && lead > 0) {
        // Four round trips, kept between 150 and 400 ms: 30 ms gives 150, 60 gives 240 and 120
        // gives 400.
        const uint32_t stale =
            std::max<uint32_t>(150, std::min(4 * std::max(raw, rtt_floor()), 400u));
        if (needed_ms >= stale) {
            ++st.invent_tip_stale;
            return invent(sim_tick, wire_frame, stats, "TIP_STALE", out_reason);
        }
        count_once(st.counted_cushion, wire_frame, st.cushion_wait);
        // Tested before count_once marks the frame, so the statistics call is made once per frame
        // too.
        if (gap == 1 && !st.counted_gap1.is(wire_frame)) {
            count_once(st.counted_gap1, wire_frame, st.gap1_grace);
            rbe_admit_stats(t);
        }
        wait_or_hole(slot, sim_tick, wire_frame, stats, "tip_stale_wait");
        return wait("tip_stale_wait", out_reason);
    }

    if (gap == 1 && gap1_on) {
        int32_t flat_cap = 0;
        const bool flat = gap1_grace_flat(&flat_cap);
        bool case_a = false;
        uint32_t cap = 0;
        if (!flat) {
            const uint32_t ema = st.tip_ema ? st.tip_ema : 17;
            // The tip counts as healthy while less than one and a half of its usual intervals have
            // passed since it moved: at 16 ms, 23 ms passes (46 < 48) and 24 does not. The result
            // picks the reason and counters; the grace cap is the same either way.
            case_a = st.tip_ema > 0 && lead >= 1 && 2 * uint64_t(t - st.last_tip_ms) < 3 * ema;
            ++(case_a ? st.gap1_case_a : st.gap1_case_b);
            if (suppress()) {
                if (!case_a) ++st.invent_gap1_legacy;
                return invent(sim_tick, wire_frame, stats, case_a ? "GAP1_PHASE" : "GAP1_LEGACY",
                              out_reason);
            }
            // Half the round trip plus 4 ms: 20 ms gives 14 and 33 gives 20, so the formula meets
            // the fixed 20 without a jump.
            cap = raw < 34 ? raw / 2 + 4 : 20;
        } else {
            if (flat_cap == 0) {
                ++st.invent_gap1_legacy;
                return invent(sim_tick, wire_frame, stats, "GAP1_LEGACY", out_reason);
            }
            cap = uint32_t(flat_cap);
            if (st.shrink && int32_t(st.shrink_until - t) <= 0) st.shrink = false;
            // The shrunken cap needs a measured round trip of at least 4 ms; below that the flat
            // cap stays in force.
            if (st.shrink && raw >= 4) cap = std::min(cap, 6u);
        }
        // Feedback is 0, so graces that run out at gap 1 do not add to the streak that switches
        // grace off.
        if (rbe_invent_grace(slot, wire_frame, cap, 0)) {
            if (!st.counted_gap1.is(wire_frame)) {
                count_once(st.counted_gap1, wire_frame, st.gap1_grace);
                rbe_admit_stats(t);
            }
            return wait("gap1_grace", out_reason);
        }
        if (raw > 3) {
            if (++st.gap1_expiry_streak == 10) {
                st.gap1_expiry_streak = 0;
                st.shrink = true;
                st.shrink_until = t + 1000;
                log_line(
                    "rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent "
                    "repeatedly; trusted RTT only)\n",
                    6u, 1000u);
            }
        } else {
            st.gap1_expiry_streak = 0;
        }
        if (!case_a) ++st.invent_gap1_legacy;
        return invent(sim_tick, wire_frame, stats, case_a ? "GAP1_PHASE" : "GAP1_LEGACY",
                      out_reason);
    }

    // Gaps of two or more wait for a round trip, at least 40 ms, from the first request. Holes
    // skip this and go straight to the runway grace.
    if (tip < wire_frame && gap != 1 && needed_ms < std::max(raw, 40u))
        return wait("depth_stale_wait", out_reason);
    if (rbe_invent_grace(slot, wire_frame, 12, 1)) {
        wait_or_hole(slot, sim_tick, wire_frame, stats, "runway_grace");
        return wait("runway_grace", out_reason);
    }
    ++st.invent_runway_empty;
    return invent(sim_tick, wire_frame, stats, "RUNWAY_EMPTY", out_reason);
}

// Returns 1 while the seat's grace for this frame lasts. The first call for a frame starts its
// clock and waits whatever the budget, so the time is judged from the second poll on.
int rbe_invent_grace(uint32_t slot, uint32_t wire_frame, uint32_t cap_ms, int feedback) {
    State& st = g_state;
    const int32_t floor_ms = invent_grace_floor();
    if (floor_ms == 0 || slot > 7) return 0;
    const uint32_t t = now();
    if (st.grace_off) {
        if (int32_t(st.grace_off_until - t) > 0) return 0;
        st.grace_off = false;
    }
    GraceSlot& g = st.grace[slot];
    if (!g.waiting || g.wire != wire_frame) {
        if (g.waiting) {
            // The previous frame's grace did not run out, which breaks the run of late rows.
            if (!g.expired) st.late_streak = 0;
            const uint32_t interval = t - g.began_ms;
            // Just neighbouring frames measure a tick; a skipped frame or a pause over 250 ms
            // would stretch the average.
            if (wire_frame == g.wire + 1 && interval >= 1 && interval <= 250)
                st.grace_tick_ema =
                    st.grace_tick_ema ? (3 * st.grace_tick_ema + interval) / 4 : interval;
        }
        g = GraceSlot{wire_frame, t, true, false, false};
        return 1;
    }
    const uint32_t raw = rtt_raw();
    const uint32_t rtt = std::max(raw, rtt_floor());
    const uint32_t tick = st.grace_tick_ema ? st.grace_tick_ema : 17;
    const uint32_t d = uint32_t(std::max(delay(), 0));
    const uint64_t delay_ms = uint64_t(d) * tick;
    // The ceiling is half the time the delay covers, between 20 and 80 ms: D=4 at 17 ms is 68 ms
    // and gives 34. With a cap of 12, as in the runway grace, the budget cannot exceed 12.
    const uint32_t gcap = delay_ms < 40 ? 20 : delay_ms < 162 ? uint32_t(delay_ms / 2) : 80;
    const uint32_t budget = std::min({std::max(rtt * 3 / 2, uint32_t(floor_ms)), cap_ms, gcap});
    if (!g.budget_printed) {
        g.budget_printed = true;
        log_line(
            "rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u "
            "cap=%u) slot=%d wire=%u\n",
            budget, floor_ms, rtt, raw, tick, uint32_t(delay_ms), cap_ms, int(slot), wire_frame);
    }
    if (t - g.began_ms < budget) return 1;
    // Latched per frame, so repeated polls after the budget is spent add one late frame to the
    // streak, not several.
    if (!g.expired) {
        g.expired = true;
        if (feedback && ++st.late_streak == 15) {
            st.late_streak = 0;
            st.grace_off = true;
            st.grace_off_until = t + 5000;
            log_line("rbe: invent grace OFF 5s (remote input consistently later than %u ms)\n",
                     budget);
        }
    }
    return 0;
}
