/*
 * Advances the linked machines one tick at a time in two halves: publish_row checks and stores the
 * keys for the current tick, then run_published_tick runs one frame with them and moves the
 * boundary on. Saves and loads go through the ring, which calls back into make_blob and load_blob
 * of the same object; a load sets sim_tick_ back, and replayed rows are accepted only between
 * resim_begin and resim_end. The published, resimulating, failed and presentable flags decide
 * which calls are accepted.
 */
#include "netplay/match/match_timeline.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "netplay/net/qnet.h"

namespace gbaostrel {

GbaMatchTimeline::GbaMatchTimeline(GbaMultiplayerSession& session) : session_(session) {
    const size_t seats = session_.config().seats.size();
    if (seats > 8)
        throw std::invalid_argument("session exceeds this ostrel-net version's seat capacity");
    row_.assign(seats, 0);
    recovery_state_ = session_.snapshot();
    ring_ = qnet_snap_ring_create(kTimelineRingSlots);
    if (!ring_) throw std::bad_alloc();
    bind_hosts(*this, ring_host_, rollback_host_, net_host_);
}

GbaMatchTimeline::~GbaMatchTimeline() { qnet_snap_ring_destroy(ring_); }

void GbaMatchTimeline::drop_audio() { session_.discard_audio(); }

void GbaMatchTimeline::reset() {
    ++change_count_;
    std::vector<uint8_t> present = session_.snapshot();
    // Only the captured bytes go. The target tick stays set, so a checkpoint planned before the
    // match starts is still captured when sim_tick_ reaches it.
    checkpoint_state_.clear();
    sim_tick_ = 0;
    published_ = resimulating_ = failed_ = presentable_ = false;
    drop_audio();
    error_.clear();
    saved_ticks_.clear();
    qnet_snap_ring_clear(ring_);
    first_flagged_tick_ = kNoTick;
    row_flagged_ = false;
    recovery_tick_ = 0;
    // The machines keep their present state and only the numbering restarts, so this state now
    // answers for tick 0 even when the ring has no blob for it.
    recovery_state_ = std::move(present);
    std::fill(row_.begin(), row_.end(), 0);
}

void GbaMatchTimeline::fail(const std::string& text) {
    if (error_.empty()) error_ = text;
    failed_ = true;
    presentable_ = false;
    drop_audio();
}

const std::vector<uint8_t>& GbaMatchTimeline::snapshot() {
    if (cache_stamp_ == change_count_ && cache_cycles_ == session_.clock()) return cached_state_;
    // Invalidate the stamp first: if the snapshot throws, no old stamp can vouch for the cached
    // bytes. The session clock is compared as well, to notice a session advanced without
    // change_count_ moving.
    cache_stamp_ = ~uint64_t{0};
    cached_state_ = session_.snapshot();
    cached_digest_ = state_digest_fnv1a(cached_state_.data(), cached_state_.size());
    cache_stamp_ = change_count_;
    cache_cycles_ = session_.clock();
    return cached_state_;
}

bool GbaMatchTimeline::blob_for_tick(uint32_t tick, std::vector<uint8_t>& out) {
    if (tick == sim_tick_) {
        out = session_.snapshot();
        return true;
    }
    uint64_t size = 0;
    if (const void* blob = qnet_snap_ring_get(ring_, tick, &size)) {
        // Ring blobs carry a header that the other sources lack; it is stripped so that states
        // from any source compare byte for byte.
        const GbaSnapshotPayload payload = gba_snapshot_payload(blob, size, tick);
        out.assign(payload.state, payload.state + payload.size);
        return true;
    }
    if (tick == checkpoint_target_ && !checkpoint_state_.empty()) {
        out = checkpoint_state_;
        return true;
    }
    if (tick == recovery_tick_ && !recovery_state_.empty()) {
        out = recovery_state_;
        return true;
    }
    return false;
}

bool GbaMatchTimeline::checkpoint_at(uint32_t tick, uint32_t confirmed, GbaCheckpointRecord& out) {
    if (published_ || resimulating_ || tick > sim_tick_) return false;
    // The state before tick t depends on the inputs up to t - 1, so tick 300 needs confirmed to be
    // at least 299. Tick 0 depends on no input. kNoTick is tested by itself because as a number it
    // would pass the comparison.
    if (tick != 0 && (confirmed == kNoTick || confirmed < tick - 1)) return false;
    std::vector<uint8_t> state;
    if (!blob_for_tick(tick, state)) return false;
    out.tick = tick;
    out.state = std::move(state);
    return true;
}

bool GbaMatchTimeline::checkpoint_matches(const GbaCheckpointRecord& record) {
    if (published_ || resimulating_) return false;
    std::vector<uint8_t> state;
    return blob_for_tick(record.tick, state) && state == record.state;
}

void GbaMatchTimeline::set_checkpoint_target(uint32_t tick) {
    checkpoint_target_ = tick;
    checkpoint_state_.clear();
}

std::optional<uint32_t> GbaMatchTimeline::flagged_tick_confirmed(uint32_t confirmed) const {
    // A confirmed tick at or past sim_tick_ covers ticks that have not run, whose flags are not
    // known yet. With sim_tick_ 50 and the first flag at 40, confirmed 39 gives nothing and 40
    // gives 40.
    if (confirmed == kNoTick || confirmed >= sim_tick_ || published_ || resimulating_)
        return std::nullopt;
    if (first_flagged_tick_ != kNoTick && confirmed >= first_flagged_tick_)
        return first_flagged_tick_;
    return std::nullopt;
}

void GbaMatchTimeline::publish_row(uint32_t tick, const RbeInputRow* rows, uint32_t seat_count,
                                   int replay) {
    if (tick != sim_tick_ || seat_count != row_.size() || !rows || published_ ||
        (replay != 0) != resimulating_) {
        fail("invalid netplay input publication boundary");
        return;
    }
    row_flagged_ = false;
    for (uint32_t seat = 0; seat < seat_count; ++seat) {
        if (!rows[seat].present) {
            fail("missing netplay input seat");
            return;
        }
        // Only the ten key bits reach the machines. Bit 10 from any seat flags the whole row
        // instead, so a checkpoint request does not press a key.
        row_[seat] = rows[seat].buttons & 0x3FF;
        row_flagged_ = row_flagged_ || (rows[seat].buttons & kCheckpointFlagBit) != 0;
    }
    published_ = true;
}

bool GbaMatchTimeline::run_published_tick() {
    if (!published_ || failed_) return false;
    try {
        presentable_ = false;
        drop_audio();
        // Captured just before the target tick runs, and again if that tick is replayed, so the
        // bytes follow the latest inputs.
        if (sim_tick_ == checkpoint_target_) checkpoint_state_ = snapshot();
        // Counted before and after the frame: the first keeps the cached snapshot from matching if
        // run_frame throws part way, the second marks the finished state as new.
        ++change_count_;
        session_.run_frame(row_.data(), row_.size());
        ++change_count_;
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
    if (row_flagged_ && first_flagged_tick_ == kNoTick) first_flagged_tick_ = sim_tick_;
    if (resimulating_) drop_audio();
    ++sim_tick_;
    published_ = false;
    presentable_ = !resimulating_;
    return true;
}

int GbaMatchTimeline::step_lockstep(OstrelNetSession* peer) {
    if (!peer || failed_ || resimulating_) return 0;
    ostrel_net_pump(peer);
    if (ostrel_net_step_input(peer, sim_tick_) != 1) return 0;
    if (!run_published_tick()) return 0;
    // The peer session moves on only after the tick has run, so its frame count and sim_tick_ stay
    // in step when a row is late.
    ostrel_net_advance_frame(peer);
    return 1;
}

bool GbaMatchTimeline::take_frame(uint32_t local_seat, GbaNetplayFrame& out) {
    if (local_seat >= row_.size()) throw std::out_of_range("unknown local input seat");
    if (!presentable_ || resimulating_ || published_ || failed_) return false;
    GbaMultiplayerSession::Machine& m = session_.machine(session_.config().seats[local_seat]);
    // sim_tick_ already names the next tick. presentable_ is set only after it has been raised, so
    // this cannot wrap below zero.
    out.tick = sim_tick_ - 1;
    out.machine_id = static_cast<uint32_t>(m.id);
    std::memcpy(out.picture, m.ppu.presented_frame(), sizeof out.picture);
    out.samples.clear();
    out.runs.clear();
    int16_t chunk[1024];
    for (;;) {
        uint32_t rate = 0;
        const size_t n = m.bus.apu.drain_output(chunk, std::size(chunk), &rate);
        if (n == 0) break;
        out.samples.insert(out.samples.end(), chunk, chunk + n);
        // Chunks of 1024 and 300 values at one rate, then 200 at another, give two runs of 1324
        // and 200.
        if (out.runs.empty() || out.runs.back().rate_hz != rate) out.runs.push_back({rate, 0});
        out.runs.back().count += n;
    }
    drop_audio();
    presentable_ = false;
    return true;
}

bool GbaMatchTimeline::save_snapshot(uint32_t tick) {
    if (!qnet_snap_ring_save(ring_, tick, &ring_host_)) return false;
    // A save may push older ticks out of the ring, so the list is pruned against it. A replay can
    // save the same tick again, hence the search before adding.
    std::erase_if(saved_ticks_, [&](uint32_t t) { return !qnet_snap_ring_has(ring_, t); });
    if (std::find(saved_ticks_.begin(), saved_ticks_.end(), tick) == saved_ticks_.end())
        saved_ticks_.push_back(tick);
    return true;
}

bool GbaMatchTimeline::load_ring_snapshot(uint32_t tick) {
    return qnet_snap_ring_load(ring_, tick, &ring_host_) != 0;
}

bool GbaMatchTimeline::ring_has(uint32_t tick) const {
    return qnet_snap_ring_has(ring_, tick) != 0;
}

bool GbaMatchTimeline::ring_oldest(uint32_t* tick) const {
    if (qnet_snap_ring_count(ring_) == 0) return false;
    if (tick) *tick = qnet_snap_ring_oldest(ring_);
    return true;
}

void GbaMatchTimeline::drop_after(uint32_t tick) {
    qnet_snap_ring_drop_after(ring_, tick);
    std::erase_if(saved_ticks_, [&](uint32_t t) { return t > tick; });
    // A capture for a later target came from the discarded ticks. One for this very tick stays
    // valid, as it is the state before the tick.
    if (checkpoint_target_ != kNoTick && tick < checkpoint_target_) checkpoint_state_.clear();
}

void GbaMatchTimeline::resim_begin() {
    resimulating_ = true;
    presentable_ = false;
    drop_audio();
}

void GbaMatchTimeline::resim_end() {
    drop_audio();
    resimulating_ = false;
}

uint32_t GbaMatchTimeline::digest_master() {
    try {
        // Called to refresh cached_digest_; the returned bytes are not needed.
        snapshot();
    } catch (const std::exception& e) {
        fail(e.what());
        return 0;
    }
    return mix_flagged_digest(cached_digest_, first_flagged_tick_);
}

void GbaMatchTimeline::digest_parts(uint32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    try {
        snapshot();
        const SessionDigestParts parts = session_.digest_parts();
        out[0] = mix_flagged_digest(cached_digest_, first_flagged_tick_);
        out[1] = parts.first_machine;
        out[2] = parts.other_machines;
        out[3] = mix_flagged_digest(parts.session_state, first_flagged_tick_);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void GbaMatchTimeline::request_return_to_lobby() { failed_ = true; }

}  // namespace gbaostrel
