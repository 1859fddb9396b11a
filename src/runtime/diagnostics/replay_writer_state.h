// The state shared by the replay writer's producer (game thread) and its
// writer thread; see replay_writer.h for the ordering rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/diagnostics/replay_writer.h"

namespace gbaostrel::debug {

struct ReplayWriterState {
    std::vector<uint8_t> ring = std::vector<uint8_t>(kReplayRingBytes, 0);
    std::atomic<uint64_t> read_position{0};       // writer thread
    std::atomic<uint64_t> published_position{0};  // game thread
    std::atomic<int32_t> status{0};               // changed only from 0
    bool queue_full = false;                      // game thread
    std::atomic<bool> stop{false};
    uint64_t write_position = 0;  // game thread
    std::thread thread;
    bool joined = false;
    uint64_t test_delay_us = 0;  // read once when the writer is created

    void set_status(int32_t value) {
        int32_t expected = 0;
        status.compare_exchange_strong(expected, value);
    }
};

// Body of the writer thread.
void replay_writer_run(ReplayWriterState& state);

}  // namespace gbaostrel::debug
