// The rollback driver's private state and the helpers its files share.
// Only the driver's own files include this.
#pragma once

#include <cstdint>

#include "netplay/rollback/digest_chains.h"
#include "netplay/rollback/input_core.h"
#include "netplay/rollback/pacing.h"
#include "netplay/rollback/rb_driver.h"
#include "netplay/rollback/row_history.h"

namespace qnet_rb {

// Holds what a rollback match remembers between host iterations, in plain structures that can be
// cleared with memset. QnetRbDriver keeps the identity and mod set across starts, beside the
// copied configuration, the host table and the core, while Run gathers what belongs to one match:
// settings, the current episode and its replay, owed ticks, admission, quiesce and counters. Zero
// is chosen as the resting value where possible, so a cleared episode is IDLE; fields where 0 is a
// real seat must be set to -1 after each clear.
enum Stage : uint32_t { IDLE = 0, SEALING = 1, REPLAYING = 2, VERIFYING = 3, TIPHOLD = 4 };

// These values travel in the kind byte of send_sync, so peers must agree on them: renumbering one
// breaks play with a peer that uses the old numbers.
enum SyncKind : uint8_t {
    NACK = 0,
    BEGIN = 1,
    ABORT = 2,
    COMMIT = 3,
    IDENTITY = 4,
    QUIESCE = 5,
    DIGEST_REQUEST = 6
};

inline constexpr uint32_t kNoTick = 0xFFFFFFFFu;
// Sizes Replay::digests and is passed to the core as its history length. Replay::mask has 64 bits
// too, so a larger span would not fit it.
inline constexpr uint32_t kSpanMax = 64;
inline constexpr uint32_t kEarlySeal = 16;
// The flags are separate bits, so one flags byte can carry both.
inline constexpr uint8_t kFlagEligible = 1;
inline constexpr uint8_t kFlagTipExtend = 2;

// Filled by read_settings during start and cleared with the run, so a changed environment variable
// takes effect at the next start.
struct Settings {
    int32_t prediction;
    uint32_t snap_interval;
    uint32_t episode_timeout_ms;
    uint32_t lockstep_ticks;
    bool lockstep_pinned;
    // Holds the name of the variable looked up, or "observer". It is filled even when lockstep is
    // not pinned, so test lockstep_pinned first.
    char pin_reason[96];
    int32_t force_fork;
    int32_t force_mispredict;
    uint32_t delay_correction;
    uint32_t force_boot_fork;
    uint32_t force_mod_mismatch;
    bool force_modset_given;
    char force_modset[1024];
    uint32_t allow_boot_fork;
    char allow_boot_fork_name[96];
    uint32_t allow_mod_mismatch;
    char allow_mod_mismatch_name[96];
    uint32_t tip_runway;
};

struct Deferred {
    bool on;
    uint32_t epoch, mismatch, load, target;
    int32_t slot;
    uint8_t flags;
    uint32_t at_ms;
};

struct SentNack {
    int32_t slot;
    uint32_t epoch, mismatch, load, frontier;
};

// Epoch, tick and digest may be 0 in a real message, so held alone tells whether the entry is in
// use.
struct EarlyPost {
    bool held;
    uint32_t epoch, tick, digest;
};
struct EarlyBaseline {
    bool held;
    uint32_t epoch, load, digests[4];
};
// One chunk of sealed rows, at most 24 of them, so a full span of 64 ticks needs three: 24, 24 and
// 16. It has no held flag; early_seal_count bounds the entries in use.
struct EarlySeal {
    uint32_t epoch, load, target, seat, first, count;
    RbeInputRow rows[24];
};

struct Episode {
    uint32_t stage;
    uint32_t epoch, mismatch, load, target;
    int32_t slot;
    bool initiator, eligible;
    uint32_t answered, baselines, posts, commits, baseline_pending;
    // Four entries match the indexes core_digest serves: 0 for the master digest, 1 to 3 for the
    // parts.
    uint32_t local_base[4];
    bool base_ready;
    uint32_t peer_base[8][4];
    uint32_t local_post;
    uint32_t post_tick[8], post_digest[8];
    uint32_t stage_start, last_begin_ms, post_resend_ms, verify_start_ms;
    uint32_t seal_sent_ms;  // when this peer last sent its own SEAL_ROWS
    bool verify_timing;
    uint32_t tip_extends, tiphold_start;
    bool extend_resend;  // a local tip-extend's BEGIN is re-sent until answered
    uint32_t extend_tick;
    // A bare pointer, not a copy, so the text must outlive the episode; string literals do.
    const char* end_reason;
    uint32_t counter;  // this peer's initiator counter
    // The last committed episode, whose POST a peer still verifying may lack.
    bool committed_known;
    uint32_t committed_epoch, committed_target, committed_post;
    uint32_t highest_seen[8];  // per initiator seat
    uint32_t begin_ring[32];
    uint32_t begin_count, begin_head;
    SentNack nacks[16];
    uint32_t nack_count, nack_head;
    Deferred deferred;
    EarlyPost early_post[8];
    EarlyBaseline early_base[8];
    EarlySeal early_seal[kEarlySeal];
    uint32_t early_seal_count;
};

struct Replay {
    uint32_t digests[kSpanMax];
    uint64_t mask;
    uint32_t cursor;
    // resim_open must be true while the host has had resim_begin without resim_end, because
    // wind_down relies on it to close the pair.
    bool mid_replay, resim_open;
    uint32_t saved_tip;
    // -1 means none; start and stop set it again after clearing, since 0 would name seat 0.
    int32_t missing_slot;
    uint32_t missing_tick;
};

struct Owed {
    uint32_t tick;
    int32_t seat;  // -1: nothing owed
};

struct ChainTrack {
    bool tracking;
    uint32_t tick, since_ms;
    bool reported;
    uint32_t reported_tick;
};

// Survives qnet_rb_stop, so a refusal can still be read after the match; the next start clears it.
struct Admission {
    uint32_t peer_build[8], peer_content[8], identity_held;
    bool identity_sent, peer_lacks;
    uint32_t identity_sent_ms;
    bool boot_local_known;
    uint32_t boot_local, boot_peer[8], boot_mask, boot_wait_start;
    bool boot_wait_started, boot_done;
    bool mod_started, mod_decided, mod_agreed, mod_published;
    uint32_t mod_start_ms, mod_confirmed;
    char mod_reason[1400];
    // The guest's reason for refusing the host's set, sent again word for
    // word when the host asks again (its first answer may not have counted).
    char mod_reply[96];
    // Kept across stop as a pointer, so its text must outlive the run.
    const char* refusal;
    bool refused;
};

struct Quiesce {
    int state;
    uint32_t request_ms, request_sim;
    const char* reason;
    uint32_t held, acked;
    bool sent, all_held;
    uint32_t last_send_ms, all_held_ms;
    uint32_t not_opened;
};

struct Hold {
    bool on, reached_logged;
    uint32_t tick;
};

struct Counters {
    uint32_t episodes, as_initiator, as_follower, forks;
    uint64_t resimulated;
    uint32_t late_unapplied[5];
    uint32_t begins_resent, posts_resent, follows_waited, follows_at_tip, observer_begins;
    uint32_t seals_resent;
    uint32_t rows_confirmed_late, rows_predicted, dropped;
};

// Everything `qnet_rb_start` clears (plain data: cleared with memset).
struct Run {
    Settings set;
    bool started;
    // The next tick to run: the newest one already simulated is sim - 1.
    uint32_t sim;
    uint32_t local_seat;  // as given (0 when invalid)
    // An observer's local_seat can be as high as 8, one past the end of the eight-entry arrays, so
    // check observer before using it as an index.
    bool seat_valid, observer;
    uint32_t seat_count;
    uint32_t peers;  // participating remote seats
    // The delay the pacing reads and writes when the configuration gives no input_delay pointer.
    // Its address is handed out, so the run must stay in place while the pacing is started.
    int32_t delay_own;
    int32_t prediction;
    int32_t pacing_seat;
    int32_t rollback_flag;
    Episode ep;
    Replay rp;
    Owed owed[128];
    bool fork_flag;
    uint32_t fork_tick, fork_local, fork_peer;
    const char* fork_partition;
    // lockstep_through is the first tick past the cooldown, and 0 means that no cooldown is set.
    uint32_t fork_cap, lockstep_through, correction_cooldown, retry_cooldown;
    uint32_t rtt;
    uint32_t last_request_ms;
    bool request_sent_once;
    uint32_t fork_checks;
    uint32_t inject_count[8], inject_counted_sim[8];
    bool inject_counted[8];
    uint32_t inject_mask;
    ChainTrack track[8];
    Admission adm;
    Quiesce q;
    Hold hold;
    char phase[80];
    Counters n;
    RbeInputRow rows[8];
    int last_result;
    bool filled;
    uint32_t filled_tick;
};

}  // namespace qnet_rb

// Allocated with calloc and released with free, so no constructor or destructor runs: members must
// stay plain data for which zero bytes are a valid start.
struct QnetRbDriver {
    // Kept across starts.
    uint32_t build_digest, content_digest;
    bool mod_configured;
    char mod_text[1024];
    QnetRbModApply mod_apply;
    QnetRbModPersist mod_persist;
    // Copies made at start.
    QnetRbConfig cfg;
    QnetRbHost host;
    // Owned by the driver: made in start, destroyed in wind_down, and null in between.
    RbeInputCore* core;
    RbePacingSession pacing_session;
    RbeRowHistory history;
    RbeDigestChains chains;
    qnet_rb::Run r;
};

namespace qnet_rb {

// Logging (prefix rules of the driver) and the session binding.
void logf(QnetRbDriver* d, const char* format, ...) __attribute__((format(printf, 2, 3)));
OstrelNetSession* session(const QnetRbDriver* d);
uint32_t now(const QnetRbDriver* d);
const char* stage_name(uint32_t stage);
void set_phase(QnetRbDriver* d, const char* text);
bool participates(const QnetRbDriver* d, int32_t seat);
bool lockstep_active(const QnetRbDriver* d);
const char* lockstep_reason(const QnetRbDriver* d);
void normalize(QnetRbDriver* d, uint32_t seat, RbeInputRow* row);
void decode(QnetRbDriver* d, uint32_t seat, uint32_t tick, const OstrelNetInputSample* sample,
            RbeInputRow* out);
bool seat_row(QnetRbDriver* d, uint32_t seat, uint32_t tick, RbeInputRow* out);
uint32_t confirmed(const QnetRbDriver* d);
bool snap_rule(const QnetRbDriver* d, uint32_t tick);
void send_sync(QnetRbDriver* d, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, int32_t seat,
               uint8_t kind, uint8_t flags);
// bit(3) is 8, while a seat of 8 or more gives 0, so it matches nothing in a mask and avoids an
// oversized shift.
inline uint32_t bit(uint32_t seat) { return seat < 8 ? 1u << seat : 0; }

// Episodes (opening, arbitration, abort, reset, queues).
int begin_episode(QnetRbDriver* d, uint32_t mismatch, int32_t slot, bool initiator, uint32_t load,
                  uint32_t target, uint32_t epoch, uint8_t flags);
bool find_load(QnetRbDriver* d, uint32_t mismatch, uint32_t* out_load);
void abort_episode(QnetRbDriver* d, uint32_t klass, const char* reason);
void reset_episode(QnetRbDriver* d);
void release_mid_replay(QnetRbDriver* d);
void send_nack(QnetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot,
               uint32_t frontier, bool record);
void send_own_seal_rows(QnetRbDriver* d);
// Sends this peer's SEAL_ROWS again once the resend interval has passed
// since the last time; true when they went out.
bool resend_own_seal_rows(QnetRbDriver* d);
void take_queues(QnetRbDriver* d);
void resolve_deferred(QnetRbDriver* d);

// Episode execution.
void stage_work(QnetRbDriver* d);
int replay_publish(QnetRbDriver* d);
void replay_tick_done(QnetRbDriver* d);
int tip_extend(QnetRbDriver* d, uint32_t tick, int32_t slot, bool local);
void on_seal_rows(QnetRbDriver* d, int32_t sender, const EarlySeal& chunk);
void on_baseline(QnetRbDriver* d, int32_t sender, uint32_t load, const uint32_t digests[4]);
void on_post(QnetRbDriver* d, int32_t sender, uint32_t tick, uint32_t digest);
void on_commit(QnetRbDriver* d, int32_t sender);
void baseline_verdict(QnetRbDriver* d);
void resend_begin(QnetRbDriver* d);

// Corrections and digest chains.
void late_scan(QnetRbDriver* d);
bool retry_owed(QnetRbDriver* d);
void age_owed(QnetRbDriver* d);
void mark_owed(QnetRbDriver* d, uint32_t tick, int32_t seat);
bool owed_at(const QnetRbDriver* d, uint32_t tick, int32_t* seat);
uint32_t owed_count(const QnetRbDriver* d);
void digest_requests(QnetRbDriver* d);
void on_digest_request(QnetRbDriver* d, int32_t sender, uint32_t tick, uint32_t seat);
void chain_check(QnetRbDriver* d);
void record_local_digest(QnetRbDriver* d, uint32_t tick, uint32_t digest);

// Admission, quiesce and hold.
int admission_gate(QnetRbDriver* d, uint32_t tick, const char** reason);
void send_identity(QnetRbDriver* d);
void on_identity(QnetRbDriver* d, int32_t sender, uint32_t build, uint32_t content, uint32_t mask);
void mod_set_step(QnetRbDriver* d);
void refuse(QnetRbDriver* d, const char* reason);
bool draining(const QnetRbDriver* d);
bool boot_over(const QnetRbDriver* d);
void on_quiesce_marker(QnetRbDriver* d, int32_t sender, uint32_t all_held, uint32_t sim);
void quiesce_progress(QnetRbDriver* d, bool alive);

}  // namespace qnet_rb
