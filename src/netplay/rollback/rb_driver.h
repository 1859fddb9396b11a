// The rollback driver: turns a running peer session into a rollback match.
// Every host iteration it picks one input row per seat for the next tick
// (the local sample, a confirmed remote sample or a prediction) and hands
// them to the host; when a peer's input turns out to differ from what a tick
// used, the peers run an episode that loads a snapshot, replays the span
// with the sealed rows and agrees the resulting state. The simulation, its
// snapshots and its digests belong to the host, reached only through the
// callback table `QnetRbHost`.
//
// Plain structures and free functions, null-safe, status codes; everything
// runs on the thread that pumps the peer session. The pacing it starts is
// process-wide, so a process holds one started driver at a time.
#pragma once

#include <cstdint>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/rbe_input_row.h"

struct QnetRbConfig {
    OstrelNetSession** session;  // read at every use; must not be null
    const uint32_t* local_seat;  // >= seat count: observer; > 8 or null: seat 0
    const int32_t* seat_count;   // clamped to 1..8; null: 2
    int32_t* input_delay;        // frames (negative: 0); null: 2; the pacing writes it
    const int32_t* prediction;   // 2 or more: the default of PREDICTION
    uint32_t pacing_option;      // handed to the pacing
    int32_t seat_mask;           // seats that take part; 0: every seat below the count
    int32_t replay_shape;        // 0 inline (run_tick), 1 incremental
    const char* part_label[3];   // null: "part0", "part1", "part2"
    uint32_t snapshot_depth;     // reported in the start line only
    const char* driver_name;     // null: "qnet_rb"
    const char* env_prefix;      // first prefix of the configuration keys
    uint16_t mispredict_mask;    // XOR of a forced mispredict; 0: 0x0040
};

struct QnetRbHost {
    void* user;
    bool (*snap_save)(void* user, uint32_t tick);
    bool (*snap_load)(void* user, uint32_t tick);
    bool (*snap_has)(void* user, uint32_t tick);
    bool (*snap_oldest)(void* user, uint32_t* out_tick);
    void (*snap_drop_after)(void* user, uint32_t tick);
    void (*publish)(void* user, uint32_t tick, const RbeInputRow* rows, uint32_t seat_count,
                    int resim);
    bool (*run_tick)(void* user, uint32_t tick);  // the inline shape only
    void (*resim_begin)(void* user);
    void (*resim_end)(void* user);
    uint32_t (*digest_master)(void* user);
    void (*digest_parts)(void* user, uint32_t out[4]);
    void (*decode_sample)(void* user, uint32_t seat, const OstrelNetInputSample* sample,
                          RbeInputRow* out);
    void (*normalize_row)(void* user, uint32_t seat, RbeInputRow* row);  // optional
    void (*neutral_row)(void* user, uint32_t seat, RbeInputRow* out);
    void (*observe_sample)(void* user, uint32_t seat, uint32_t tick,
                           const OstrelNetInputSample* sample);                       // optional
    void (*observe_boot_digest)(void* user, uint32_t index, const uint32_t* digest);  // optional
    void (*request_return_to_lobby)(void* user);
    void (*log_line)(void* user, const char* text);  // optional: standard error
    uint32_t (*now_ms)(void* user);
};

struct QnetRbDriver;

// Mod set callbacks: 0 when this peer can run (apply) or has switched its
// settings to (persist) the host's set; otherwise a reason of at most 95
// characters in `out`.
using QnetRbModApply = int (*)(const char* host_set, char* out, uint32_t size);
using QnetRbModPersist = int (*)(const char* host_set, char* out, uint32_t size);

QnetRbDriver* qnet_rb_create();
void qnet_rb_destroy(QnetRbDriver* d);
void qnet_rb_set_identity(QnetRbDriver* d, uint32_t build_digest, uint32_t content_digest);
void qnet_rb_set_mod_set(QnetRbDriver* d, const char* mod_set, QnetRbModApply apply,
                         QnetRbModPersist persist);
int qnet_rb_start(QnetRbDriver* d, const QnetRbConfig* config, const QnetRbHost* host);
void qnet_rb_stop(QnetRbDriver* d);

// Configuration lookup: <prefix>_<KEY>, then QNET_RB_<KEY>; an empty
// variable that is set still counts as found.
const char* qnet_rb_config_text(const QnetRbDriver* d, const char* key, char* out_name,
                                uint32_t size);
int32_t qnet_rb_config_int(const QnetRbDriver* d, const char* key, int32_t fallback,
                           int32_t minimum, int32_t maximum);

// One host iteration: 0 nothing to run, 1 a live tick, 2 a replayed tick was
// published; after running it the host calls qnet_rb_tick_done.
int qnet_rb_advance(QnetRbDriver* d);
void qnet_rb_tick_done(QnetRbDriver* d);

uint32_t qnet_rb_sim_tick(const QnetRbDriver* d);
uint32_t qnet_rb_confirmed_tick(const QnetRbDriver* d);
uint32_t qnet_rb_unconfirmed_depth(const QnetRbDriver* d);
uint32_t qnet_rb_episode_count(const QnetRbDriver* d);
uint32_t qnet_rb_fork_count(const QnetRbDriver* d);
uint64_t qnet_rb_ticks_resimulated(const QnetRbDriver* d);
uint32_t qnet_rb_rows_predicted(const QnetRbDriver* d);
uint32_t qnet_rb_rows_confirmed_late(const QnetRbDriver* d);
uint32_t qnet_rb_rtt_ms(const QnetRbDriver* d);
int qnet_rb_busy(const QnetRbDriver* d);
int qnet_rb_resimulating(const QnetRbDriver* d);
const char* qnet_rb_phase(const QnetRbDriver* d);
const char* qnet_rb_refusal(const QnetRbDriver* d);
int qnet_rb_last_fork(const QnetRbDriver* d, uint32_t* tick, const char** partition);
int qnet_rb_last_fork_digests(const QnetRbDriver* d, uint32_t* local, uint32_t* peer);
void qnet_rb_status_line(const QnetRbDriver* d, char* buffer, uint32_t size);

// Quiesce: 0 none, 1 requested, 2 drained, 3 timed out.
void qnet_rb_request_quiesce(QnetRbDriver* d);
int qnet_rb_quiesce_state(const QnetRbDriver* d);
// Session hold: stop publishing once the sim tick reaches the hold tick.
void qnet_rb_hold_set(QnetRbDriver* d, uint32_t tick);
void qnet_rb_hold_release(QnetRbDriver* d);
int qnet_rb_hold_settled(const QnetRbDriver* d);
