// The input delay's automatic provisioning. Every 5 s the host seat (seat 0)
// looks at the window of arrivals: with more than 2% of wire frames missed
// and late arrivals it proposes D plus the ticks of lateness (at most 2,
// at least enough to cover a negative lead, at most 4); with no misses and a
// lead of 3 or more it proposes a smaller D. Increases apply at once the
// first time, later after two windows in a row; decreases wait 30 s after
// any change or freeze. The adaptive bump adds one tick when the prediction
// cap freezes three times within 5 s.
#include <algorithm>

#include "netplay/rollback/pacing_state.h"

namespace rbe_pacing {
namespace {

constexpr uint32_t kWindowMs = 5000;
constexpr uint32_t kMinSamples = 120;
constexpr uint32_t kQuietMs = 30000;

struct Window {
    uint32_t n;
    int64_t total;
    int32_t min;
    uint32_t misses, late, late_max;
    uint64_t late_total;
};

// Hands the counts over and clears them in one step, so no sample lands in two windows; the
// transit estimate and the pending proposal carry across windows.
Window take_window() {
    State& st = g_state;
    const Window w = {st.arrival_n,    st.arrival_total,    st.arrival_min,       st.arrival_misses,
                      st.arrival_late, st.arrival_late_max, st.arrival_late_total};
    st.arrival_n = 0;
    st.arrival_total = 0;
    st.arrival_min = 0;
    st.arrival_misses = 0;
    st.arrival_late = 0;
    st.arrival_late_max = 0;
    st.arrival_late_total = 0;
    return w;
}

// When the session refuses r no state changes: the proposal and its repeat count stay, so a later
// window with the same proposal can try again.
bool apply(int32_t d, int32_t r, const Window& w, uint32_t miss_rate, int32_t k) {
    State& st = g_state;
    const RbePacingSession* session = g_host.session;
    if (!session->set_input_delay || !session->set_input_delay(session->user, r)) return false;
    st.proposal_repeat = 0;
    st.delay_change_ms = now();
    st.delay_changed_ever = true;
    const uint32_t late_avg = w.late ? uint32_t(w.late_total / w.late) : 0;
    log_line(
        "rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u "
        "lead_avg=%.2f lead_min=%d transit_est=%.2f ticks)\n",
        d, r, w.misses, w.n, miss_rate, late_avg, w.late_max, w.late, k / 16.0, w.min,
        st.transit / 16.0);
    return true;
}

void evaluate(const Window& w) {
    State& st = g_state;
    if (suppress()) return;
    if (w.n < kMinSamples) {
        st.proposal_repeat = 0;
        return;
    }
    const int32_t d = delay();
    // Mean lead in sixteenths of a tick, to keep fractions in integers: a total of 300 over 150
    // samples gives 32, or 2 ticks. With D=4 the transit estimate is then 64 - 32 - 16 = 16, one
    // tick.
    const int32_t k = int32_t(w.total * 16 / int64_t(w.n));
    int32_t m = std::clamp(d * 16 - k - 16, 0, 192);
    if (st.transit_valid) m = (m + 7 * st.transit) / 8;
    st.transit = m;
    st.transit_valid = true;

    // Seats other than 0 stop here, yet their own cushion check still uses the transit estimate
    // stored above.
    if (local_seat() != 0) return;
    const uint32_t miss_rate = uint32_t(uint64_t(w.misses) * 1000 / w.n);
    int32_t proposal = d;
    if (miss_rate > 20 && w.late > 0) {
        const uint32_t tick = st.tick_ema ? st.tick_ema : 17;
        const uint64_t late_avg = w.late_total / w.late;
        // Lateness rounded up to ticks and cut to 2: 20 ms at 17 ms a tick gives 36 / 17 = 2. A
        // lowest lead of -2 then lifts e to 3.
        int32_t e = int32_t(std::min<uint64_t>((late_avg + tick - 1) / tick, 2));
        e = std::max(e, std::max(1, 1 - w.min));
        e = std::min(e, 4);
        proposal = d + e;
    } else if (miss_rate == 0 && w.min >= 3) {
        proposal = d - w.min + 2;
    }
    const int32_t floor = g_host.option ? 6 : 3;
    // The clamp can raise D without a single miss: D=2 with a floor of 3 gives r=3.
    int32_t r = std::clamp(proposal, floor, 16);
    const uint32_t t = now();

    if (r == d) {
        st.proposal_repeat = 0;
        st.proposal = d;
        return;
    }
    if (r < d) {
        // Of two lower proposals in a row the higher one stands: with D=6, 4 followed by 3 counts
        // as 4 again, while 3 followed by 4 starts over at 4.
        if (st.proposal >= 0 && st.proposal < d) r = std::max(r, st.proposal);
        if (r == st.proposal) {
            ++st.proposal_repeat;
        } else {
            st.proposal = r;
            st.proposal_repeat = 1;
        }
        const uint32_t needed = st.delay_changed_ever ? 2 : 1;
        const bool quiet_change = !st.delay_changed_ever || t - st.delay_change_ms >= kQuietMs;
        const bool quiet_freeze = !st.pcap_ever || t - st.pcap_last_ms >= kQuietMs;
        // The repeat count keeps growing while the quiet times run, so a steady proposal applies
        // at the first window after they end.
        if (st.proposal_repeat >= needed && quiet_change && quiet_freeze)
            apply(d, r, w, miss_rate, k);
        return;
    }
    if (!st.delay_changed_ever) {
        st.proposal = r;
        apply(d, r, w, miss_rate, k);
        return;
    }
    if (r == st.proposal) {
        ++st.proposal_repeat;
    } else {
        st.proposal = r;
        st.proposal_repeat = 1;
    }
    if (st.proposal_repeat >= 2) apply(d, r, w, miss_rate, k);
}

}  // namespace

void auto_delay(uint32_t sim_tick, const RbePacingStats& stats) {
    State& st = g_state;
    const uint32_t t = now();
    if (!st.eval_started) {
        st.eval_started = true;
        st.eval_ms = t;
    }
    // Takes one lead per simulated tick, however often the tick is polled, and leaves out leads
    // beyond 31 ticks either way, which would swamp the mean.
    if (!st.arrival_sim.is(sim_tick) && !episode_active() && !tip_hold() &&
        stats.remote_lead >= -31 && stats.remote_lead <= 31) {
        st.arrival_sim.set(sim_tick);
        if (st.arrival_n == 0 || stats.remote_lead < st.arrival_min)
            st.arrival_min = stats.remote_lead;
        st.arrival_total += stats.remote_lead;
        ++st.arrival_n;
    }
    if (t - st.eval_ms < kWindowMs) return;
    st.eval_ms = t;
    evaluate(take_window());
}

void adaptive_bump() {
    State& st = g_state;
    if (!adapt_delay_on() || !session_exists() || local_seat() != 0 || suppress()) return;
    const uint32_t t = now();
    // The window runs from its first freeze, which counts as 1; later freezes do not extend it.
    if (!st.bump_window_open || t - st.bump_window_start > kWindowMs) {
        st.bump_window_open = true;
        st.bump_window_start = t;
        st.bump_count = 1;
        return;
    }
    if (++st.bump_count != 3) return;
    const int32_t d = delay();
    if ((st.bumped_ever && t - st.bump_ms < 10000) || d > 15) return;
    const RbePacingSession* session = g_host.session;
    if (!session->set_input_delay || !session->set_input_delay(session->user, d + 1)) return;
    st.bump_window_start = t;
    st.bump_count = 0;
    // delay_change_ms is left alone, but the freeze that led here has just set pcap_last_ms, which
    // holds decreases back for 30 s as well.
    st.bumped_ever = true;
    st.bump_ms = t;
    log_line("rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", d, d + 1,
             prediction());
}

}  // namespace rbe_pacing
