// Admission of the next tick: the remote tip's rhythm, the admission gate,
// timesync (a debt of milliseconds paid back at most 6 ms per wire tick),
// the lead debt of a peer that keeps running ahead, the auto delay and the
// cushion check after a correction.
#include <algorithm>
#include <cmath>

#include "netplay/rollback/pacing_state.h"

namespace rbe_pacing {
namespace {

constexpr uint32_t kEmaWindowMs = 250;
constexpr uint32_t kShaveMs = 6;

// Zero is refused because an average of 0 means nothing measured yet; long gaps are pauses rather
// than rhythm.
bool interval_ok(uint32_t interval) { return interval >= 1 && interval <= kEmaWindowMs; }

// Called before the gate, so the rhythm is followed while ticks are held as well. A tip that jumps
// several frames gives one interval, and last_tip_ms also feeds the gap 1 health test.
void tip_rhythm(uint32_t t, const RbePacingStats& stats) {
    State& st = g_state;
    if (stats.remote_tip == st.last_tip) return;
    if (st.tip_changed_once) {
        const uint32_t interval = t - st.last_tip_ms;
        if (interval_ok(interval))
            st.tip_ema = st.tip_ema == 0 ? interval : (interval + 3 * st.tip_ema) / 4;
    }
    st.tip_changed_once = true;
    st.last_tip = stats.remote_tip;
    st.last_tip_ms = t;
}

// Returns true when the tick is held for the release time.
bool timesync(uint32_t t, uint32_t wire) {
    State& st = g_state;
    // Debt is dropped rather than kept, so the match does not resume with old holds to pay off.
    if (suppress()) {
        st.debt = 0;
        st.release_set = false;
        st.shave_printed = false;
        return false;
    }
    // Runs once per wire frame; the polls that follow while it is held go straight to the release
    // test, so one tick pays one share. A debt of 14 ms is paid as 6, 6 and 2 over three ticks.
    if (!st.last_wire.is(wire)) {
        if (st.last_wire.seen && wire == st.last_wire.frame + 1) {
            const uint32_t interval = t - st.last_wire_ms;
            if (interval_ok(interval))
                st.tick_ema = st.tick_ema == 0 ? interval : (interval + 7 * st.tick_ema) / 8;
        }
        st.last_wire.set(wire);
        st.last_wire_ms = t;
        if (st.debt > 0) {
            const uint32_t before = st.debt;
            const uint32_t shave = std::min(st.debt, kShaveMs);
            st.debt -= shave;
            st.release_ms = t + shave;
            st.release_set = true;
            if (!st.shave_printed || st.debt == 0)
                log_line("rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n",
                         before, st.tick_ema);
            st.shave_printed = true;
        }
    }
    // The signed difference keeps the comparison right when the millisecond clock wraps.
    if (st.release_set && int32_t(st.release_ms - t) > 0) return true;
    st.release_set = false;
    return false;
}

void lead_debt(uint32_t sim, int32_t lead) {
    State& st = g_state;
    if (episode_active() || tip_hold() ||
        (g_host.hold_active && g_host.hold_active(g_host.user, sim)) || lead >= 0) {
        st.negative_streak = 0;
        return;
    }
    const uint32_t n = ++st.negative_streak;
    // Eight ticks behind in a row are needed before debt is added, then it grows at the 8th, 12th,
    // 16th and so on, which lets short dips pass.
    if (n < 8 || (n - 8) % 4 != 0) return;
    // Half a tick, at least 4 ms, or 12 for ticks over 25 ms: a 17 ms tick adds 8 and may build up
    // to 51.
    const uint32_t step =
        st.tick_ema == 0 ? 8 : std::max<uint32_t>(4, st.tick_ema > 25 ? 12 : st.tick_ema / 2);
    const uint32_t cap = st.tick_ema == 0 ? 50 : 3 * st.tick_ema;
    // A debt already above the cap is kept, not cut, so next is not below st.debt and the unsigned
    // difference cannot wrap.
    const uint32_t next = std::min(st.debt + step, std::max(cap, st.debt));
    st.debt_added += next - st.debt;
    st.debt = next;
}

double transit_ticks() { return g_state.transit_valid ? g_state.transit / 16.0 : -1.0; }

// Decides when prediction may resume after a correction: clearing st.cushion ends the
// cushion_rebuild wait in rbe_invent_decision.
void cushion_check(uint32_t t, int32_t lead) {
    State& st = g_state;
    if (!st.cushion || episode_active()) return;
    const int32_t d = delay();
    const int32_t a = std::max(d, 0);
    const int32_t p = (g_host.prediction && *g_host.prediction >= 1) ? *g_host.prediction : 4;
    const int32_t limit = p > 1 ? d + p : d + 2;
    // A slow link may not reach a lead of D, so a lower goal is taken from the transit estimate:
    // D=4 with one tick of transit gives min(3, max(1, 2)) = 2. Without an estimate it is D - 1.
    int32_t achievable = d - 1;
    if (st.transit_valid)
        achievable = std::min(d - 1, std::max(1, d - int32_t(std::lround(st.transit / 16.0)) - 1));
    if (lead < a) {
        if (lead < achievable) return;
        // Measured from the start of the rebuild, so a partial cushion is accepted from 400 ms on,
        // while a full one is accepted at once.
        const uint32_t held = t - st.cushion_start;
        if (held <= 399) return;
        st.cushion = false;
        st.catchup = false;
        log_line(
            "rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f "
            "held=%ums\n",
            lead, achievable, d, transit_ticks(), held);
    } else if (lead <= limit) {
        st.cushion = false;
        st.catchup = false;
        log_line("rbe: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, d);
    } else if (st.catchup && int32_t(st.catchup_deadline - t) > 0) {
        if (st.cushion_line.pass(t, 1000))
            log_line(
                "rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup "
                "expires)\n",
                lead, limit);
    } else {
        st.catchup = false;
        if (st.cushion_line.pass(t, 1000))
            log_line(
                "rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n",
                lead, limit);
    }
}

}  // namespace
}  // namespace rbe_pacing

using namespace rbe_pacing;

// Polled until it returns 0. Held calls leave before the lead statistics, the lead debt and the
// auto delay, so a long hold does not weigh on them with repeated samples of one tick.
int rbe_pace(uint32_t sim_tick, uint32_t wire_frame, const RbePacingStats* stats_in) {
    const RbePacingStats stats = stats_in ? *stats_in : RbePacingStats{};
    State& st = g_state;
    const uint32_t t = now();
    st.last_sim = sim_tick;
    if (!st.scorecard_started) rbe_scorecard_reset(t);

    tip_rhythm(t, stats);

    const char* gate_reason = nullptr;
    // The gate comes before timesync, so a tick it holds does not start paying debt.
    if (g_host.admission_gate &&
        g_host.admission_gate(g_host.user, sim_tick, wire_frame, &gate_reason)) {
        set_stall(gate_reason && *gate_reason ? gate_reason : "pre_admit_hold");
        rbe_cross_os_diag(t, sim_tick, &stats);
        return 1;
    }

    if (!episode_active() && timesync_on() && timesync(t, wire_frame)) {
        set_stall("timesync_pace");
        rbe_cross_os_diag(t, sim_tick, &stats);
        return 1;
    }

    const int32_t lead = stats.remote_lead;
    if (st.lead_count == 0 || lead < st.lead_min) st.lead_min = lead;
    if (st.lead_count == 0 || lead > st.lead_max) st.lead_max = lead;
    st.lead_total += lead;
    ++st.lead_count;

    if (timesync_on() && !suppress()) lead_debt(sim_tick, lead);

    runway_and_phase_lines(sim_tick, wire_frame, stats);
    rbe_cross_os_diag(t, sim_tick, &stats);
    if (auto_delay_on() && session_exists() && rbe_real_delay()) auto_delay(sim_tick, stats);
    scorecard(sim_tick, wire_frame, stats);
    // Runs on admitted ticks alone, so a cushion is not declared rebuilt while the gate or
    // timesync holds.
    cushion_check(t, lead);
    return 0;
}
