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

inline std::unique_ptr<RecordingBus> make_bus() { return std::make_unique<RecordingBus>(); }

}  // namespace gba_test
