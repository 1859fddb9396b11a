// The pacing's state, its context and environment, and the small notes the
// driver hands it (confirmed rows, corrections, commits, step ends).
#include "netplay/rollback/pacing_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rbe_pacing {

// Holds the single State and host description that the pacing works on, and takes the driver's
// notes. rbe_pacing_start clears the state and copies the host; from then on small accessors query
// the host's optional callbacks and pointers, with a fallback for a missing one. Environment
// settings are cached outside State, so a reset neither forgets nor re-reads them. Among the
// notes, corrections build up time debt, commits open the cushion and confirmed rows close a
// pending miss. rbe_step_done ends a step by clearing the stall reason and any freeze, then feeds
// the diagnostic lines.
State g_state;
// The copy is shallow: what its pointers refer to, such as input_delay, must stay valid while the
// pacing is in use.
RbePacingHost g_host;

bool RateGate::pass(uint32_t now_ms, uint32_t every_ms) {
    // A refused call leaves last_ms alone, so frequent calls cannot postpone the next pass. With
    // 1000 ms and a pass at 5000, 5999 is refused and 6000 passes.
    if (seen && now_ms - last_ms < every_ms) return false;
    seen = true;
    last_ms = now_ms;
    return true;
}

namespace {

// A key counts as set when present and not empty; its number is decimal,
// and text that is not a number counts as 0.
bool env_number(const char* key, long* out) {
    const char* text = std::getenv(key);
    // *out is untouched on this path, so callers give their variable a value first.
    if (!text || !*text) return false;
    *out = std::strtol(text, nullptr, 10);
    return true;
}

// read tells "off" apart from "not asked yet".
struct OnceFlag {
    bool read;
    bool on;
};

bool switch_default_on(const char* key, OnceFlag& flag) {
    if (!flag.read) {
        long value = 0;
        // On unless the variable holds the number 0. Unset or empty is on and 2 is on, but a word
        // such as "off" parses as 0 and switches it off.
        flag.on = !env_number(key, &value) || value != 0;
        flag.read = true;
    }
    return flag.on;
}

// Static storage starts these zeroed, which is the "not read" state the first query relies on.
OnceFlag g_timesync, g_auto_delay, g_adapt_delay, g_gap1_invent;

}  // namespace

bool timesync_on() { return switch_default_on("RBE_RB_TIMESYNC", g_timesync); }

bool auto_delay_on() {
    // Must be taken before the query, which sets read; afterwards the first call could not be
    // recognised and the line would not print.
    const bool first = !g_auto_delay.read;
    const bool on = switch_default_on("RBE_RB_AUTO_DELAY", g_auto_delay);
    if (first && on)
        log_line(
            "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; "
            "RBE_RB_AUTO_DELAY=0 off)\n");
    return on;
}

bool adapt_delay_on() { return switch_default_on("RBE_RB_ADAPT_DELAY", g_adapt_delay); }

bool gap1_invent_on() {
    const bool first = !g_gap1_invent.read;
    const bool on = switch_default_on("RBE_RB_GAP1_INVENT", g_gap1_invent);
    if (first)
        log_line("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)\n",
                 on ? "ON" : "OFF", on ? "" : "; RBE_RB_GAP1_INVENT=0");
    return on;
}

bool gap1_grace_flat(int32_t* cap_ms) {
    static bool read = false, flat = false;
    static int32_t cap = 0;
    if (!read) {
        read = true;
        long value = 0;
        // Being set is what selects the flat cap, not the number: a value of 0 gives a flat cap of
        // 0 ms, not the adaptive split.
        flat = env_number("RBE_RB_GAP1_GRACE_MS", &value);
        if (flat) {
            // Clamped to 0..40 ms while still a long, so a huge number cannot be cut by the
            // narrowing: -5 becomes 0 and 100 becomes 40.
            cap = value < 0 ? 0 : value > 40 ? 40 : int32_t(value);
            log_line(
                "rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; §28 adaptive "
                "split disabled)\n",
                cap);
        } else {
            log_line(
                "rbe: gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few "
                "ms; stale tip invents now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n");
        }
    }
    if (cap_ms) *cap_ms = cap;
    return flat;
}

int32_t invent_grace_floor() {
    static bool read = false;
    static int32_t floor_ms = 8;
    if (!read) {
        read = true;
        long value = 0;
        // The default of 8 stays only when the variable is unset or empty. Text that is not a
        // number gives 0, and larger values stop at 200.
        if (env_number("RBE_RB_INVENT_GRACE_MS", &value))
            floor_ms = value < 0 ? 0 : value > 200 ? 200 : int32_t(value);
        log_line(
            "rbe: invent grace floor=%d ms (minimum stall before hold-last invent; "
            "RBE_RB_INVENT_GRACE_MS — actual per-stall budget scales up from measured/synth RTT, "
            "see 'rb invent grace budget' lines; gap=1 uses a short cap, see §23)\n",
            floor_ms);
    }
    return floor_ms;
}

bool cross_os_diag_on() {
    static bool read = false, on = false;
    if (!read) {
        read = true;
        const char* text = std::getenv("RBE_CROSS_OS_PACING_DIAG");
        // Off by default and enabled by exactly "1"; unlike the numeric switches, "2" or "01"
        // leaves it off.
        on = text && std::strcmp(text, "1") == 0;
    }
    return on;
}

// Without a clock the time stands at 0, so a rate gate passes once and then refuses.
uint32_t now() { return g_host.now_ms ? g_host.now_ms(g_host.user) : 0; }

bool session_exists() {
    const RbePacingSession* s = g_host.session;
    // A session without an exists callback counts as existing. Callers rely on the null test here
    // before they use g_host.session.
    return s && (!s->exists || s->exists(s->user));
}

int32_t delay() { return g_host.input_delay ? *g_host.input_delay : 0; }
bool has_delay() { return g_host.input_delay != nullptr; }
int32_t prediction() { return g_host.prediction ? *g_host.prediction : 0; }
uint32_t rtt_raw() { return g_host.rtt_ms ? g_host.rtt_ms(g_host.user) : 0; }

// A quarter of D ticks of 17 ms, kept within 8..24: D=1 gives 8, D=3 gives 51/4 = 12, D=6 gives
// 24. Without a positive D it is 17.
uint32_t rtt_floor() {
    if (!has_delay() || delay() <= 0) return 17;
    const int64_t ms = int64_t(17) * delay();
    if (ms < 32) return 8;
    if (ms > 99) return 24;
    return uint32_t(ms / 4);
}

bool episode_active() { return g_host.episode_active && g_host.episode_active(g_host.user); }
bool tip_hold() { return g_host.tip_hold && g_host.tip_hold(g_host.user); }
bool suppress() { return g_host.suppress && g_host.suppress(g_host.user); }
int32_t local_seat() { return g_host.local_seat ? *g_host.local_seat : -1; }

void log_line(const char* format, ...) {
    // Longer text is cut at 1023 characters, which can cost the line its newline.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stderr);
    std::fflush(stderr);
}

void set_stall(const char* text) {
    if (!text) text = "";
    // The text goes through "%s" so that a percent sign in a reason is not read as a format.
    // Reasons are cut to 79 characters.
    std::snprintf(g_state.stall, sizeof g_state.stall, "%s", text);
}

}  // namespace rbe_pacing

using namespace rbe_pacing;

// Zero is the starting value of all fields, and State must stay plain data for memset to be valid;
// a member with a constructor or a non-zero default would need another way.
void rbe_pacing_reset() { std::memset(&g_state, 0, sizeof g_state); }

void rbe_pacing_start(const RbePacingHost* host) {
    rbe_pacing_reset();
    // A null host leaves an empty description, and the accessors then answer with their fallbacks.
    g_host = host ? *host : RbePacingHost{};
}

// Decided once per process, because rbe_wire_of_tick depends on it and the mapping from ticks to
// wire frames must not change during a run.
int rbe_real_delay() {
    static bool read = false, real = true;
    if (!read) {
        read = true;
        long value = 0;
        real = !(env_number("RBE_RB_ZERO_DELAY", &value) && value != 0);
        if (real)
            log_line(
                "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored "
                "at T+D — D is a real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
        else
            log_line(
                "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the "
                "same admit — no cushion, permanent pred_depth 1)\n");
    }
    return real ? 1 : 0;
}

uint32_t rbe_wire_of_tick(uint32_t sim_tick) {
    if (rbe_real_delay()) return sim_tick;
    const int32_t d = delay();
    // With real delay tick 100 uses wire frame 100; in zero-delay mode with D=3 it uses 103. D is
    // held to 0..255 before it is added.
    return sim_tick + uint32_t(d < 0 ? 0 : d > 255 ? 255 : d);
}

void rbe_delay_commit() {
    const RbePacingSession* session = g_host.session;
    if (!session_exists() || !g_host.input_delay || !session->input_delay) return;
    int32_t s = session->input_delay(session->user);
    // A session delay of 2 is raised to 3 when rollback runs with real delay. This happens before
    // the comparison with the host's value, so a host already at 3 sees no change and no commit is
    // logged again.
    if (s == 2 && g_host.rollback_flag && *g_host.rollback_flag && rbe_real_delay()) {
        s = 3;
        if (!g_state.floor_printed) {
            g_state.floor_printed = true;
            log_line("rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)\n", 2u,
                     3u);
        }
    }
    // Smaller session values are not committed; the host keeps the delay it has.
    if (s < 2) return;
    if (s != *g_host.input_delay) {
        log_line("rbe: delay committed %d → %u (session)\n", *g_host.input_delay, uint32_t(s));
        *g_host.input_delay = s;
    }
}

void rbe_note_confirmed() {
    State& st = g_state;
    // Any confirmed row ends the expiry streak, even when no miss was pending.
    st.gap1_expiry_streak = 0;
    if (!st.miss_pending) return;
    st.miss_pending = false;
    const uint32_t late = now() - st.miss_start;
    // A miss that lasted 2000 ms or more is closed but kept out of the lateness figures, where it
    // would swamp the average and the maximum.
    if (late >= 2000) return;
    ++st.arrival_late;
    st.arrival_late_total += late;
    if (late > st.arrival_late_max) st.arrival_late_max = late;
}

// A correction that lands later than D ticks adds phase debt, so the next
// ticks are released a little later; corrections that keep landing at the
// cap are transit latency, not phase skew, and switch this off for 10 s.
void rbe_note_correction(uint32_t age_ticks) {
    State& st = g_state;
    ++st.corrections;
    st.correction_age_total += age_ticks;
    if (age_ticks > st.correction_age_max) st.correction_age_max = age_ticks;
    if (!timesync_on()) return;
    // The correction stays in the totals above, but it adds no debt while an episode, a tip hold
    // or a suppression is active.
    if (episode_active() || tip_hold() || suppress()) {
        ++st.suppressed_episode;
        return;
    }
    const uint32_t t = now();
    if (st.timesync_off) {
        // The signed difference works across a clock wrap: until 5 with the clock at 4294967290
        // still leaves 11 ms.
        if (int32_t(st.timesync_off_until - t) > 0) {
            ++st.suppressed_off;
            return;
        }
        st.timesync_off = false;
    }
    // One and a quarter ticks per correction, up to three ticks of debt: an average of 16 ms gives
    // 20 and a cap of 48. Without an average the values are 20 and 50.
    uint32_t add = st.tick_ema ? 5 * st.tick_ema / 4 : 20;
    const uint32_t cap = st.tick_ema ? 3 * st.tick_ema : 50;
    const int32_t d = delay() < 1 ? 2 : delay();
    // Each tick of age beyond D adds another quarter: add 20, age 7 and D=3 give 20 + 20*4/4 = 40.
    if (int64_t(age_ticks) > d) add += uint32_t(uint64_t(add) * (age_ticks - uint32_t(d)) / 4);
    if (st.debt >= cap) {
        // The streak counts corrections that find the debt already at the cap. One that finds it
        // lower, or a commit, starts the count again.
        if (++st.cap_streak == 18) {
            st.debt = 0;
            st.cap_streak = 0;
            st.timesync_off = true;
            st.timesync_off_until = t + 10000;
            log_line(
                "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit "
                "latency, not phase skew)\n");
            return;
        }
    } else {
        st.cap_streak = 0;
    }
    ++st.corrections_added;
    const uint32_t next = st.debt + add > cap ? cap : st.debt + add;
    // The cap follows the tick average and may drop below the present debt. next is then the
    // smaller value, and the unsigned subtraction would wrap without this test.
    if (next > st.debt) st.debt_added += next - st.debt;
    st.debt = next;
}

void rbe_note_commit(uint32_t tick) { rbe_note_commit_time(tick); }

uint32_t rbe_note_commit_time(uint32_t) {
    State& st = g_state;
    st.cap_streak = 0;
    if (st.cushion) return 1;
    const uint32_t t = now();
    st.cushion = true;
    // A clock reading of 0 is stored as 1, so an opened cushion has a non-zero start time. Later
    // commits leave the start alone while the cushion is set.
    st.cushion_start = t ? t : 1;
    return st.cushion_start;
}

void rbe_arm_catchup() {
    g_state.catchup = true;
    g_state.catchup_deadline = now() + 2500;
    log_line(
        "rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite "
        "absurd lead)\n",
        2500u);
}

void rbe_set_stall_reason(const char* text) { set_stall(text); }
void rbe_clear_stall_reason() { g_state.stall[0] = 0; }
// Points into g_state, so the text changes with the next set or clear; copy it to keep it.
const char* rbe_stall_reason() { return g_state.stall; }

void rbe_step_done(int any_invented) {
    State& st = g_state;
    // Cleared before the diagnostic call below, which therefore prints "-" as its stall.
    st.stall[0] = 0;
    if (st.frozen) {
        st.frozen = false;
        log_line("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", delay(),
                 st.pcap_enters);
    }
    const uint32_t t = now();
    if (any_invented) rbe_admit_stats(t);
    const RbePacingSession* session = g_host.session;
    if (session_exists() && session->stats) {
        // Zeroed first, so a field the callback does not fill reads as 0.
        RbePacingStats stats{};
        if (session->stats(session->user, &stats)) rbe_cross_os_diag(t, st.last_sim, &stats);
    }
}
