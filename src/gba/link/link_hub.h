// The link cable of a linked session: one hub joining the serial ports of two
// to four consoles. The hub owns one serial device (endpoint) per port; the
// session attaches endpoint i to the console on port i, and from then on that
// console's serial registers and serial clock are the hub's. Multiplayer
// transfers (16-bit words among all ports, started by the parent on port 0)
// and normal transfers (8 or 32 bits shifted along the chain, clocked by port
// 0) are timed events: they start at port 0's clock and complete when every
// port's clock has reached their end time. The hub refuses to start one while
// the port clocks differ, which the session's lock-step never lets happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/serial/serial_device.h"

namespace gba {

class GbaLinkHub {
public:
    static constexpr size_t kMaxPorts = 4;

    struct Port {
        uint64_t clock = 0;
        uint16_t siocnt = 0x0000;
        uint16_t rcnt = 0x8000;
        // SIOMLT_SEND; its low byte is SIODATA8 in normal 8-bit mode.
        uint16_t send = 0xFFFF;
        // SIOMULTI0-3; the first two are SIODATA32 (low half first) in
        // normal 32-bit mode.
        uint16_t multi[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    };

    struct Transfer {
        uint16_t latched_send[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        uint32_t normal_data[4] = {};
        // 8 or 32 for a normal transfer; 0 for none or a multiplayer one.
        uint8_t normal_width = 0;
        // Bit i: port i takes part in the normal transfer.
        uint8_t start_mask = 0;
        uint64_t start_time = 0;
        uint8_t active = 0;
        uint64_t end_time = 0;
    };

    class Endpoint final : public GbaSerialDevice {
    public:
        Endpoint(GbaLinkHub& hub, size_t port) : hub_(hub), port_(port) {}
        uint16_t read_register(uint32_t offset) override;
        void write_register(uint32_t offset, uint16_t value, uint16_t mask) override;
        void advance(uint32_t cycles) override;
        uint32_t cycles_until_event() override;
        void on_attach_changed() override;

    private:
        GbaLinkHub& hub_;
        size_t port_;
    };

    // Throws std::invalid_argument "GBA cable requires two to four ports".
    explicit GbaLinkHub(size_t ports);
    ~GbaLinkHub();
    GbaLinkHub(const GbaLinkHub&) = delete;
    GbaLinkHub& operator=(const GbaLinkHub&) = delete;

    size_t port_count() const { return port_count_; }
    // Both throw std::out_of_range "GBA cable port" for an index not below
    // the port count.
    Endpoint& endpoint(size_t index);
    uint64_t port_clock(size_t index) const;

    // The "GLNK" blob (link_hub_state.cpp).
    std::vector<uint8_t> save_state() const;
    // Restores a valid blob that matches this hub's port count and wiring;
    // otherwise false, "invalid cable snapshot or wiring mismatch" in the
    // error text when given, and the hub unchanged.
    bool load_state(const uint8_t* bytes, size_t size, std::string* error);

    const Port& port(size_t index) const { return ports_[index]; }
    const Transfer& transfer() const { return transfer_; }

private:
    friend class Endpoint;

    bool attached(size_t p) const { return endpoints_[p] && endpoints_[p]->owner != nullptr; }
    bool normal_mode(size_t p) const;
    bool multiplayer_mode(size_t p) const;
    bool all_ports_ready() const;
    bool ports_in_rendezvous() const;

    uint16_t read(size_t p, uint32_t offset) const;
    void write(size_t p, uint32_t offset, uint16_t value, uint16_t mask);
    void write_siocnt(size_t p, uint16_t written, uint16_t mask);
    void advance(size_t p, uint32_t cycles);
    uint32_t cycles_until_event(size_t p) const;

    void start_normal(size_t p);
    void start_multiplayer();
    void complete_if_due();
    void abort_transfer();
    void raise_port_irq(size_t p);

    size_t port_count_ = 0;
    Port ports_[kMaxPorts];
    Transfer transfer_;
    std::unique_ptr<Endpoint> endpoints_[kMaxPorts];
    uint8_t destroying_ = 0;
};

}  // namespace gba
