// Span index i holds tick first + i of every seat, in row buffer slot
// i * 8 + seat. A seat's seal bit i says its row at index i is final: for
// the local seat the row this peer played, for another seat a confirmed row
// or a row that seat's peer sealed.
#include "netplay/rollback/input_core.h"

#include <cstdlib>
#include <cstring>

// The span, its count and the seal masks mean something only while span_ready is set;
// rbe_core_begin and rbe_core_seal_span clear all three together so no stale rows can answer for a
// new episode. confirmed_through outlives the episode: a new one is measured against it.
struct RbeInputCore {
    RbeCoreConfig config;
    RbeCoreHost host;
    RbeEpisodeRecord episode;
    uint32_t stage;
    RbeInputRow* span;  // history_len * 8 rows
    uint32_t span_count;
    uint32_t span_first;
    uint8_t span_ready;
    uint64_t seal[8];
    uint32_t confirmed_through;
    RbeCoreNote notes[8];
    uint32_t note_head;
    uint32_t note_tail;
};

namespace {

constexpr uint32_t kSeats = 8;
constexpr uint32_t kNoteSlots = 8;

// Both closed values refuse further extension and put rows out of reach, and entering either
// through rbe_core_set_stage confirms the target.
bool closed_stage(uint32_t stage) {
    return stage == RBE_CORE_CLOSED || stage == RBE_CORE_CLOSED_ALT;
}

RbeInputRow& span_row(RbeInputCore* core, uint32_t index, uint32_t seat) {
    return core->span[index * kSeats + seat];
}
const RbeInputRow& span_row(const RbeInputCore* core, uint32_t index, uint32_t seat) {
    return core->span[index * kSeats + seat];
}

// One bit per span index: a count of 3 gives 0b111. A full span of 64 needs its own case because
// shifting a 64-bit value by 64 is undefined.
uint64_t covering_mask(uint32_t count) {
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// Asks the row source for one seat at span index i and applies the capture
// rule: the local seat's row is stored as supplied; another seat's row only
// when it is present and not predicted, which seals it.
void capture(RbeInputCore* core, uint32_t index, uint32_t seat, bool clear_first) {
    RbeInputRow& dst = span_row(core, index, seat);
    const uint32_t tick = core->span_first + index;
    if (clear_first) {
        dst = RbeInputRow{};
        dst.tick = tick;
    }
    RbeInputRow row{};
    if (!core->host.row_source(core->host.user, seat, tick, &row)) return;
    if (seat == core->config.local_seat) {
        dst = row;
        dst.tick = tick;
        // The first capture leaves the local seat's bit clear; a refill sets it.
        // rbe_core_row_sealed therefore asks the local row's presence instead of this bit.
        if (!clear_first && row.present && index < 64) core->seal[seat] |= uint64_t{1} << index;
        return;
    }
    if (!row.present || row.predicted) return;
    dst = row;
    dst.tick = tick;
    if (index < 64) core->seal[seat] |= uint64_t{1} << index;
}

// Moves the mark forward only, so confirming an older target after a newer one changes nothing.
void raise_confirmed(RbeInputCore* core, uint32_t tick) {
    if (tick > core->confirmed_through) core->confirmed_through = tick;
}

}  // namespace

RbeInputCore* rbe_core_create(const RbeCoreConfig* config, const RbeCoreHost* host) {
    if (!config || !host || !host->save_snapshot || !host->load_snapshot || !host->row_source)
        return nullptr;
    RbeCoreConfig c = *config;
    // The cap of 64 matches the width of a seal mask; a longer span would have ticks with no bit.
    // It also bounds the buffer to 64 * 8 = 512 rows.
    if (c.history_len == 0 || c.history_len > kRbeSpanMax) c.history_len = kRbeSpanMax;
    if (c.seat_count == 0) c.seat_count = 2;
    if (c.seat_count > kSeats) c.seat_count = kSeats;
    if (c.tip_runway > 32) c.tip_runway = 32;
    if (c.extension < 0) c.extension = 0;
    if (c.extension > 8) c.extension = 8;
    // This must follow the clamp of negative values: an extension of -1 first becomes 0 and then,
    // with a tip runway, 2.
    if (c.extension == 0 && c.tip_runway != 0) c.extension = 2;
    if (c.window == 0) c.window = 16;
    if (c.window > 32) c.window = 32;
    // Tested after seat_count is settled, since equality marks an observer. With a count of 0
    // taken as 2, local seats 0 and 1 play, 2 observes and 3 is refused.
    if (c.local_seat > c.seat_count) return nullptr;

    // Zeroed memory already means idle stage, no span, no seals, an empty note queue and nothing
    // confirmed; only the slot needs a different starting value.
    auto* core = static_cast<RbeInputCore*>(std::calloc(1, sizeof(RbeInputCore)));
    if (!core) return nullptr;
    core->span =
        static_cast<RbeInputRow*>(std::calloc(c.history_len * kSeats, sizeof(RbeInputRow)));
    if (!core->span) {
        std::free(core);
        return nullptr;
    }
    core->config = c;
    core->host = *host;
    core->episode.slot = -1;
    return core;
}

// The core owns its span buffer and itself; host.user is left to whoever supplied it.
void rbe_core_destroy(RbeInputCore* core) {
    if (!core) return;
    std::free(core->span);
    std::free(core);
}

// Returns the core to idle and drops queued notes without allocating. The config, host and
// confirmed_through stay as they were.
void rbe_core_reset(RbeInputCore* core) {
    if (!core) return;
    core->stage = RBE_CORE_IDLE;
    core->episode = RbeEpisodeRecord{};
    core->episode.slot = -1;
    std::memset(core->span, 0, core->config.history_len * kSeats * sizeof(RbeInputRow));
    core->span_count = 0;
    core->span_first = 0;
    core->span_ready = 0;
    std::memset(core->seal, 0, sizeof core->seal);
    std::memset(core->notes, 0, sizeof core->notes);
    core->note_head = core->note_tail = 0;
}

const RbeCoreHost* rbe_core_host(const RbeInputCore* core) { return core ? &core->host : nullptr; }

// Opens the episode but captures no rows: until rbe_core_seal_span succeeds, row queries and
// extensions answer 0. A follower keeps the window bit its record came with, while any other
// episode has it recomputed here from this core's confirmed tick.
void rbe_core_begin(RbeInputCore* core, const RbeEpisodeRecord* episode) {
    if (!core || !episode) return;
    core->episode = *episode;
    if (!episode->follower) {
        const uint8_t within = rbe_span_in_window(episode->load_tick, episode->target_tick,
                                                  core->confirmed_through, core->config.window)
                                   ? 1
                                   : 0;
        core->episode.flags = uint8_t((core->episode.flags & ~1u) | within);
    }
    core->span_ready = 0;
    core->span_count = 0;
    std::memset(core->seal, 0, sizeof core->seal);
    core->stage = RBE_CORE_SEALING;
}

// Captures both ends, so ticks 100 to 110 give 11 rows a seat. A reversed or too long range
// returns with the span not ready, and the caller learns of it through rbe_core_span_ready. The
// stage is not changed.
void rbe_core_seal_span(RbeInputCore* core, uint32_t load_tick, uint32_t target_tick,
                        int32_t slot) {
    if (!core) return;
    core->span_ready = 0;
    core->span_count = 0;
    std::memset(core->seal, 0, sizeof core->seal);
    if (target_tick < load_tick || target_tick - load_tick >= core->config.history_len) return;
    // Set before the loop because capture derives each row's tick from span_first.
    core->span_first = load_tick;
    core->episode.load_tick = load_tick;
    core->episode.slot = slot;
    const uint32_t count = target_tick - load_tick + 1;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t seat = 0; seat < core->config.seat_count; ++seat)
            capture(core, i, seat, true);
    core->span_count = count;
    core->episode.target_tick = target_tick;
    core->span_ready = 1;
}

// Captures only the ticks past the current end, leaving earlier rows and seals alone. A span of
// 100 to 110 extended to 113 captures indices 11 to 13; rbe_core_all_sealed then needs those bits
// too. A target already covered is accepted without capturing.
int rbe_core_extend(RbeInputCore* core, uint32_t new_target) {
    if (!core || !core->span_ready || core->stage == RBE_CORE_IDLE || closed_stage(core->stage))
        return 0;
    if (new_target > core->episode.target_tick) {
        if (new_target - core->span_first >= core->config.history_len) return 0;
        const uint32_t count = new_target - core->span_first + 1;
        for (uint32_t i = core->span_count; i < count; ++i)
            for (uint32_t seat = 0; seat < core->config.seat_count; ++seat)
                capture(core, i, seat, true);
        core->span_count = count;
        core->episode.target_tick = new_target;
    }
    // A posted episode goes back to replaying even when the target did not grow, so it must be
    // posted again before rbe_core_commit accepts it.
    if (core->stage == RBE_CORE_POSTED) core->stage = RBE_CORE_REPLAYING;
    return 1;
}

// Takes a batch only for this episode and this load tick. A peer's later target grows the span
// first, so its rows have slots to land in; an earlier target is refused. Rows past the end of the
// span are dropped and the call still returns 1.
int rbe_core_apply_seal_rows(RbeInputCore* core, uint32_t epoch, uint32_t load_tick,
                             uint32_t target_tick, uint32_t seat, uint32_t start_index,
                             const RbeInputRow* rows, uint32_t row_count) {
    if (!core || !core->span_ready || seat >= kSeats) return 0;
    // Only a participating remote seat is sealed by a peer: this peer's own
    // rows are never overwritten from the wire.
    if (!(rbe_core_remote_mask(core) & (1u << seat))) return 0;
    if (epoch != core->episode.epoch || load_tick != core->span_first) return 0;
    if (target_tick < core->episode.target_tick) return 0;
    if (target_tick > core->episode.target_tick && !rbe_core_extend(core, target_tick)) return 0;
    if (row_count == 0) return 1;
    if (!rows) return 0;
    for (uint32_t n = 0; n < row_count; ++n) {
        // Comparing against the remaining room avoids overflow in start_index + n, and the first
        // test keeps the subtraction from wrapping. With 11 rows and a start of 8, three rows fit:
        // indices 8, 9 and 10.
        if (start_index > core->span_count || n >= core->span_count - start_index) break;
        const uint32_t c = start_index + n;
        const RbeInputRow& in = rows[n];
        RbeInputRow& dst = span_row(core, c, seat);
        // A peer's prediction may fill an empty slot or replace another prediction, but does not
        // displace a confirmed row.
        if (in.present && !(in.predicted && dst.present && !dst.predicted)) {
            dst = in;
            dst.tick = core->span_first + c;
        }
        // Set outside the copy test, so a tick whose stored row was kept is sealed as well. The
        // break above keeps c below 64, which keeps the shift valid.
        core->seal[seat] |= uint64_t{1} << c;
    }
    return 1;
}

// Looks only at participating remote seats; with none, a ready span counts as sealed at once.
int rbe_core_all_sealed(const RbeInputCore* core) {
    if (!core || !core->span_ready) return 0;
    const uint64_t need = covering_mask(core->span_count);
    const uint32_t remote = rbe_core_remote_mask(core);
    for (uint32_t seat = 0; seat < kSeats; ++seat)
        if ((remote & (1u << seat)) && (core->seal[seat] & need) != need) return 0;
    return 1;
}

// The row is copied out even when it is absent, and the result tells which. Outside the span the
// destination is left untouched.
int rbe_core_row(const RbeInputCore* core, uint32_t seat, uint32_t tick, RbeInputRow* out) {
    if (!rbe_core_in_span(core, tick) || seat >= kSeats) return 0;
    const RbeInputRow& row = span_row(core, tick - core->span_first, seat);
    if (out) *out = row;
    return row.present;
}

// A start past the end, or no destination, is still a success with a count of 0; callers must read
// the count.
int rbe_core_copy_rows(const RbeInputCore* core, uint32_t seat, uint32_t start_index,
                       uint32_t maximum, RbeInputRow* destination, uint32_t* out_count) {
    if (out_count) *out_count = 0;
    if (!core || !core->span_ready || seat >= kSeats) return 0;
    uint32_t n = 0;
    if (destination)
        for (uint32_t c = start_index; c < core->span_count && n < maximum; ++c, ++n)
            destination[n] = span_row(core, c, seat);
    if (out_count) *out_count = n;
    return 1;
}

// Asks the row source again for the part of the range inside the span. A seat below 8 but beyond
// the seat count succeeds with nothing done, and so does a range that misses the span.
int rbe_core_refill_seat(RbeInputCore* core, uint32_t seat, uint32_t from_tick, uint32_t to_tick) {
    if (!core || !core->span_ready || seat >= kSeats) return 0;
    if (seat >= core->config.seat_count) return 1;
    const uint32_t last = core->span_first + core->span_count - 1;
    const uint32_t from = from_tick < core->span_first ? core->span_first : from_tick;
    const uint32_t to = to_tick > last ? last : to_tick;
    // The 64-bit counter lets the loop end when the last tick is the highest 32-bit value, where a
    // 32-bit counter would wrap to 0.
    for (uint64_t t = from; t <= to; ++t)
        capture(core, uint32_t(t) - core->span_first, seat, false);
    return 1;
}

// Wider than rbe_core_in_span: it also accepts ticks an extension could still bring in. With a
// first tick of 100 and a history of 64, that is 100 to 163.
int rbe_core_row_in_reach(const RbeInputCore* core, uint32_t tick) {
    if (!core || !core->span_ready) return 0;
    if (core->stage == RBE_CORE_IDLE || closed_stage(core->stage)) return 0;
    if (tick < core->span_first) return 0;
    return tick <= core->episode.target_tick || tick - core->span_first < core->config.history_len;
}

int rbe_core_in_span(const RbeInputCore* core, uint32_t tick) {
    if (!core || !core->span_ready || core->span_count == 0) return 0;
    return tick >= core->span_first && tick - core->span_first < core->span_count;
}

int rbe_core_row_sealed(const RbeInputCore* core, uint32_t seat, uint32_t tick) {
    if (!rbe_core_in_span(core, tick) || seat >= kSeats) return 0;
    const uint32_t index = tick - core->span_first;
    const RbeInputRow& row = span_row(core, index, seat);
    if (seat == core->config.local_seat) return row.present;
    if (core->seal[seat] & (uint64_t{1} << index)) return 1;
    return row.present && !row.predicted;
}

// Judges by bits alone, so for the local seat it depends on a refill having set them.
int rbe_core_seat_sealed(const RbeInputCore* core, uint32_t seat) {
    if (!core || seat >= kSeats || !core->span_ready) return 0;
    const uint64_t need = covering_mask(core->span_count);
    return (core->seal[seat] & need) == need;
}

// Four seats with a seat mask of 0b1011 and local seat 1 leave 0b1001. An observer's seat lies
// outside the count, so removing it takes away no player.
uint32_t rbe_core_remote_mask(const RbeInputCore* core) {
    if (!core) return 0;
    const uint32_t n = core->config.seat_count;
    uint32_t mask = (n >= 1 && n <= 8) ? (1u << n) - 1 : 0xFF;
    if (core->config.seat_mask) mask &= core->config.seat_mask;
    if (core->config.local_seat < 8) mask &= ~(1u << core->config.local_seat);
    return mask & 0xFF;
}

// With a mismatch at 100, the tip at 104 and an extension of 2 the target is 106. Where the sum
// would wrap, the later tick is used without the extension.
uint32_t rbe_core_episode_target(const RbeInputCore* core, uint32_t mismatch_tick,
                                 uint32_t tip_tick) {
    const uint32_t later = mismatch_tick > tip_tick ? mismatch_tick : tip_tick;
    if (!core) return later;
    const uint32_t ext = uint32_t(core->config.extension);
    return later > UINT32_MAX - ext ? later : later + ext;
}

// The window bounds the distance, so 16 admits 17 ticks. Loading at 100 for target 116 passes when
// 98 is confirmed but not when 101 is, since confirmed ticks must not be replayed. A confirmed
// tick of 0 means nothing is confirmed yet, and then only spans of up to three ticks pass.
int rbe_span_in_window(uint32_t load_tick, uint32_t target_tick, uint32_t confirmed_through,
                       uint32_t window) {
    if (target_tick < load_tick || target_tick - load_tick > window) return 0;
    if (confirmed_through != 0) return load_tick >= confirmed_through ? 1 : 0;
    return target_tick - load_tick < 3 ? 1 : 0;
}

int rbe_span_in_window16(uint32_t load_tick, uint32_t target_tick, uint32_t confirmed_through) {
    return rbe_span_in_window(load_tick, target_tick, confirmed_through, 16);
}

void rbe_core_mark_posted(RbeInputCore* core) {
    if (core) core->stage = RBE_CORE_POSTED;
}

// Succeeds once per posting, because the move to tiphold makes a second call fail. The target
// confirmed includes any extension made since the span was captured.
int rbe_core_commit(RbeInputCore* core) {
    if (!core || core->stage != RBE_CORE_POSTED || !core->span_ready) return 0;
    raise_confirmed(core, core->episode.target_tick);
    core->stage = RBE_CORE_TIPHOLD;
    return 1;
}

void rbe_core_close(RbeInputCore* core) {
    if (!core) return;
    raise_confirmed(core, core->episode.target_tick);
    core->stage = RBE_CORE_CLOSED;
}

// Takes the stage as given, without checking the order of stages; only the closed ones also
// confirm the target, as rbe_core_close does.
void rbe_core_set_stage(RbeInputCore* core, uint32_t stage) {
    if (!core) return;
    core->stage = stage;
    if (closed_stage(stage)) raise_confirmed(core, core->episode.target_tick);
}

void rbe_core_confirm_target(RbeInputCore* core) {
    if (core) raise_confirmed(core, core->episode.target_tick);
}

void rbe_core_raise_confirmed(RbeInputCore* core, uint32_t tick) {
    if (core) raise_confirmed(core, tick);
}

// Undoes confirmation, which raise_confirmed cannot do; a tick at or above the mark has no effect.
void rbe_core_lower_confirmed(RbeInputCore* core, uint32_t tick) {
    if (core && tick < core->confirmed_through) core->confirmed_through = tick;
}

int rbe_core_classify(const RbeInputCore* core, const RbeCompactRow* predicted,
                      const RbeCompactRow* actual, int flag) {
    RbeMispredictThresholds thresholds;
    rbe_thresholds_default(&thresholds);
    return rbe_classify(predicted, actual, flag, &thresholds, core ? &core->host.hooks : nullptr);
}

int rbe_core_note_push(RbeInputCore* core, const RbeCoreNote* note) {
    if (!core || !note) return 0;
    // One of the eight slots stays free so that equal head and tail can only mean empty. With head
    // 0 and tail 7 the next tail would be 0, so the push is refused.
    const uint32_t next = (core->note_tail + 1) % kNoteSlots;
    if (next == core->note_head) return 0;
    core->notes[core->note_tail] = *note;
    core->note_tail = next;
    return 1;
}

// A null destination discards the oldest note.
int rbe_core_note_pop(RbeInputCore* core, RbeCoreNote* out) {
    if (!core || core->note_head == core->note_tail) return 0;
    if (out) *out = core->notes[core->note_head];
    core->note_head = (core->note_head + 1) % kNoteSlots;
    return 1;
}

int rbe_core_note_pending(const RbeInputCore* core) {
    return core && core->note_head != core->note_tail ? 1 : 0;
}

uint32_t rbe_core_stage(const RbeInputCore* core) { return core ? core->stage : 0; }
// Open means not idle: a closed episode still answers 1 until the stage is put back to idle.
int rbe_core_is_open(const RbeInputCore* core) { return core && core->stage != RBE_CORE_IDLE; }
// Relies on the enum order, covering sealed, replaying and posted; a stage inserted between them
// would count as replay too.
int rbe_core_in_replay(const RbeInputCore* core) {
    return core && core->stage >= RBE_CORE_SEALED && core->stage <= RBE_CORE_POSTED;
}
int rbe_core_in_tiphold(const RbeInputCore* core) {
    return core && core->stage == RBE_CORE_TIPHOLD;
}
uint32_t rbe_core_tip_runway(const RbeInputCore* core) {
    return core ? core->config.tip_runway : 0;
}
uint32_t rbe_core_extension(const RbeInputCore* core) {
    return core ? uint32_t(core->config.extension) : 0;
}
uint32_t rbe_core_window(const RbeInputCore* core) { return core ? core->config.window : 16; }
uint32_t rbe_core_epoch(const RbeInputCore* core) { return core ? core->episode.epoch : 0; }
uint32_t rbe_core_mismatch_tick(const RbeInputCore* core) {
    return core ? core->episode.mismatch_tick : 0;
}
uint32_t rbe_core_load_tick(const RbeInputCore* core) { return core ? core->episode.load_tick : 0; }
// Follows rbe_core_seal_span and rbe_core_extend, so it can differ from the target the episode
// began with.
uint32_t rbe_core_target_tick(const RbeInputCore* core) {
    return core ? core->episode.target_tick : 0;
}
int32_t rbe_core_slot(const RbeInputCore* core) { return core ? core->episode.slot : -1; }
int rbe_core_is_follower(const RbeInputCore* core) { return core && core->episode.follower; }
uint32_t rbe_core_flags(const RbeInputCore* core) { return core ? core->episode.flags : 0; }
int rbe_core_within_window(const RbeInputCore* core) { return core && (core->episode.flags & 1); }
int rbe_core_is_observer(const RbeInputCore* core) {
    return core && core->config.local_seat >= core->config.seat_count;
}
int rbe_core_span_ready(const RbeInputCore* core) { return core && core->span_ready; }
uint32_t rbe_core_span_count(const RbeInputCore* core) { return core ? core->span_count : 0; }
uint32_t rbe_core_span_first(const RbeInputCore* core) { return core ? core->span_first : 0; }
uint32_t rbe_core_confirmed_through(const RbeInputCore* core) {
    return core ? core->confirmed_through : 0;
}
