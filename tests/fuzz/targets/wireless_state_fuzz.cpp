// The wireless domain's "GRFU" loader, on a domain of as many adapters as the
// record's header names (1 to 4), each attached to a console. A refused
// record must leave the domain unchanged; an accepted one must save back to
// the same bytes, and the domain must then run its exchange and clock on it.
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz_target.h"
#include "gba/io/gba_io.h"
#include "gba/link/wireless_domain.h"
#include "gba/state/sim_state_stream.h"

namespace {

using Domain = gba::GbaWirelessDomain;

// A record of the given adapters, written as the domain writes its own.
fuzz::Bytes record_of(const std::vector<Domain::Adapter>& adapters) {
    SimStateWriter w;
    w.write_header("GRFU", 1);
    w.write_u32(static_cast<uint32_t>(adapters.size()));
    for (const Domain::Adapter& a : adapters) Domain::write_adapter_record(w, a);
    return w.bytes;
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    // A parent in the middle of a reply and of a transfer, its child in slot
    // 0 waiting with an event queued, bytes on both sides.
    Domain pair(2);
    std::vector<Domain::Adapter> linked{pair.adapter(0), pair.adapter(1)};
    Domain::Adapter& p = linked[0];
    p.hosting = p.accepting = p.advertising = true;
    p.children[0] = 1;
    p.exchange_state = Domain::kReplying;
    p.command = 0xA6;
    p.word_count = 3;
    p.word_index = 1;
    p.out_len = 40;
    p.child_data_len[0] = 3;
    p.delivery_at = 4096;
    p.siocnt = 0x1083;
    p.transfer_busy = true;
    p.transfer_done_at = 256;
    Domain::Adapter& c = linked[1];
    c.parent = 0;
    c.own_slot = 0;
    c.out_len = 16;
    c.data_pending = true;
    c.parent_data_len = 87;
    c.wait_mode = c.event_pending = true;
    c.event_code = 0x28;
    c.exchange_state = Domain::kIdle;
    const fuzz::Bytes bytes = record_of(linked);
    if (!pair.load_state(bytes.data(), bytes.size(), nullptr)) __builtin_trap();
    return {Domain(2).save_state(), Domain(1).save_state(), Domain(4).save_state(), bytes};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t n = size > 8 && data[8] >= 1 && data[8] <= 4 ? data[8] : 2;
    std::vector<std::unique_ptr<gba::GbaIo>> io;
    Domain domain(n);
    for (size_t i = 0; i < n; ++i) {
        io.push_back(std::make_unique<gba::GbaIo>());
        io.back()->attach_serial_device(&domain.endpoint(i));
    }
    const fuzz::Bytes before = domain.save_state();
    std::string error;
    if (!domain.load_state(data, size, &error)) {
        if (error.empty() || domain.save_state() != before) __builtin_trap();
        return 0;
    }
    if (domain.save_state() != fuzz::Bytes(data, data + size)) __builtin_trap();
    // Run what the record set up: transfers, deliveries, events, commands. A
    // clock at the end of the counter is refused by its overflow error.
    try {
        for (int round = 0; round < 8; ++round) {
            for (size_t i = 0; i < n; ++i) {
                gba::GbaIo& port = *io[i];
                port.write16(0x120, static_cast<uint16_t>(0x0600 | round), true);
                port.write16(0x122, 0x9966, true);
                port.write16(0x128, static_cast<uint16_t>(0x1082 | (round & 1)), true);
                (void)port.read16(0x128);
            }
            for (auto& port : io) port->advance_serial(4096);
        }
        io[0]->attach_serial_device(nullptr);
        for (auto& port : io) port->advance_serial(300000);
    } catch (const std::overflow_error&) {
    }
    return 0;
}
