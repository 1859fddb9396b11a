// The cable hub's "GLNK" loader, on a hub of as many ports as the blob's
// header names (2 to 4), each attached to a console. A refused blob must leave
// the hub unchanged; an accepted one must save back to the same bytes, and
// the hub must then complete what it holds.
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_target.h"
#include "gba/io/gba_io.h"
#include "gba/link/link_hub.h"

namespace {

struct Wired {
    explicit Wired(size_t n) : hub(n) {
        for (size_t i = 0; i < n; ++i) {
            io.push_back(std::make_unique<gba::GbaIo>());
            io.back()->attach_serial_device(&hub.endpoint(i));
        }
    }
    void advance(uint32_t cycles) {
        for (auto& port : io) port->advance_serial(cycles);
    }
    std::vector<std::unique_ptr<gba::GbaIo>> io;
    gba::GbaLinkHub hub;
};

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    std::vector<fuzz::Bytes> seeds;
    for (size_t n = 2; n <= 4; ++n) {
        Wired idle(n);
        seeds.push_back(idle.hub.save_state());
        // A multiplayer transfer in flight.
        Wired busy(n);
        for (auto& port : busy.io) port->write16(0x134, 0, true);
        for (auto& port : busy.io) port->write16(0x128, 0x6003, true);
        busy.io[0]->write16(0x128, 0x6083, true);
        busy.advance(100);
        seeds.push_back(busy.hub.save_state());
    }
    // A normal 32-bit transfer in flight.
    Wired normal(2);
    for (auto& port : normal.io) port->write16(0x134, 0, true);
    normal.io[1]->write16(0x128, 0x1080, true);
    normal.io[0]->write16(0x128, 0x1081, true);
    normal.advance(1000);
    seeds.push_back(normal.hub.save_state());
    for (const fuzz::Bytes& seed : seeds) {
        Wired fresh(seed[8]);
        if (!fresh.hub.load_state(seed.data(), seed.size(), nullptr)) __builtin_trap();
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t n = size > 8 && data[8] >= 2 && data[8] <= 4 ? data[8] : 2;
    Wired w(n);
    const fuzz::Bytes before = w.hub.save_state();
    std::string error;
    if (!w.hub.load_state(data, size, &error)) {
        if (error.empty() || w.hub.save_state() != before) __builtin_trap();
        return 0;
    }
    if (w.hub.save_state() != fuzz::Bytes(data, data + size)) __builtin_trap();
    // Each port runs up to its next event, as a device scheduler would; a
    // clock at the end of the counter is refused by its overflow error.
    try {
        for (int round = 0; round < 16; ++round) {
            for (size_t p = 0; p < n; ++p) {
                (void)w.io[p]->read16(0x128);
                const uint32_t d = w.io[p]->cycles_to_next_serial_event();
                if (d != 0) w.io[p]->advance_serial(d < 20000 ? d : 20000);
            }
        }
    } catch (const std::overflow_error&) {
    }
    return 0;
}
