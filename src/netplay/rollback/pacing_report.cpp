// The pacing's diagnostic lines, each rate-limited: runway and phase (1 s),
// admit statistics (5 s), the wire hole (1 s per frame and tip), the
// optional cross-platform diagnostic (1 s) and the scorecard (30 s).
#include <algorithm>

#include "netplay/rollback/pacing_state.h"

namespace rbe_pacing {

// Turns the pacing's counters in g_state and the session's stats into log lines, each behind its
// own time gate. The lines differ in what they cover: the admit line prints running totals, while
// the scorecard and the cross-platform line print differences against baselines they move forward
// after printing. The scorecard also samples on the way, once per new sim tick, and
// rbe_scorecard_reset opens its next window. The phase line clears the lead figures it has
// printed. rbe_wire_hole does more than log: it leaves a stall reason in the shared state.
void runway_and_phase_lines(uint32_t sim, uint32_t wire, const RbePacingStats& stats) {
    State& st = g_state;
    const uint32_t t = now();
    const uint32_t raw = rtt_raw();
    // The printed rtt is never below the floor derived from D: with D=3 the floor is 51/4 = 12, so
    // a raw 5 prints rtt=12 rtt_raw=5.
    const uint32_t rtt = std::max(raw, rtt_floor());
    if (st.runway_line.pass(t, 1000)) {
        // Both are unsigned, so the comparison keeps a tip at or past the wire frame from
        // wrapping. Tip 95 and wire 98 give 3; tip 99 gives 0.
        const uint32_t depth = stats.remote_tip < wire ? wire - stats.remote_tip : 0;
        log_line(
            "rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d "
            "runway_rem=%d cushion=%d rtt=%u rtt_raw=%u\n",
            sim, wire, stats.remote_tip, delay(), prediction(), depth, stats.remote_lead,
            stats.remote_lead, st.cushion ? 1 : 0, rtt, raw);
    }
    if (st.phase_line.pass(t, 1000)) {
        // The total is signed 64-bit, so negative leads average properly: -3 over 2 samples prints
        // -1. With no samples it prints 0 instead of dividing by zero.
        const int32_t avg = st.lead_count ? int32_t(st.lead_total / st.lead_count) : 0;
        const uint32_t age_avg =
            st.corrections ? uint32_t(st.correction_age_total / st.corrections) : 0;
        log_line(
            "rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d "
            "debt_ms=%u debt_added=%u mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u "
            "note_late=%u suppressed_rb=%u suppressed_off=%u D=%d\n",
            local_seat(), sim, stats.remote_lead, avg, st.lead_min, st.lead_max, st.debt,
            st.debt_added, st.corrections, age_avg, st.correction_age_max, st.corrections_added,
            st.suppressed_episode, st.suppressed_off, delay());
        // The lead figures cover one interval of this line, so they restart only when it has
        // printed. The correction and debt counters are left running.
        st.lead_min = st.lead_max = 0;
        st.lead_total = 0;
        st.lead_count = 0;
    }
}

void scorecard(uint32_t sim, uint32_t wire, const RbePacingStats& stats) {
    State& st = g_state;
    const uint32_t t = now();
    // Calls that repeat the same sim tick add no further sample, so a tick that is asked for many
    // times weighs no more than one that passes at once.
    if (!st.sc_sim.is(sim)) {
        st.sc_sim.set(sim);
        const int32_t lead = stats.remote_lead;
        // The reset leaves min and max at 0, so the first sample must overwrite both. Without the
        // count test a first lead of 5 would keep a minimum of 0.
        if (st.sc_lead_n == 0 || lead < st.sc_lead_min) st.sc_lead_min = lead;
        if (st.sc_lead_n == 0 || lead > st.sc_lead_max) st.sc_lead_max = lead;
        st.sc_lead_total += lead;
        ++st.sc_lead_n;
        const RbePacingSession* session = g_host.session;
        // session_exists() also covers a null session, so it has to come before the pointer is
        // used.
        if (session_exists() && session->input_age) {
            for (uint32_t seat = 0; seat < 8; ++seat) {
                const int64_t age = session->input_age(session->user, seat, wire);
                // A negative age means there is nothing to sample for this seat. It must be
                // dropped before the cast below would make it a huge unsigned value.
                if (age < 0) continue;
                const uint32_t a = uint32_t(std::min<int64_t>(age, UINT32_MAX));
                if (st.sc_slack_n == 0 || a < st.sc_slack_min) st.sc_slack_min = a;
                if (st.sc_slack_n == 0 || a > st.sc_slack_max) st.sc_slack_max = a;
                st.sc_slack_total += a;
                ++st.sc_slack_n;
            }
        }
    }
    // The unsigned difference stays right when the clock wraps: a base of 4294967000 and a time of
    // 30000 are 30296 ms apart.
    if (t - st.sc_base_ms < 30000) return;
    const uint32_t episodes = g_host.episode_count ? g_host.episode_count(g_host.user) : 0;
    const uint64_t ticks = g_host.ticks_simulated ? g_host.ticks_simulated(g_host.user) : 0;
    const uint32_t ep = episodes - st.sc_episodes;
    // Simulated ticks per episode within this window: 12 ticks over 4 episodes print 3.0, and a
    // window without episodes prints 0.0.
    const double depth_avg = ep ? double(ticks - st.sc_ticks) / ep : 0.0;
    // transit is held in sixteenths of a tick, so 40 prints as 2.50; -1.00 marks that there is no
    // valid estimate.
    log_line(
        "rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead "
        "avg=%.2f min=%d max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d "
        "cushion=%d\n",
        (t - st.sc_base_ms) / 1000.0, ep, depth_avg, st.invent_gap1 - st.sc_gap1,
        st.invent_tip_stale - st.sc_tip_stale, st.sc_miss_need,
        st.sc_lead_n ? double(st.sc_lead_total) / st.sc_lead_n : 0.0, st.sc_lead_min,
        st.sc_lead_max, st.sc_slack_n ? double(st.sc_slack_total) / st.sc_slack_n : 0.0,
        st.sc_slack_min, st.sc_slack_max, st.sc_slack_n,
        st.transit_valid ? st.transit / 16.0 : -1.0, delay(), st.cushion ? 1 : 0);
    rbe_scorecard_reset(t);
}

}  // namespace rbe_pacing

using namespace rbe_pacing;

// Counters that other lines print as totals are not cleared here; their present values become
// baselines to subtract. Sums that belong to the scorecard go back to zero. sc_sim is left alone,
// so a tick already sampled is not counted again in the new window.
void rbe_scorecard_reset(uint32_t now_ms) {
    State& st = g_state;
    st.scorecard_started = true;
    st.sc_base_ms = now_ms;
    st.sc_episodes = g_host.episode_count ? g_host.episode_count(g_host.user) : 0;
    st.sc_ticks = g_host.ticks_simulated ? g_host.ticks_simulated(g_host.user) : 0;
    st.sc_gap1 = st.invent_gap1;
    st.sc_tip_stale = st.invent_tip_stale;
    st.sc_miss_need = 0;
    st.sc_lead_total = 0;
    st.sc_lead_min = st.sc_lead_max = 0;
    st.sc_lead_n = 0;
    st.sc_slack_total = 0;
    st.sc_slack_min = st.sc_slack_max = 0;
    st.sc_slack_n = 0;
}

// Prints totals, not differences; subtract two lines to get the change between them. The caller
// passes the time, and rbe_step_done calls this after a step that invented input.
void rbe_admit_stats(uint32_t now_ms) {
    State& st = g_state;
    if (!st.admit_line.pass(now_ms, 5000)) return;
    log_line(
        "rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u "
        "gap1_case_b=%u tip_ema=%u invent_runway_empty=%u invent_tip_stale=%u "
        "invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u pcap_enters=%u freeze=%d D=%d P=%d "
        "cushion=%d mispredict=%u note_late=%u suppressed_rb=%u suppressed_off=%u debt_ms=%u "
        "debt_added=%u\n",
        st.invent_gap1, st.invent_gap2, st.invent_gap3, st.gap1_grace, st.gap1_case_a,
        st.gap1_case_b, st.tip_ema, st.invent_runway_empty, st.invent_tip_stale,
        st.invent_gap1_legacy, st.cushion_wait, st.pcap_stalls, st.pcap_enters, st.frozen ? 1 : 0,
        delay(), prediction(), st.cushion ? 1 : 0, st.corrections, st.corrections_added,
        st.suppressed_episode, st.suppressed_off, st.debt, st.debt_added);
}

void rbe_wire_hole(uint32_t slot, uint32_t sim_tick, uint32_t wire_frame,
                   const RbePacingStats* stats, const char* stall_text) {
    // A hole needs a tip beyond the wanted frame. At or past the tip nothing newer has been seen,
    // so the frame is merely not there yet.
    if (!stats || wire_frame >= stats->remote_tip) return;
    State& st = g_state;
    const uint32_t tip = stats->remote_tip;
    // The search looks at most one input ring (128 frames) above the need.
    int64_t first_present = -1;
    const RbePacingSession* session = g_host.session;
    if (session_exists() && session->seat_has_frame) {
        // The sum is made in 64 bits so that a frame near the top of the range cannot wrap and end
        // the search early.
        const uint32_t last = std::min<uint64_t>(tip, uint64_t(wire_frame) + 128);
        for (uint32_t f = wire_frame + 1; f <= last; ++f) {
            if (session->seat_has_frame(session->user, slot, f)) {
                first_present = f;
                break;
            }
        }
    }
    // The last missing frame. With need 100 and first present 104 it is 103, a span of 4. When the
    // search finds nothing, the tip stands in and first_present prints -1.
    const uint32_t hole_end = first_present >= 0 ? uint32_t(first_present) - 1 : tip;
    // At least 3 frames, otherwise P + 1. With P=8 and tip 200 the window is 9 and starts at 192,
    // so need 190 prints need_in_red_win=0 and need 192 prints 1.
    const int32_t window = std::max(3, prediction() + 1);
    const uint32_t red_lo = tip - uint32_t(window) + 1;
    const uint32_t t = now();
    // RateGate::pass looks at time alone, so its fields are used by hand here: a new need or a
    // moved tip prints at once, and only the same pair is held back for a second.
    const bool repeat = st.wire_hole_need.is(wire_frame) && st.wire_hole_tip == tip &&
                        st.wire_hole_line.seen && t - st.wire_hole_line.last_ms < 1000;
    if (!repeat) {
        st.wire_hole_line.seen = true;
        st.wire_hole_line.last_ms = t;
        st.wire_hole_need.set(wire_frame);
        st.wire_hole_tip = tip;
        log_line(
            "rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u "
            "first_present=%d lead=%d red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window "
            "retransmit may no longer cover need)\n",
            int(slot), sim_tick, wire_frame, tip, hole_end, hole_end - wire_frame + 1,
            int(first_present), stats->remote_lead, red_lo, wire_frame >= red_lo ? 1 : 0,
            stall_text && *stall_text ? stall_text : "-");
    }
    // Set even when the line was held back. It comes after the logging, so a stall_text taken from
    // rbe_stall_reason() still prints the earlier reason.
    set_stall("wire_hole");
}

void rbe_cross_os_diag(uint32_t now_ms, uint32_t sim_tick, const RbePacingStats* stats) {
    if (!stats || !cross_os_diag_on()) return;
    State& st = g_state;
    // The gate comes after the switch and null tests, so a call that cannot print does not use up
    // the interval.
    if (!st.diag_line.pass(now_ms, 1000)) return;
    const int64_t tip_age = st.tip_changed_once ? int64_t(now_ms - st.last_tip_ms) : -1;
    log_line(
        "rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d "
        "tip_ema=%u tip_age=%u debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u "
        "grace=%u tip_stale=%u runway=%u cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
        "linux", local_seat(), sim_tick, stats->remote_tip, stats->remote_lead, delay(),
        prediction(), st.tip_ema, uint32_t(tip_age), st.debt, st.debt_added - st.diag_debt_added,
        st.invent_gap1 - st.diag_gap1, st.invent_gap2 - st.diag_gap2, st.invent_gap3 - st.diag_gap3,
        st.gap1_grace - st.diag_grace, st.invent_tip_stale - st.diag_tip_stale,
        st.invent_runway_empty - st.diag_runway, st.cushion_wait - st.diag_cushion_wait,
        st.stall[0] ? st.stall : "-", st.frozen ? 1 : 0, st.cushion ? 1 : 0);
    // The baselines move only when a line is printed, so nothing counted between lines is lost: 7
    // at the last line and 12 now print as 5, however many calls were held back.
    st.diag_debt_added = st.debt_added;
    st.diag_gap1 = st.invent_gap1;
    st.diag_gap2 = st.invent_gap2;
    st.diag_gap3 = st.invent_gap3;
    st.diag_grace = st.gap1_grace;
    st.diag_tip_stale = st.invent_tip_stale;
    st.diag_runway = st.invent_runway_empty;
    st.diag_cushion_wait = st.cushion_wait;
}
