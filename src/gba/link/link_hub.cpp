// Registers and transfers of the link cable hub.
#include "gba/link/link_hub.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace gba {

namespace {

constexpr uint16_t kStart = 0x0080;
constexpr uint16_t kInternalClock = 0x0001;
constexpr uint16_t kFastClock = 0x0002;
// In normal mode this bit selects 32-bit transfers instead of 8-bit; it is also the lower of the
// two mode bits.
constexpr uint16_t kWide = 0x1000;
constexpr uint16_t kModeBits = 0x3000;
constexpr uint16_t kMultiplayerMode = 0x2000;
constexpr uint16_t kIrqAtEnd = 0x4000;
constexpr uint16_t kRcntGeneralPurpose = 0x8000;
constexpr uint16_t kRcntModeBits = 0xC000;

constexpr uint32_t kSiomulti0 = 0x120;
constexpr uint32_t kSiomulti1 = 0x122;
constexpr uint32_t kSiomulti3 = 0x126;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kSiomltSend = 0x12A;
constexpr uint32_t kRcnt = 0x134;

// Cycles of a multiplayer transfer, by baud code (SIOCNT bits 0-1) and by
// port count 2 to 4.
constexpr uint32_t kLinkMultiplayerCycles[4][3] = {
    {63427, 94884, 125829},  // 9600
    {16241, 24104, 31457},   // 38400
    {10998, 16241, 20972},   // 57600
    {5755, 8376, 10486},     // 115200
};

// Replaces only the bits in `mask`, which lets byte writes share the halfword path: old 0x1234,
// value 0xAB00 and mask 0xFF00 give 0xAB34.
uint16_t merge(uint16_t old, uint16_t value, uint16_t mask) {
    return static_cast<uint16_t>((old & ~mask) | (value & mask));
}

// Length of a normal transfer: 64 cycles a bit on the slow clock and 8 on the fast one, for 8 or
// 32 bits. A slow 8-bit transfer thus takes 512 cycles.
uint64_t normal_cycles(uint16_t siocnt) {
    const bool wide = (siocnt & kWide) != 0;
    if ((siocnt & kFastClock) != 0) return wide ? 256 : 64;
    return wide ? 2048 : 512;
}

}  // namespace

GbaLinkHub::GbaLinkHub(size_t ports) {
    if (ports < 2 || ports > kMaxPorts) {
        throw std::invalid_argument("GBA cable requires two to four ports");
    }
    port_count_ = ports;
    for (size_t i = 0; i < ports; ++i) endpoints_[i] = std::make_unique<Endpoint>(*this, i);
}

GbaLinkHub::~GbaLinkHub() {
    // Set before any endpoint goes, so that a detach during teardown doesn't make
    // on_attach_changed call abort_transfer on a hub being destroyed.
    destroying_ = 1;
    for (size_t i = kMaxPorts; i-- > 0;) endpoints_[i].reset();
}

GbaLinkHub::Endpoint& GbaLinkHub::endpoint(size_t index) {
    if (index >= port_count_) throw std::out_of_range("GBA cable port");
    return *endpoints_[index];
}

uint64_t GbaLinkHub::port_clock(size_t index) const {
    if (index >= port_count_) throw std::out_of_range("GBA cable port");
    return ports_[index].clock;
}

// Bit 13 of SIOCNT is clear in both normal modes, so bit 12 is left to give the width.
bool GbaLinkHub::normal_mode(size_t p) const {
    return (ports_[p].rcnt & kRcntGeneralPurpose) == 0 &&
           (ports_[p].siocnt & kMultiplayerMode) == 0;
}

// Both mode bits are compared, because bit 13 alone is also set when they read 0x3000, a mode that
// is neither normal nor multiplayer.
bool GbaLinkHub::multiplayer_mode(size_t p) const {
    return (ports_[p].rcnt & kRcntGeneralPurpose) == 0 &&
           (ports_[p].siocnt & kModeBits) == kMultiplayerMode;
}

bool GbaLinkHub::all_ports_ready() const {
    for (size_t i = 0; i < port_count_; ++i) {
        if (!attached(i) || !multiplayer_mode(i)) return false;
    }
    return true;
}

// Ports advance their clocks separately. A transfer may start only when they all stand at the same
// cycle, since its data is sampled from every port at once and its end is one common time.
bool GbaLinkHub::ports_in_rendezvous() const {
    for (size_t i = 1; i < port_count_; ++i) {
        if (ports_[i].clock != ports_[0].clock) return false;
    }
    return true;
}

// Builds a port's view of its registers. Status bits that depend on the cable or on the other
// ports are computed at each read and not stored, so they can't go stale when a neighbour changes.
uint16_t GbaLinkHub::read(size_t p, uint32_t offset) const {
    const Port& port = ports_[p];
    if (offset >= kSiomulti0 && offset <= kSiomulti3) {
        return (offset & 1) != 0 ? 0 : port.multi[(offset - kSiomulti0) / 2];
    }
    if (offset == kSiomltSend) return port.send;
    if (offset == kRcnt) {
        if (!multiplayer_mode(p)) return port.rcnt;
        // Keeps the stored bits above the four line states, then rebuilds the lines: bit 0 is high
        // while no transfer runs, bit 1 when all ports are ready, and bit 2 on every port but the
        // first.
        uint16_t v = port.rcnt & 0xC1F0;
        if (transfer_.active == 0) v |= 0x0001;
        if (all_ports_ready()) v |= 0x0002;
        if (p != 0) v |= 0x0004;
        return v;
    }
    if (offset == kSiocnt) {
        if (normal_mode(p)) {
            uint16_t si = 1;
            // The input line is wired to the previous port's output, SIOCNT bit 3. With no
            // neighbour attached, and on port 0, it reads high.
            if (p > 0) si = attached(p - 1) ? (ports_[p - 1].siocnt >> 3) & 1 : 1;
            return static_cast<uint16_t>((port.siocnt & 0x508B) | (si << 2));
        }
        if (multiplayer_mode(p)) {
            uint16_t v = port.siocnt & 0x7003;
            if (p != 0) v |= 0x0004;
            if (all_ports_ready()) v |= 0x0008;
            // The port number goes in bits 4 and 5, so port 2 reads 0x0020 there.
            v |= static_cast<uint16_t>(p << 4);
            // The busy bit comes from the shared transfer, so every multiplayer port sees it rise
            // and fall together.
            if (transfer_.active != 0 && transfer_.normal_width == 0) v |= kStart;
            return v;
        }
        return port.siocnt;
    }
    return 0;
}

void GbaLinkHub::write(size_t p, uint32_t offset, uint16_t value, uint16_t mask) {
    Port& port = ports_[p];
    switch (offset) {
        case kSiomltSend:
            port.send = merge(port.send, value, mask);
            return;
        case kSiomulti0:
        case kSiomulti1:
            // These two halfwords also hold the 32-bit data of normal mode. In other modes writes
            // are ignored, which protects the words received.
            if (normal_mode(p) && (port.siocnt & kWide) != 0) {
                uint16_t& word = port.multi[(offset - kSiomulti0) / 2];
                word = merge(word, value, mask);
            }
            return;
        case kRcnt: {
            const uint16_t old = port.rcnt;
            port.rcnt = merge(old, value, mask);
            // A port that changes mode can no longer take part, so the transfer under way is
            // dropped for all ports.
            if (((old ^ port.rcnt) & kRcntModeBits) != 0) abort_transfer();
            return;
        }
        case kSiocnt:
            write_siocnt(p, value, mask);
            return;
        default:
            return;
    }
}

// Stores the new SIOCNT, then decides whether it cancels or starts a transfer. The cancel step
// comes first, so that a mode change can't leave an old transfer active when the start is
// examined. Starting is judged by the bits written, not by a start bit that was already stored.
void GbaLinkHub::write_siocnt(size_t p, uint16_t value, uint16_t mask) {
    Port& port = ports_[p];
    const uint16_t written = value & mask;
    const uint16_t old = port.siocnt;
    port.siocnt = merge(old, value, mask);
    // Clearing the start bit ends a normal transfer only when this port had joined it.
    const bool cancelled = transfer_.active != 0 && transfer_.normal_width != 0 &&
                           ((transfer_.start_mask >> p) & 1) != 0 && (port.siocnt & kStart) == 0;
    if (((old ^ port.siocnt) & kModeBits) != 0 || cancelled) abort_transfer();

    if (normal_mode(p) && (written & kStart) != 0) {
        // With an external clock the start bit just stays stored: the port is armed, and
        // start_normal picks it up when port 0 starts.
        if ((port.siocnt & kInternalClock) != 0) start_normal(p);
        return;
    }
    if ((port.rcnt & kRcntGeneralPurpose) == 0 && !multiplayer_mode(p) && (written & kStart) != 0) {
        char text[100];
        std::snprintf(text, sizeof text, "unqualified serial start: SIOCNT=%04x RCNT=%04x",
                      port.siocnt, port.rcnt);
        throw std::logic_error(text);
    }
    if (!multiplayer_mode(p)) return;
    // Only the settings are kept. The start, ready and port number bits are supplied by read().
    port.siocnt &= 0x7003;
    // Port 0 drives the cable; start bits from other ports, or during a transfer, do nothing.
    if (p == 0 && (written & kStart) != 0 && transfer_.active == 0) {
        if (!ports_in_rendezvous()) {
            // Puts back the value from before the write, so the caller can bring the clocks
            // together and repeat it.
            port.siocnt = old;
            throw std::logic_error("SIO start requires a session rendezvous");
        }
        start_multiplayer();
    }
}

// Starts a normal transfer clocked by port 0. The outgoing data of every port is copied at once,
// so later register writes don't change what is sent. complete_if_due delivers it when all clocks
// reach the end time.
void GbaLinkHub::start_normal(size_t p) {
    if (!ports_in_rendezvous()) {
        throw std::logic_error("normal serial start requires a session rendezvous");
    }
    // Another port using its internal clock starts nothing on the cable.
    if (p != 0) return;
    const uint16_t siocnt0 = ports_[0].siocnt;
    const uint8_t width = (siocnt0 & kWide) != 0 ? 32 : 8;
    const uint64_t duration = normal_cycles(siocnt0);
    const uint64_t now = ports_[0].clock;
    if (transfer_.active == 0) {
        if (now > std::numeric_limits<uint64_t>::max() - duration) {
            throw std::overflow_error("normal serial cycle overflow");
        }
        transfer_.normal_width = width;
        transfer_.start_mask = 0;
        for (size_t i = 0; i < port_count_; ++i) {
            const Port& port = ports_[i];
            // All ones is what an idle line delivers, and it stays for a port that is detached, in
            // another mode or set to the other width.
            transfer_.normal_data[i] = 0xFFFFFFFFu;
            if (!attached(i) || !normal_mode(i) || ((port.siocnt & kWide) != 0) != (width == 32)) {
                continue;
            }
            transfer_.normal_data[i] =
                width == 8 ? (port.send & 0xFFu)
                           : (port.multi[0] | (static_cast<uint32_t>(port.multi[1]) << 16));
            // Only ports armed at this moment receive data and an interrupt at the end; the others
            // still supply their data.
            if ((port.siocnt & kStart) != 0) transfer_.start_mask |= static_cast<uint8_t>(1u << i);
        }
        transfer_.start_time = now;
        transfer_.end_time = now + duration;
        transfer_.active = 1;
        return;
    }
    if (transfer_.normal_width == 0) throw std::logic_error("conflicting serial clock drivers");
    // Port 0 is already part of this transfer, so a repeated start neither restarts nor extends
    // it.
    if ((transfer_.start_mask & 1) != 0) return;
    if (transfer_.start_time == now && transfer_.normal_width == width &&
        transfer_.end_time - transfer_.start_time == duration) {
        transfer_.start_mask |= 1;
        return;
    }
    throw std::logic_error("conflicting serial clock drivers");
}

// Starts a multiplayer transfer, or does nothing unless every port is attached and in that mode.
// The caller has checked that the clocks agree. Baud code 3 with two ports takes row 3, column 0:
// 5755 cycles.
void GbaLinkHub::start_multiplayer() {
    if (!all_ports_ready()) return;
    const uint64_t duration = kLinkMultiplayerCycles[ports_[0].siocnt & 3][port_count_ - 2];
    const uint64_t now = ports_[0].clock;
    if (now > std::numeric_limits<uint64_t>::max() - duration) {
        throw std::overflow_error("GBA cable cycle overflow");
    }
    // The words are latched now, so a send register can be refilled during the transfer. Slots
    // without a port keep 0xFFFF, and so do the receive registers until the end.
    for (uint16_t& w : transfer_.latched_send) w = 0xFFFF;
    for (size_t i = 0; i < port_count_; ++i) {
        transfer_.latched_send[i] = ports_[i].send;
        for (uint16_t& m : ports_[i].multi) m = 0xFFFF;
    }
    transfer_.end_time = now + duration;
    transfer_.active = 1;
}

// Moves one port's clock. Both checks come before the store, so a refused step leaves the clock
// unchanged.
void GbaLinkHub::advance(size_t p, uint32_t cycles) {
    Port& port = ports_[p];
    if (port.clock > std::numeric_limits<uint64_t>::max() - cycles) {
        throw std::overflow_error("GBA serial cycle overflow");
    }
    const uint64_t next = port.clock + cycles;
    // A step may land on the end time but not pass it, because complete_if_due looks for equal
    // clocks. Callers bound their steps with cycles_until_event.
    if (transfer_.active != 0 && transfer_.end_time < next) {
        throw std::logic_error("GBA crossed an unprocessed cable event");
    }
    port.clock = next;
    complete_if_due();
}

uint32_t GbaLinkHub::cycles_until_event(size_t p) const {
    if (transfer_.active == 0) return 0xFFFFFFFFu;
    const uint64_t left = transfer_.end_time - ports_[p].clock;
    // 0xFFFFFFFF means no event, so longer waits are capped one below it. The subtraction can't
    // wrap, as advance keeps each clock at or before the end time.
    return left < 0xFFFFFFFFu ? static_cast<uint32_t>(left) : 0xFFFFFFFEu;
}

// Finishes the transfer when the last port arrives at its end time. Ports that got there earlier
// see 0 cycles left until then.
void GbaLinkHub::complete_if_due() {
    if (transfer_.active == 0) return;
    for (size_t i = 0; i < port_count_; ++i) {
        if (ports_[i].clock != transfer_.end_time) return;
    }
    transfer_.active = 0;
    if (transfer_.normal_width != 0) {
        const uint8_t mask = transfer_.start_mask;
        for (size_t i = 0; i < port_count_; ++i) {
            if (((mask >> i) & 1) == 0) continue;
            // Data moves one port down the chain. With ports 0 and 1 armed, port 1 gets port 0's
            // data and port 0 gets all ones.
            const uint32_t v =
                i > 0 && ((mask >> (i - 1)) & 1) != 0 ? transfer_.normal_data[i - 1] : 0xFFFFFFFFu;
            Port& port = ports_[i];
            if (transfer_.normal_width == 8) {
                port.send = static_cast<uint16_t>((port.send & 0xFF00) | (v & 0xFF));
            } else {
                port.multi[0] = static_cast<uint16_t>(v & 0xFFFF);
                port.multi[1] = static_cast<uint16_t>(v >> 16);
            }
            port.siocnt &= static_cast<uint16_t>(~kStart);
            raise_port_irq(i);
        }
    } else {
        // Every port's words are stored before the first interrupt is raised, so no port is
        // signalled while another still lacks its data.
        for (size_t i = 0; i < port_count_; ++i) {
            for (size_t k = 0; k < 4; ++k) ports_[i].multi[k] = transfer_.latched_send[k];
        }
        for (size_t i = 0; i < port_count_; ++i) raise_port_irq(i);
    }
    // The full reset matters, since start_multiplayer doesn't set normal_width and relies on it
    // being 0.
    transfer_ = Transfer{};
}

// Drops the transfer without delivering data or raising interrupts. Normal mode keeps its start
// bits in SIOCNT, so they are cleared for the ports that took part; the multiplayer busy bit
// follows transfer_ by itself.
void GbaLinkHub::abort_transfer() {
    if (transfer_.normal_width != 0) {
        for (size_t i = 0; i < port_count_; ++i) {
            if (((transfer_.start_mask >> i) & 1) != 0) {
                ports_[i].siocnt &= static_cast<uint16_t>(~kStart);
            }
        }
    }
    transfer_ = Transfer{};
}

void GbaLinkHub::raise_port_irq(size_t p) {
    // The interrupt is optional and is decided by SIOCNT as it stands at the end, not at the
    // start.
    if ((ports_[p].siocnt & kIrqAtEnd) != 0) endpoints_[p]->raise_serial_irq();
}

uint16_t GbaLinkHub::Endpoint::read_register(uint32_t offset) { return hub_.read(port_, offset); }

void GbaLinkHub::Endpoint::write_register(uint32_t offset, uint16_t value, uint16_t mask) {
    hub_.write(port_, offset, value, mask);
}

void GbaLinkHub::Endpoint::advance(uint32_t cycles) { hub_.advance(port_, cycles); }

uint32_t GbaLinkHub::Endpoint::cycles_until_event() { return hub_.cycles_until_event(port_); }

void GbaLinkHub::Endpoint::on_attach_changed() {
    // Plugging or unplugging a unit changes who takes part, so a transfer in progress can't go on.
    if (hub_.destroying_ == 0) hub_.abort_transfer();
}

}  // namespace gba
