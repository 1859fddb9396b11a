// A cable hub joining two to four bare I/O blocks, as a session wires them.
#pragma once

#include <memory>
#include <vector>

#include "gba/io/gba_io.h"
#include "gba/link/link_hub.h"

namespace link_test {

constexpr uint32_t kSiomulti0 = 0x120;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kSend = 0x12A;
constexpr uint32_t kRcnt = 0x134;

struct Cable {
    explicit Cable(size_t n) : hub(n) {
        for (size_t i = 0; i < n; ++i) {
            io.push_back(std::make_unique<gba::GbaIo>());
            io.back()->attach_serial_device(&hub.endpoint(i));
        }
    }
    void write(size_t p, uint32_t o, uint16_t v) { io[p]->write16(o, v, true); }
    uint16_t read(size_t p, uint32_t o) { return io[p]->read16(o); }
    // Every port advances, as the session's device phase does.
    void advance(uint32_t cycles) {
        for (auto& i : io) i->advance_serial(cycles);
    }
    void all(uint32_t o, uint16_t v) {
        for (size_t p = 0; p < io.size(); ++p) write(p, o, v);
    }

    std::vector<std::unique_ptr<gba::GbaIo>> io;  // outlives the hub
    gba::GbaLinkHub hub;
};

}  // namespace link_test
