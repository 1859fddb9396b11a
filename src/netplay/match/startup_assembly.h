// The start of a netplay match: every guest uploads its player's record
// (save and clock seed) to the host (seat 0), the host checks and applies
// every record and broadcasts their assembly, every guest checks that the
// host kept its record byte for byte and applies all of them, and the host's
// offer of the whole session's digest is confirmed by every guest. Then each
// side starts its input timeline from an empty input. Stepped once per loop
// iteration; never blocks and never throws from step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/multiplayer/multiplayer_session.h"

struct OstrelNetSession;

namespace gbaostrel {

enum class GbaStartupPhase : uint32_t {
    upload = 0,
    collect = 1,
    broadcast = 2,
    receive = 3,
    confirm = 4,
    answer = 5,
    done = 6,
    failed = 7,
};

class GbaStartupAssembly {
public:
    // Throws std::invalid_argument for a session that has already run, a
    // peer session of another seat, a seat or player count out of range, an
    // identity of 0 or more than 1,024 bytes, or a seed beyond 2099. Starts
    // the local machine's clock at the seed.
    GbaStartupAssembly(GbaMultiplayerSession& session, OstrelNetSession* peer, uint32_t local_seat,
                       std::string identity, uint64_t rtc_seed);

    // 0 pending, 1 done, 2 failed (the reason in error_text). `now_ms` is a
    // wrapping 32-bit millisecond clock.
    int step(uint32_t now_ms);
    // A guest's check and application of the host's broadcast.
    void apply_assembly(const uint8_t* data, size_t size);

    GbaStartupPhase phase() const { return phase_; }
    const std::string& error_text() const { return error_text_; }
    const std::vector<uint8_t>& local_record() const { return records_[local_seat_]; }

    static constexpr uint32_t kTimeoutMs = 60000;

private:
    void step_phase();
    void step_upload(bool arrived, int seat, uint8_t kind, uint8_t value);
    void step_collect(int seat, uint8_t kind, uint8_t value, const uint8_t* data, uint32_t size);
    void step_broadcast(bool arrived, int seat, uint8_t kind, uint8_t value);
    void step_receive(int seat, uint8_t kind, uint8_t value, const uint8_t* data, uint32_t size);
    void step_confirm();
    void step_answer();
    void finish();
    std::string timeout_text() const;

    GbaMultiplayerSession& session_;
    OstrelNetSession* peer_;
    uint32_t local_seat_;
    uint32_t player_count_;
    std::string identity_;
    std::string error_text_;
    GbaStartupPhase phase_;
    std::vector<std::vector<uint8_t>> records_;
    std::vector<uint8_t> broadcast_;
    bool action_started_ = false;
    bool clock_started_ = false;
    uint32_t start_ms_ = 0;
};

}  // namespace gbaostrel
