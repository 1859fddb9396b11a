// One online match of linked GBA machines as one local player sees it: the
// peer session carrying every seat's keys, the startup (the assembly of
// every player's save and clock, or a tick-0 agreement on a restored paired
// checkpoint), the timeline run through the rollback driver or delay-based
// lockstep, and the save-and-leave checkpoint: a key bit every peer sees, a
// boundary derived from confirmed inputs, an agreement on the exact state
// there, and the paired checkpoint file. Stepped once per loop iteration on
// one thread; step never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "netplay/match/checkpoint_agreement.h"
#include "netplay/match/match_timeline.h"
#include "netplay/match/paired_checkpoint.h"
#include "netplay/match/startup_assembly.h"

namespace gbaostrel {

struct GbaNetplayMatchOptions {
    OstrelNetConfig net{};
    std::string transport_identity;
    uint32_t identity_hash = 0;
    uint64_t start_time = 0;
    uint32_t prediction = 6;
    bool rollback = true;
    bool rollback_pacing = false;
    uint32_t checkpoint_tick = 0;
    bool paired_startup = false;
};

struct GbaPeerAvailability {
    uint32_t status = 0;  // 0 not running, 1 fine, 2 some silent, 3 timed out, 4 left
    uint32_t ms_left = 60000;
    uint32_t seats = 0;
};

// Peer availability from the peer session's statistics and liveness.
GbaPeerAvailability gba_peer_availability(const OstrelNetSession* session);

class GbaNetplayMatch {
public:
    enum State : uint32_t { Startup = 0, Running = 1, Agreeing = 2, Agreed = 3, ReturnToLobby = 4 };

    GbaNetplayMatch(GbaMultiplayerSession& session, GbaNetplayMatchOptions options);
    ~GbaNetplayMatch();
    GbaNetplayMatch(const GbaNetplayMatch&) = delete;
    GbaNetplayMatch& operator=(const GbaNetplayMatch&) = delete;

    // 0 no tick, 1 a live tick, 2 a replayed tick ran.
    int step(bool advance);
    void request_checkpoint();
    // std::invalid_argument for a boundary that is 0, behind the timeline,
    // planned twice, or past the running states.
    void plan_checkpoint(uint32_t boundary);
    const GbaCheckpointRecord& agreed_checkpoint() const;
    bool save_paired_checkpoint(const std::filesystem::path& location, std::string* error) const;
    uint64_t ticks_resimulated() const;
    bool take_frame(GbaNetplayFrame& out);
    void fail(const std::string& text);

    std::function<uint16_t(uint32_t frame)> key_source;
    OstrelNetSession* net_session() const { return net_session_; }
    GbaMatchTimeline& timeline() { return *timeline_; }
    const std::string& match_identity() const { return match_identity_; }

    State state = Startup;
    GbaPeerAvailability peer;
    std::string error;
    uint32_t checkpoint_target = 0;
    bool checkpoint_requested = false;

private:
    uint16_t local_keys(uint32_t frame) const;
    void start_rollback();
    int step_running(bool advance);
    int finish(uint32_t boundary, uint32_t confirmed);
    void drop_driver();

    GbaMultiplayerSession& session_;
    GbaNetplayMatchOptions options_;
    std::unique_ptr<GbaMatchTimeline> timeline_;
    OstrelNetSession* net_session_ = nullptr;
    QnetRbDriver* driver_ = nullptr;
    std::unique_ptr<GbaStartupAssembly> startup_;
    std::unique_ptr<GbaCheckpointAgreement> agreement_;
    std::string match_identity_;
    uint32_t local_seat_ = 0;
    int32_t seat_count_ = 2;
    int32_t input_delay_ = 2;
    int32_t prediction_ = 6;
    uint64_t ticks_resimulated_ = 0;
    bool agreement_reached_ = false;
};

// Sleeps 1 ms (the rest again when interrupted); nothing to release.
void netplay_pacer_idle();
void netplay_pacer_release();

}  // namespace gbaostrel
