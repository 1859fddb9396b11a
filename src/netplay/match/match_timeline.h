// The simulation side of a netplay match: runs the linked machines one tick
// at a time from published input rows, keeps tick-keyed snapshots ("GBN1")
// in a snapshot ring, and answers the rollback driver, the peer session's
// lockstep exchange and the ring through their callback tables. A tick is
// one frame of every machine; the tick counter is a boundary (the number of
// the next tick to run) and the snapshot of tick t is the state before t.
//
// Host callbacks never throw: a failure is recorded (the first text kept)
// and answered with false, 0 or nothing; once failed, no tick runs until
// reset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "netplay/net/ostrel_net.h"
#include "netplay/rollback/rb_driver.h"
#include "netplay/rollback/snapshot_ring.h"
#include "runtime/multiplayer/multiplayer_session.h"

namespace gbaostrel {

inline constexpr uint32_t kNoTick = 0xFFFFFFFFu;
inline constexpr uint32_t kTimelineRingSlots = 120;
inline constexpr uint16_t kCheckpointFlagBit = 1u << 10;

// The boundary state of one tick: a whole-session snapshot ("GBSS").
struct GbaCheckpointRecord {
    uint32_t tick = 0;
    std::vector<uint8_t> state;
};

// One presented frame of the local seat's machine.
struct GbaNetplayFrame {
    struct Run {
        uint32_t rate_hz = 0;
        uint64_t count = 0;
    };
    uint32_t tick = 0;
    uint32_t machine_id = 0;
    uint8_t picture[240 * 160 * 3] = {};
    std::vector<int16_t> samples;
    std::vector<Run> runs;
};

// The controller packet of one seat: 0 bytes (no keys) or 2 bytes, the key
// word little-endian (bits 0-9 the keys, bit 10 the save-and-leave flag).
// False for any other packet.
bool gba_decode_controller_packet(const OstrelNetInputSample& sample, uint16_t* word);

// The flagged tick folded into a state digest (unchanged without one).
uint32_t mix_flagged_digest(uint32_t digest, uint32_t flagged_tick);

// The GBSS bytes of a "GBN1" blob saved at tick `tick`, and the flagged
// tick it carried; std::invalid_argument for a header that does not fit.
struct GbaSnapshotPayload {
    uint32_t flagged_tick;
    const uint8_t* state;
    size_t size;
};
GbaSnapshotPayload gba_snapshot_payload(const void* blob, uint64_t size, uint32_t tick);

class GbaMatchTimeline;
// Fills the three callback tables with the timeline's callbacks.
void bind_hosts(GbaMatchTimeline& timeline, QnetSnapRingHost& ring, QnetRbHost& rollback,
                OstrelNetHost& net);

class GbaMatchTimeline {
public:
    // std::invalid_argument for more than 8 seats.
    explicit GbaMatchTimeline(GbaMultiplayerSession& session);
    ~GbaMatchTimeline();
    GbaMatchTimeline(const GbaMatchTimeline&) = delete;
    GbaMatchTimeline& operator=(const GbaMatchTimeline&) = delete;

    std::function<uint16_t(uint32_t frame)> key_source;

    void reset();
    void fail(const std::string& text);
    const std::vector<uint8_t>& snapshot();
    bool blob_for_tick(uint32_t tick, std::vector<uint8_t>& out);
    bool checkpoint_at(uint32_t tick, uint32_t confirmed, GbaCheckpointRecord& out);
    bool checkpoint_matches(const GbaCheckpointRecord& record);
    void set_checkpoint_target(uint32_t tick);
    std::optional<uint32_t> flagged_tick_confirmed(uint32_t confirmed) const;
    void publish_row(uint32_t tick, const RbeInputRow* rows, uint32_t seat_count, int replay);
    bool run_published_tick();
    int step_lockstep(OstrelNetSession* peer);
    // std::out_of_range "unknown local input seat".
    bool take_frame(uint32_t local_seat, GbaNetplayFrame& out);

    // The callback tables, bound to this timeline.
    const QnetRbHost& rollback_host() const { return rollback_host_; }
    const OstrelNetHost& net_host() const { return net_host_; }

    uint32_t sim_tick() const { return sim_tick_; }
    bool failed() const { return failed_; }
    bool resimulating() const { return resimulating_; }
    bool published() const { return published_; }
    const std::string& error() const { return error_; }
    uint32_t first_flagged_tick() const { return first_flagged_tick_; }
    uint32_t checkpoint_target() const { return checkpoint_target_; }
    bool holds_checkpoint_state() const { return !checkpoint_state_.empty(); }
    const std::vector<uint32_t>& saved_ticks() const { return saved_ticks_; }
    GbaMultiplayerSession& session() { return session_; }

    // What the callback tables call (public for the tables and for tests).
    bool save_snapshot(uint32_t tick);
    bool load_ring_snapshot(uint32_t tick);
    bool ring_has(uint32_t tick) const;
    bool ring_oldest(uint32_t* tick) const;
    void drop_after(uint32_t tick);
    void resim_begin();
    void resim_end();
    uint32_t digest_master();
    void digest_parts(uint32_t out[4]);
    void encode_sample(uint32_t frame, OstrelNetInputSample* out);
    void deliver_row(uint32_t frame, const OstrelNetInputSample* samples, uint8_t seat_count);
    bool make_blob(uint32_t tick, void** blob, uint64_t* size);
    bool load_blob(uint32_t tick, const void* blob, uint64_t size);
    void request_return_to_lobby();

private:
    void drop_audio();

    GbaMultiplayerSession& session_;
    QnetSnapshotRing* ring_ = nullptr;
    QnetSnapRingHost ring_host_{};
    QnetRbHost rollback_host_{};
    OstrelNetHost net_host_{};
    uint64_t change_count_ = 0;
    uint64_t cache_stamp_ = ~uint64_t{0};
    uint64_t cache_cycles_ = 0;
    std::vector<uint8_t> cached_state_;
    uint32_t cached_digest_ = 0;
    uint32_t checkpoint_target_ = kNoTick;
    std::vector<uint8_t> checkpoint_state_;
    std::vector<uint16_t> row_;
    uint32_t sim_tick_ = 0;
    bool published_ = false;
    bool resimulating_ = false;
    bool failed_ = false;
    bool presentable_ = false;
    std::string error_;
    uint32_t recovery_tick_ = 0;
    std::vector<uint8_t> recovery_state_;
    std::vector<uint32_t> saved_ticks_;
    uint32_t first_flagged_tick_ = kNoTick;
    bool row_flagged_ = false;
};

}  // namespace gbaostrel
