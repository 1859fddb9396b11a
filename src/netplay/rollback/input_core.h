// The episode ledger of the rollback engine. For one rollback episode it
// captures every seat's rows over the episode's span (load tick to target
// tick, at most 64 ticks), records which remote rows each peer has sealed
// (one 64-bit mask per seat), tracks the episode's stage and the tick
// through which every seat's input is final, and classifies mispredictions.
// One allocation at creation (the core and its span buffer), nothing after;
// every function checks its pointers, seats and ticks and answers 0 (or does
// nothing) when they do not hold. The core never prints.
#pragma once

#include <cstdint>

#include "netplay/rollback/input_row.h"
#include "netplay/rollback/mispredict_classifier.h"

// The core's stages. Stage 7 counts as closed wherever the core tests for
// it; nothing sets it.
enum RbeCoreStage : uint32_t {
    RBE_CORE_IDLE = 0,
    RBE_CORE_SEALING = 1,
    RBE_CORE_SEALED = 2,
    RBE_CORE_REPLAYING = 3,
    RBE_CORE_POSTED = 4,
    RBE_CORE_TIPHOLD = 5,
    RBE_CORE_CLOSED = 6,
    RBE_CORE_CLOSED_ALT = 7,
};

inline constexpr uint32_t kRbeSpanMax = 64;

struct RbeCoreConfig {
    uint32_t local_seat;  // equal to the seat count for an observer
    uint32_t input_delay;
    uint32_t history_len;  // 0 or above 64 gives 64
    uint32_t seat_count;   // 0 gives 2, above 8 gives 8
    uint32_t tip_runway;   // at most 32
    int32_t extension;     // -1 gives 0, above 8 gives 8, 0 gives 2 with a tip runway
    uint32_t window;       // 0 gives 16, above 32 gives 32
    uint32_t seat_mask;    // 0: every seat below the seat count
};

// The driver's services. Snapshot save and load and the row source are
// required; the core keeps the rest for the driver. The hooks go to the
// classifier (the rollback driver installs none).
struct RbeCoreHost {
    void* user;
    int (*save_snapshot)(void* user, uint32_t tick);
    int (*load_snapshot)(void* user, uint32_t tick);
    int (*replay_tick)(void* user, uint32_t tick);
    uint32_t (*digest)(void* user, uint32_t index);  // 0 master, 1..3 parts 0..2
    int (*chains_agree)(void* user, uint32_t tick);
    int (*row_source)(void* user, uint32_t seat, uint32_t tick, RbeInputRow* out);
    RbeClassifierHooks hooks;
};

struct RbeEpisodeRecord {
    uint32_t epoch;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t slot;
    uint8_t initiator;
    uint8_t follower;
    uint8_t flags;  // bit 0: the span lies within the window
    uint8_t spare;
};
static_assert(sizeof(RbeEpisodeRecord) == 24);

struct RbeCoreNote {
    uint8_t bytes[28];
};

struct RbeInputCore;

RbeInputCore* rbe_core_create(const RbeCoreConfig* config, const RbeCoreHost* host);
void rbe_core_destroy(RbeInputCore* core);
void rbe_core_reset(RbeInputCore* core);
const RbeCoreHost* rbe_core_host(const RbeInputCore* core);

void rbe_core_begin(RbeInputCore* core, const RbeEpisodeRecord* episode);
void rbe_core_seal_span(RbeInputCore* core, uint32_t load_tick, uint32_t target_tick, int32_t slot);
int rbe_core_extend(RbeInputCore* core, uint32_t new_target);
int rbe_core_apply_seal_rows(RbeInputCore* core, uint32_t epoch, uint32_t load_tick,
                             uint32_t target_tick, uint32_t seat, uint32_t start_index,
                             const RbeInputRow* rows, uint32_t row_count);
int rbe_core_all_sealed(const RbeInputCore* core);
int rbe_core_row(const RbeInputCore* core, uint32_t seat, uint32_t tick, RbeInputRow* out);
int rbe_core_copy_rows(const RbeInputCore* core, uint32_t seat, uint32_t start_index,
                       uint32_t maximum, RbeInputRow* destination, uint32_t* out_count);
int rbe_core_refill_seat(RbeInputCore* core, uint32_t seat, uint32_t from_tick, uint32_t to_tick);
int rbe_core_row_in_reach(const RbeInputCore* core, uint32_t tick);
int rbe_core_in_span(const RbeInputCore* core, uint32_t tick);
int rbe_core_row_sealed(const RbeInputCore* core, uint32_t seat, uint32_t tick);
int rbe_core_seat_sealed(const RbeInputCore* core, uint32_t seat);
uint32_t rbe_core_remote_mask(const RbeInputCore* core);
uint32_t rbe_core_episode_target(const RbeInputCore* core, uint32_t mismatch_tick,
                                 uint32_t tip_tick);
int rbe_span_in_window(uint32_t load_tick, uint32_t target_tick, uint32_t confirmed_through,
                       uint32_t window);
int rbe_span_in_window16(uint32_t load_tick, uint32_t target_tick, uint32_t confirmed_through);

void rbe_core_mark_posted(RbeInputCore* core);
int rbe_core_commit(RbeInputCore* core);
void rbe_core_close(RbeInputCore* core);
void rbe_core_set_stage(RbeInputCore* core, uint32_t stage);
void rbe_core_confirm_target(RbeInputCore* core);
void rbe_core_raise_confirmed(RbeInputCore* core, uint32_t tick);
void rbe_core_lower_confirmed(RbeInputCore* core, uint32_t tick);

// The classifier with its default thresholds and the core's hooks.
int rbe_core_classify(const RbeInputCore* core, const RbeCompactRow* predicted,
                      const RbeCompactRow* actual, int flag);

// A queue of at most seven notes: a push into a full queue drops the note.
int rbe_core_note_push(RbeInputCore* core, const RbeCoreNote* note);
int rbe_core_note_pop(RbeInputCore* core, RbeCoreNote* out);
int rbe_core_note_pending(const RbeInputCore* core);

uint32_t rbe_core_stage(const RbeInputCore* core);
int rbe_core_is_open(const RbeInputCore* core);
int rbe_core_in_replay(const RbeInputCore* core);
int rbe_core_in_tiphold(const RbeInputCore* core);
uint32_t rbe_core_tip_runway(const RbeInputCore* core);
uint32_t rbe_core_extension(const RbeInputCore* core);
uint32_t rbe_core_window(const RbeInputCore* core);
uint32_t rbe_core_epoch(const RbeInputCore* core);
uint32_t rbe_core_mismatch_tick(const RbeInputCore* core);
uint32_t rbe_core_load_tick(const RbeInputCore* core);
uint32_t rbe_core_target_tick(const RbeInputCore* core);
int32_t rbe_core_slot(const RbeInputCore* core);
int rbe_core_is_follower(const RbeInputCore* core);
uint32_t rbe_core_flags(const RbeInputCore* core);
int rbe_core_within_window(const RbeInputCore* core);
int rbe_core_is_observer(const RbeInputCore* core);
int rbe_core_span_ready(const RbeInputCore* core);
uint32_t rbe_core_span_count(const RbeInputCore* core);
uint32_t rbe_core_span_first(const RbeInputCore* core);
uint32_t rbe_core_confirmed_through(const RbeInputCore* core);
