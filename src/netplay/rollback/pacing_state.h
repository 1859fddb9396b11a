// The pacing's process-wide state and the helpers its files share. Only the
// pacing's own files include this.
#pragma once

#include <cstdint>

#include "netplay/rollback/pacing.h"

namespace rbe_pacing {

// A "once every N ms" gate: the first call passes, later ones when N ms
// have passed since the last that did.
struct RateGate {
    uint32_t last_ms;
    bool seen;
    bool pass(uint32_t now, uint32_t every_ms);
};

struct GraceSlot {
    uint32_t wire;
    uint32_t began_ms;
    bool waiting;
    bool expired;
    bool budget_printed;
};

// One frame number remembered with whether it was ever set.
struct SeenFrame {
    uint32_t frame;
    bool seen;
    bool is(uint32_t f) const { return seen && frame == f; }
    void set(uint32_t f) { frame = f, seen = true; }
};

struct State {
    char stall[80];
    uint32_t last_sim;

    // remote tip and its interval average
    uint32_t last_tip, last_tip_ms;
    bool tip_changed_once;
    uint32_t tip_ema;
    // wire ticks and their interval average
    SeenFrame last_wire;
    uint32_t last_wire_ms;
    uint32_t tick_ema;
    // time debt
    uint32_t debt;
    uint32_t release_ms;
    bool release_set, shave_printed;
    // corrections
    uint32_t corrections;
    uint64_t correction_age_total;
    uint32_t correction_age_max;
    uint32_t corrections_added, suppressed_episode, suppressed_off;
    uint32_t cap_streak;
    bool timesync_off;
    uint32_t timesync_off_until;
    uint32_t debt_added;
    uint32_t negative_streak;
    // the phase line's lead statistics
    int32_t lead_min, lead_max;
    int64_t lead_total;
    uint32_t lead_count;
    // cushion and catch-up
    bool cushion;
    uint32_t cushion_start;
    bool catchup;
    uint32_t catchup_deadline;
    // prediction-cap freeze
    bool frozen;
    uint32_t pcap_stalls, pcap_enters, pcap_last_ms;
    bool pcap_ever;
    // inventions and waits
    uint32_t invent_gap1, invent_gap2, invent_gap3;
    uint32_t gap1_grace, gap1_case_a, gap1_case_b;
    uint32_t invent_tip_stale, invent_runway_empty, invent_gap1_legacy, cushion_wait;
    uint32_t needed_misses;
    // the auto delay's arrival window
    uint32_t arrival_n;
    int64_t arrival_total;
    int32_t arrival_min;
    uint32_t arrival_misses, arrival_late, arrival_late_max;
    uint64_t arrival_late_total;
    bool miss_pending;
    uint32_t miss_start;
    SeenFrame miss_wire;
    SeenFrame arrival_sim;
    int32_t transit;  // sixteenths of a tick
    bool transit_valid;
    // grace per slot
    GraceSlot grace[8];
    uint32_t grace_tick_ema;
    uint32_t late_streak;
    bool grace_off;
    uint32_t grace_off_until;
    // the frame currently needed and the frames last counted
    SeenFrame need_wire;
    uint32_t need_since;
    SeenFrame counted_gap1, counted_tip_stale, counted_cushion;
    // gap-1 expiries and the shrink window
    uint32_t gap1_expiry_streak;
    bool shrink;
    uint32_t shrink_until;
    // auto delay
    bool delay_changed_ever;
    uint32_t delay_change_ms;
    int32_t proposal;
    uint32_t proposal_repeat;
    bool eval_started;
    uint32_t eval_ms;
    // adaptive bump
    bool bump_window_open;
    uint32_t bump_window_start, bump_count;
    bool bumped_ever;
    uint32_t bump_ms;
    // scorecard
    bool scorecard_started;
    uint32_t sc_base_ms, sc_episodes, sc_gap1, sc_tip_stale, sc_miss_need;
    uint64_t sc_ticks;
    SeenFrame sc_sim;
    int64_t sc_lead_total;
    int32_t sc_lead_min, sc_lead_max;
    uint32_t sc_lead_n;
    uint64_t sc_slack_total;
    uint32_t sc_slack_min, sc_slack_max, sc_slack_n;
    // lines
    RateGate runway_line, phase_line, diag_line, admit_line, cushion_line, wire_hole_line;
    SeenFrame wire_hole_need;
    uint32_t wire_hole_tip;
    bool invent_line_seen;
    uint32_t invent_line_ms, invent_burst;
    bool floor_printed, boot_tip_printed;
    // the diagnostic's previous counters
    uint32_t diag_debt_added, diag_gap1, diag_gap2, diag_gap3, diag_grace, diag_tip_stale,
        diag_runway, diag_cushion_wait;
};

extern State g_state;
extern RbePacingHost g_host;

// Environment, read once per process.
bool timesync_on();
bool auto_delay_on();
bool adapt_delay_on();
bool gap1_invent_on();
bool gap1_grace_flat(int32_t* cap_ms);  // true when RBE_RB_GAP1_GRACE_MS is set
int32_t invent_grace_floor();
bool cross_os_diag_on();

// The context's answers.
uint32_t now();
bool session_exists();
int32_t delay();  // D, 0 without a pointer
bool has_delay();
int32_t prediction();  // P as given, 0 without a pointer
uint32_t rtt_raw();
uint32_t rtt_floor();  // the floor of the round-trip time for D
bool episode_active();
bool tip_hold();
bool suppress();
int32_t local_seat();  // -1 without a pointer

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_stall(const char* text);

void adaptive_bump();
void auto_delay(uint32_t sim_tick, const RbePacingStats& stats);
void scorecard(uint32_t sim_tick, uint32_t wire_frame, const RbePacingStats& stats);
void runway_and_phase_lines(uint32_t sim_tick, uint32_t wire_frame, const RbePacingStats& stats);

}  // namespace rbe_pacing
