// A console bus on the heap (it is a few hundred kilobytes) with a recorded
// unmapped-access report.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace gba_test {

struct UnmappedAccess {
    uint32_t address;
    uint32_t value;
    bool is_write;
    uint8_t width;
};

class RecordingBus : public gba::GbaBus {
public:
    void on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) override {
        unmapped.push_back({address, value, is_write, width});
    }
    std::vector<UnmappedAccess> unmapped;
};

// The clock runs on emulated cycles, so that a state saved twice does not
// differ because the host's second turned over in between.
inline std::unique_ptr<RecordingBus> make_bus() {
    auto bus = std::make_unique<RecordingBus>();
    bus->rtc.use_cycle_clock(0, 0);
    return bus;
}

}  // namespace gba_test
