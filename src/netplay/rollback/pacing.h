// Rollback pacing: every host iteration it decides when the driver may admit
// the next tick and, for each remote seat whose row for that tick has not
// arrived, whether to wait a little longer or invent the row now. Around
// those decisions it keeps the peers' tick phases aligned by holding ticks a
// few milliseconds at a time (timesync debt), commits and adapts the input
// delay D, refuses to predict while the cushion is rebuilt after a
// correction, and prints rate-limited "rbe: " lines on standard error.
//
// The pacing is process-wide: one state and one context, used only from the
// thread that runs the match, which is why two rollback drivers never share
// a process. Environment keys (RBE_RB_*, RBE_CROSS_OS_PACING_DIAG) are read
// once per process, the first time each is needed. Time comes only from the
// context's now_ms; an absent callback counts as false, 0 or time 0.
#pragma once

#include <cstdint>

// What the pacing reads of the statistics snapshot of the peer session.
struct RbePacingStats {
    uint32_t remote_tip;  // newest frame held from the remote seats (or the seat in question)
    int32_t remote_lead;  // remote tip minus the current frame; negative when this peer leads
};

// The few peer session services the pacing uses, given by whoever owns the
// session (the rollback driver binds them to its session).
struct RbePacingSession {
    void* user;
    int (*exists)(void* user);  // the bound session is there; absent: it is
    int32_t (*input_delay)(void* user);
    int (*set_input_delay)(void* user, int32_t delay);  // 1 when accepted
    // ms since the seat's input for the frame arrived; -1 when unknown.
    int64_t (*input_age)(void* user, uint32_t seat, uint32_t wire_frame);
    int (*seat_has_frame)(void* user, uint32_t seat, uint32_t frame);
    int (*stats)(void* user, RbePacingStats* out);  // a fresh snapshot; 1 when filled
};

// The pacing context, copied by rbe_pacing_start.
struct RbePacingHost {
    const RbePacingSession* session;
    int32_t* input_delay;       // D in ticks; the delay commit writes it
    const int32_t* prediction;  // P in ticks
    const int32_t* local_seat;
    uint32_t option;               // nonzero raises the auto delay's lower bound from 3 to 6
    const int32_t* rollback_flag;  // nonzero lets the delay floor of 3 apply
    void* user;
    uint32_t (*now_ms)(void* user);
    uint32_t (*rtt_ms)(void* user);
    int (*episode_active)(void* user);
    int (*tip_hold)(void* user);
    int (*hold_active)(void* user, uint32_t sim_tick);
    const char* (*hold_reason)(void* user);
    int (*suppress)(void* user);
    int (*hold_active_alt)(void* user);  // consulted only without hold_reason
    int (*admission_gate)(void* user, uint32_t sim_tick, uint32_t wire_frame,
                          const char** out_reason);
    uint32_t (*episode_count)(void* user);
    uint64_t (*ticks_simulated)(void* user);
};

void rbe_pacing_start(const RbePacingHost* host);
void rbe_pacing_reset();

int rbe_real_delay();
uint32_t rbe_wire_of_tick(uint32_t sim_tick);
void rbe_delay_commit();
// 1 holds the tick (the stall text tells why), 0 lets it proceed.
int rbe_pace(uint32_t sim_tick, uint32_t wire_frame, const RbePacingStats* stats);
// 1 waits for the seat's row, 0 invents it now; out_reason gets the reason text.
int rbe_invent_decision(uint32_t slot, uint32_t sim_tick, uint32_t wire_frame,
                        const RbePacingStats* stats, int32_t prediction, const char** out_reason);
int rbe_invent_grace(uint32_t slot, uint32_t wire_frame, uint32_t cap_ms, int feedback);
void rbe_note_confirmed();
void rbe_note_correction(uint32_t age_ticks);
void rbe_note_commit(uint32_t tick);
uint32_t rbe_note_commit_time(uint32_t tick);
void rbe_arm_catchup();
void rbe_set_stall_reason(const char* text);
void rbe_clear_stall_reason();
const char* rbe_stall_reason();
void rbe_step_done(int any_invented);
void rbe_admit_stats(uint32_t now_ms);
void rbe_wire_hole(uint32_t slot, uint32_t sim_tick, uint32_t wire_frame,
                   const RbePacingStats* stats, const char* stall_text);
void rbe_cross_os_diag(uint32_t now_ms, uint32_t sim_tick, const RbePacingStats* stats);
void rbe_scorecard_reset(uint32_t now_ms);
