// The wireless adapters of a linked session and the radio space they share.
// Each console talks to its own adapter through its serial registers (32-bit
// normal mode): a handshake, then commands framed as a 0x9966 header word and
// parameter words, each answered by a reply clocked back word by word. The
// adapters host, list, connect, send and receive among themselves through the
// domain. Every adapter keeps its own clock; the domain acts at the smallest
// clock of the attached adapters, so an event takes effect only once every
// attached console has reached it. Nothing here calls the execution core and
// nothing allocates on the register or clock paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/serial/serial_device.h"

class SimStateWriter;
class SimStateReader;

namespace gba {

class GbaWirelessDomain {
public:
    static constexpr size_t kMaxAdapters = 256;
    static constexpr size_t kMaxSlots = 4;
    static constexpr size_t kWordCapacity = 255;
    static constexpr size_t kParentDataBytes = 87;
    static constexpr size_t kChildDataBytes = 16;
    // Bytes of one adapter in the "GRFU" record.
    static constexpr size_t kAdapterRecordBytes = 1388;

    enum ExchangeState : uint8_t {
        kHandshake = 0,
        kIdle = 1,
        kReceiving = 2,
        kReplying = 3,
        kHalted = 4,
    };

    // One adapter. The field order is the order of its saved record.
    struct Adapter {
        uint64_t cycle = 0;
        uint64_t transfer_done_at = 0;
        // 0: no delivery scheduled.
        uint64_t delivery_at = 0;
        // 0: no time-out.
        uint64_t wait_deadline = 0;
        uint64_t advertised_at = 0;
        uint32_t siodata32 = 0;
        uint32_t transfer_word = 0;
        // Bits 0-7 the wait time-out in frames, bits 16-17 the withheld
        // child slots.
        uint32_t setup_word = 0;
        // Bits 2 and 15 are always stored clear.
        uint16_t siocnt = 0;
        uint16_t rcnt = 0x8000;
        uint16_t handshake_last = 0;
        uint16_t adapter_id = 0x6000;
        uint8_t handshake_step = 0;
        uint8_t command = 0;
        uint16_t word_count = 0;
        uint16_t word_index = 0;
        uint8_t exchange_state = kHandshake;
        bool handshake_seen = false;
        bool transfer_busy = false;
        bool wait_mode = false;
        bool event_pending = false;
        bool event_header_sent = false;
        bool hosting = false;
        bool accepting = false;
        bool searching = false;
        bool advertising = false;
        bool data_pending = false;
        // 0x27 time-out, 0x28 data arrived, 0x29 disconnected.
        uint8_t event_code = 0;
        uint8_t slot_count = 4;
        // 255: no parent.
        uint8_t own_slot = 255;
        int32_t parent = -1;
        int32_t children[kMaxSlots] = {-1, -1, -1, -1};
        uint32_t game_info[6] = {};
        uint32_t words[kWordCapacity] = {};
        uint8_t out_data[kParentDataBytes] = {};
        uint8_t parent_data[kParentDataBytes] = {};
        uint8_t child_data[kMaxSlots][kChildDataBytes] = {};
        uint8_t out_len = 0;
        uint8_t parent_data_len = 0;
        uint8_t child_data_len[kMaxSlots] = {};
    };

    // The serial device of one console: the domain and an adapter index.
    class Endpoint final : public GbaSerialDevice {
    public:
        Endpoint(GbaWirelessDomain& domain, size_t index) : domain_(domain), index_(index) {}
        uint16_t read_register(uint32_t offset) override;
        void write_register(uint32_t offset, uint16_t value, uint16_t mask) override;
        void advance(uint32_t cycles) override;
        uint32_t cycles_until_event() override;
        void on_attach_changed() override;

    private:
        GbaWirelessDomain& domain_;
        size_t index_;
    };

    // Throws std::invalid_argument "invalid wireless domain size" outside 1
    // to 256 adapters.
    explicit GbaWirelessDomain(size_t adapters);
    // Destroys the endpoints in index order (each detaches from its console).
    ~GbaWirelessDomain();
    GbaWirelessDomain(const GbaWirelessDomain&) = delete;
    GbaWirelessDomain& operator=(const GbaWirelessDomain&) = delete;

    size_t adapter_count() const { return adapters_.size(); }
    // Both throw std::out_of_range for an index not below the count.
    Endpoint& endpoint(size_t index);
    uint64_t adapter_cycle(size_t index) const;
    const Adapter& adapter(size_t index) const { return adapters_.at(index); }

    // The "GRFU" record (wireless_state.cpp); never fails.
    std::vector<uint8_t> save_state() const;
    // Replaces every adapter with the record's when the whole record is
    // valid; otherwise false, the message in `error` when given, and the
    // domain untouched. Never throws for bad input.
    bool load_state(const uint8_t* bytes, size_t size, std::string* error);
    static void write_adapter_record(SimStateWriter& w, const Adapter& a);
    static void read_adapter_record(SimStateReader& r, Adapter& a);

private:
    friend class Endpoint;

    bool attached(size_t i) const { return endpoints_[i]->owner != nullptr; }

    uint16_t read_register(size_t i, uint32_t offset) const;
    void write_register(size_t i, uint32_t offset, uint16_t value, uint16_t mask);
    void advance(size_t i, uint32_t cycles);
    uint32_t cycles_until_event(size_t i) const;

    void try_start_transfer(size_t i);
    void complete_transfer(size_t i);
    uint32_t exchange_word(size_t i, uint32_t w);
    uint32_t handshake_word(Adapter& a, uint32_t w);
    void raise_event(size_t i, uint8_t code);
    uint64_t next_event_cycle() const;
    void step();

    uint8_t free_child_slot(size_t i) const;
    void disconnect_slots(size_t i, uint8_t mask);
    void reset_adapter(size_t i);
    void deliver_data(size_t i);

    // The command engine (wireless_commands.cpp).
    void run_adapter_command(size_t i);
    struct Reply;
    uint32_t run_command(size_t i, Reply& reply);
    void connect(size_t i, uint16_t id);
    uint32_t send(size_t i);
    void receive(size_t i, Reply& reply);
    void parent_list(size_t i, Reply& reply) const;

    std::vector<Adapter> adapters_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    bool trace_ = false;
};

}  // namespace gba
