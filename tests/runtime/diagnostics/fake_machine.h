// A fake machine for replay session tests: byte regions that every frame
// changes from the frame's keys, a frame counter, save bytes, and a driver
// that calls the session the way the program's frame loop does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/diagnostics/replay_session.h"

namespace gbaostrel::debug::testing {

struct FakeMachine {
    std::vector<uint8_t> ewram = std::vector<uint8_t>(4096, 0);
    std::vector<uint8_t> iwram = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> call_stack = std::vector<uint8_t>(16, 0);
    std::vector<uint8_t> save = std::vector<uint8_t>(64, 0);
    uint64_t frame = 0;
    uint64_t save_generation = 0;
    uint16_t keys = 1023;
    uint64_t checkpoint_padding = 0;
    // Faults a replay machine can carry.
    uint64_t flip_ewram_at_frame = 0;  // 0: none
    bool call_stack_differs = false;

    void step();
    std::vector<uint8_t> serialize() const;
    bool load(const std::vector<uint8_t>& bytes);
};

struct FakeDriver {
    FakeMachine machine;
    ReplaySession session;
    uint64_t last_handled = UINT64_MAX;
    uint64_t load_generation = 0;
    bool capturing = true;
    // Keys the player holds at a frame (capture only).
    std::function<uint16_t(uint64_t)> player_keys = [](uint64_t f) {
        return static_cast<uint16_t>(0x3FF & ~(f % 7 == 0 ? 1u : 0u));
    };

    ReplayHooks hooks();
    ReplayConfig config(const std::string& directory) const;
    // One pass of the frame loop: the per-frame protocol, then one frame.
    // `after_input` runs between the input step and the frame (a state load).
    void run_frame(const std::function<void()>& after_input = {});
    // Replays until the session ended or failed, at most `limit` frames.
    void replay(uint64_t limit);
    void load_state(const std::vector<uint8_t>& bytes);
};

}  // namespace gbaostrel::debug::testing
