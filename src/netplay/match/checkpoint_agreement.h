// Every peer of a match agreeing one checkpoint: the same boundary tick and
// a bit-identical machine state there. Seat 0 leads: an arrival barrier for
// the boundary, its proposal ("GBCP": identity, tick, SHA-1 of the state) to
// every guest, every guest's own proposal back compared byte for byte, and
// a ready barrier tagged with the proposal's digest. Run at a paired
// startup (tick 0), at a lockstep boundary, or beside the rollback driver
// (drain mode, once the boundary's inputs are confirmed). Stepped once per
// loop iteration; step never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netplay/match/match_timeline.h"

namespace gbaostrel {

// The GBCP proposal of `record` under `identity`.
std::vector<uint8_t> gba_checkpoint_proposal(const std::string& identity,
                                             const GbaCheckpointRecord& record);

// What a received proposal names; std::invalid_argument for a malformed one
// or one of another identity.
struct GbaCheckpointProposal {
    uint32_t tick = 0;
    uint8_t state_sha1[20] = {};
};
GbaCheckpointProposal read_checkpoint_proposal(const uint8_t* data, size_t size,
                                               const std::string& identity);

// The arrival barrier's tag for a boundary.
uint32_t checkpoint_arrival_tag(uint32_t boundary);

inline constexpr size_t kCheckpointProposalLimit = 1100;

class GbaCheckpointAgreement {
public:
    enum State : uint32_t {
        HostArrival = 0,
        HostCollect = 1,
        GuestProposal = 2,
        GuestReturn = 3,
        HostReady = 5,
        GuestReady = 6,
        Agreed = 7,
        Failed = 8,
    };

    // Throws std::invalid_argument "invalid checkpoint agreement
    // configuration", or (host, not draining) "proposed checkpoint is
    // unavailable or unconfirmed".
    GbaCheckpointAgreement(GbaMatchTimeline& timeline, OstrelNetSession* peer, uint32_t local_seat,
                           std::string identity, uint32_t confirmed, uint32_t boundary, bool drain);

    // 0 pending, 1 agreed, 2 failed. `now_ms` wraps at 32 bits.
    int step(uint32_t now_ms);
    // std::logic_error "checkpoint is not agreed by both peers" before agreement.
    const GbaCheckpointRecord& agreed_checkpoint() const;

    uint32_t confirmed;  // written by the match before each step in drain mode

    State state() const { return state_; }
    const std::string& error() const { return error_; }
    const std::string& identity() const { return identity_; }

    static constexpr uint32_t kTimeLimitMs = 60000;

private:
    void build_proposal();
    void step_state(bool arrived, int seat, uint8_t kind, uint8_t value, const uint8_t* data,
                    uint32_t size);
    void host_arrival();
    void host_collect(bool arrived, int seat, uint8_t kind, uint8_t value, const uint8_t* data,
                      uint32_t size);
    void guest_proposal(bool arrived, int seat, uint8_t kind, uint8_t value, const uint8_t* data,
                        uint32_t size);
    void guest_return(bool arrived, int seat, uint8_t kind, uint8_t value);
    void host_ready();
    void guest_ready();
    std::string timeout_text() const;
    uint32_t guest_mask() const;

    GbaMatchTimeline& timeline_;
    OstrelNetSession* peer_;
    uint32_t local_seat_;
    uint32_t seat_count_;
    uint32_t received_ = 0;
    std::string identity_;
    std::string error_;
    uint32_t target_;
    bool drain_;
    State state_;
    bool pending_ = false;
    bool started_ = false;
    uint32_t start_ms_ = 0;
    bool arrived_ = false;
    GbaCheckpointRecord record_;
    std::vector<uint8_t> proposal_;
    uint32_t tag_ = 0;
};

}  // namespace gbaostrel
