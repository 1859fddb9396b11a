// Registers, exchange, clock, links and data delivery of the wireless
// adapters. What each command does is in wireless_commands.cpp.
#include "gba/link/wireless_domain.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace gba {

namespace {

constexpr uint16_t kInternalClock = 0x0001;
constexpr uint16_t kFastClock = 0x0002;
constexpr uint16_t kSiLine = 0x0004;
constexpr uint16_t kSoLine = 0x0008;
constexpr uint16_t kStart = 0x0080;
constexpr uint16_t kModeBits = 0x3000;
constexpr uint16_t kNormal32 = 0x1000;
constexpr uint16_t kIrqAtEnd = 0x4000;
// Bits 2 and 15 are never kept from a write; read_register works out bit 2, the SI line, on every
// read.
constexpr uint16_t kSiocntUnstored = 0x8004;
constexpr uint16_t kRcntGeneralPurpose = 0x8000;
// General purpose, SD an output, SD high: the adapter's reset line.
constexpr uint16_t kRcntReset = 0x8022;
constexpr uint16_t kRcntSdHigh = 0x0002;

constexpr uint32_t kSiodataLow = 0x120;
constexpr uint32_t kSiodataHigh = 0x122;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kRcnt = 0x134;

constexpr uint32_t kCommandMark = 0x99660000;
constexpr uint32_t kNothing = 0x80000000;
constexpr uint64_t kFrameCycles = 280896;
constexpr uint8_t kEventTimeOut = 0x27;
constexpr uint8_t kEventData = 0x28;
constexpr uint8_t kEventDisconnected = 0x29;

// The handshake words after the first (0x494E), by the step they need.
constexpr uint16_t kHandshakeWords[5] = {0x494E, 0x544E, 0x4E45, 0x4F44, 0x8001};

// Takes the bits set in mask from value and the rest from old: 0x1234 with value 0xABCD and mask
// 0x00FF becomes 0x12CD.
uint16_t merge(uint16_t old, uint16_t value, uint16_t mask) {
    return static_cast<uint16_t>((old & ~mask) | (value & mask));
}

bool trace_requested() {
    // The environment is read once per process, so setting the variable after the first domain is
    // built has no effect.
    static const bool on = std::getenv("GBA_RFU_TRACE") != nullptr;
    return on;
}

}  // namespace

GbaWirelessDomain::GbaWirelessDomain(size_t adapters) {
    if (adapters < 1 || adapters > kMaxAdapters) {
        throw std::invalid_argument("invalid wireless domain size");
    }
    adapters_.resize(adapters);
    endpoints_.reserve(adapters);
    for (size_t i = 0; i < adapters; ++i) {
        // Ids run from 0x6000 by index, so they are unique within the domain; connect relies on
        // that to find one parent by id.
        adapters_[i].adapter_id = static_cast<uint16_t>(0x6000 + i);
        endpoints_.push_back(std::make_unique<Endpoint>(*this, i));
    }
    trace_ = trace_requested();
}

GbaWirelessDomain::~GbaWirelessDomain() {
    // Each endpoint refers back to this domain, so they are destroyed here, while the adapters and
    // the other members still exist.
    for (auto& e : endpoints_) e.reset();
}

GbaWirelessDomain::Endpoint& GbaWirelessDomain::endpoint(size_t index) {
    if (index >= endpoints_.size()) throw std::out_of_range("wireless adapter");
    return *endpoints_[index];
}

uint64_t GbaWirelessDomain::adapter_cycle(size_t index) const {
    if (index >= adapters_.size()) throw std::out_of_range("wireless adapter");
    return adapters_[index].cycle;
}

uint16_t GbaWirelessDomain::Endpoint::read_register(uint32_t offset) {
    return domain_.read_register(index_, offset);
}
void GbaWirelessDomain::Endpoint::write_register(uint32_t offset, uint16_t value, uint16_t mask) {
    domain_.write_register(index_, offset, value, mask);
}
void GbaWirelessDomain::Endpoint::advance(uint32_t cycles) { domain_.advance(index_, cycles); }
uint32_t GbaWirelessDomain::Endpoint::cycles_until_event() {
    return domain_.cycles_until_event(index_);
}
void GbaWirelessDomain::Endpoint::on_attach_changed() {
    // Detaching resets the adapter, which also releases its links so that no partner stays joined
    // to an absent console. Attaching changes nothing here.
    if (owner == nullptr) domain_.reset_adapter(index_);
}

uint16_t GbaWirelessDomain::read_register(size_t i, uint32_t offset) const {
    const Adapter& a = adapters_[i];
    switch (offset) {
        case kSiodataLow:
            return static_cast<uint16_t>(a.siodata32);
        case kSiodataHigh:
            return static_cast<uint16_t>(a.siodata32 >> 16);
        case kSiocnt: {
            // SI follows SO, inverted when the console drives the clock.
            const bool so = (a.siocnt & kSoLine) != 0;
            const bool si = (a.siocnt & kInternalClock) != 0 ? !so : so;
            return static_cast<uint16_t>(a.siocnt | (si ? kSiLine : 0));
        }
        case kRcnt:
            return a.rcnt;
        default:
            return 0;
    }
}

void GbaWirelessDomain::write_register(size_t i, uint32_t offset, uint16_t value, uint16_t mask) {
    Adapter& a = adapters_[i];
    switch (offset) {
        case kSiodataLow:
            a.siodata32 = (a.siodata32 & 0xFFFF0000u) |
                          merge(static_cast<uint16_t>(a.siodata32), value, mask);
            break;
        case kSiodataHigh:
            a.siodata32 =
                (a.siodata32 & 0xFFFFu) |
                (static_cast<uint32_t>(merge(static_cast<uint16_t>(a.siodata32 >> 16), value, mask))
                 << 16);
            break;
        case kSiocnt:
            a.siocnt = static_cast<uint16_t>(merge(a.siocnt, value, mask) & ~kSiocntUnstored);
            // The start bit survives only in 32-bit normal mode with RCNT bit 15 clear. Any other
            // mode drops it and abandons a running transfer.
            if ((a.rcnt & kRcntGeneralPurpose) != 0 || (a.siocnt & kModeBits) != kNormal32) {
                a.siocnt = static_cast<uint16_t>(a.siocnt & ~kStart);
                a.transfer_busy = false;
            } else if ((a.siocnt & kStart) == 0) {
                // A running transfer is abandoned: no reply word, no interrupt.
                a.transfer_busy = false;
            } else if (!a.transfer_busy) {
                // Reached only when idle, so rewriting SIOCNT during a transfer neither restarts
                // it nor moves its end. With an external clock the start bit may simply stay set
                // until raise_event tries again.
                try_start_transfer(i);
            }
            break;
        case kRcnt: {
            const uint16_t merged = merge(a.rcnt, value, mask);
            if ((merged & kRcntReset) == kRcntReset) {
                // Resets only when SD goes from low to high, so writing the same value again does
                // not reset twice. The reset replaces the whole adapter, which is why RCNT is
                // stored after it.
                if ((a.rcnt & kRcntSdHigh) == 0) reset_adapter(i);
                a.rcnt = merged;
                a.siocnt = static_cast<uint16_t>(a.siocnt & ~kStart);
                a.transfer_busy = false;
            } else {
                a.rcnt = merged;
                // General purpose mode stops serial transfers even when the write is not a reset.
                if ((merged & kRcntGeneralPurpose) != 0) {
                    a.siocnt = static_cast<uint16_t>(a.siocnt & ~kStart);
                    a.transfer_busy = false;
                }
            }
            break;
        }
        default:
            break;
    }
}

// Called after a SIOCNT write and after raise_event, because either the console or the event may
// be ready first. When the conditions are not met it changes nothing.
void GbaWirelessDomain::try_start_transfer(size_t i) {
    Adapter& a = adapters_[i];
    if ((a.siocnt & kStart) == 0 || a.transfer_busy || (a.rcnt & kRcntGeneralPurpose) != 0 ||
        (a.siocnt & kModeBits) != kNormal32) {
        return;
    }
    // A console on an external clock waits for the adapter to clock it, which happens only in wait
    // mode with an event to report.
    const bool adapter_clocks = a.wait_mode && a.event_pending;
    if ((a.siocnt & kInternalClock) == 0 && !adapter_clocks) return;
    a.transfer_busy = true;
    // The outgoing word is latched, so a write to SIODATA32 during the transfer does not change
    // what the adapter receives.
    a.transfer_word = a.siodata32;
    // 32 bits at 8 cycles each on the fast clock, or at 64 cycles on the slow one.
    a.transfer_done_at = a.cycle + ((a.siocnt & kFastClock) != 0 ? 256 : 2048);
}

// Exchanges the latched word for the adapter's answer. The interrupt comes last, when the answer
// is in SIODATA32 and the start bit is clear.
void GbaWirelessDomain::complete_transfer(size_t i) {
    const uint32_t reply = exchange_word(i, adapters_[i].transfer_word);
    Adapter& a = adapters_[i];
    a.transfer_busy = false;
    a.siodata32 = reply;
    a.siocnt = static_cast<uint16_t>(a.siocnt & ~kStart);
    if ((a.siocnt & kIrqAtEnd) != 0) endpoints_[i]->raise_serial_irq();
}

// The low half of the console's word must be the next handshake word and the high half the
// complement of the low half sent before. After 0x494E the console sends 0xB6B1544E, which moves
// the step to 2 and is answered with 0x544EB6B1.
uint32_t GbaWirelessDomain::handshake_word(Adapter& a, uint32_t w) {
    const uint16_t h = static_cast<uint16_t>(w);
    const uint16_t high = static_cast<uint16_t>(w >> 16);
    const uint16_t answer = static_cast<uint16_t>(~a.handshake_last);
    bool known = false;
    if (h == kHandshakeWords[0]) {
        // The first word restarts the sequence from any step, and its high half is not checked.
        a.handshake_step = 1;
        known = true;
    }
    for (uint8_t k = 1; k < 5 && !known; ++k) {
        if (h != kHandshakeWords[k]) continue;
        known = true;
        // A word is accepted at its own step or a later one, so a repeated word passes and sets
        // the step to just after itself. The last word brings it to 5 and opens the command
        // exchange.
        if (a.handshake_step >= k && high == answer) {
            a.handshake_step = static_cast<uint8_t>(k + 1);
            if (a.handshake_step == 5) a.exchange_state = kIdle;
        }
    }
    // The very first word has no predecessor to complement and is answered with 0, as is any word
    // outside the table.
    const uint32_t reply =
        known && a.handshake_seen ? (static_cast<uint32_t>(h) << 16) | answer : 0;
    a.handshake_seen = true;
    a.handshake_last = h;
    return reply;
}

// Takes one word from the console and returns the one shifted back. A command passes through idle,
// receiving and replying; its reply begins on the exchange after its last word.
uint32_t GbaWirelessDomain::exchange_word(size_t i, uint32_t w) {
    Adapter& a = adapters_[i];
    // The adapter clocks its events to a waiting console first, in any state.
    if (a.wait_mode && (a.siocnt & kInternalClock) == 0) {
        // An event takes two exchanges: first the adapter sends its header, then the console must
        // acknowledge.
        if (!a.event_header_sent) {
            a.event_header_sent = true;
            return kCommandMark | a.event_code;
        }
        // The acknowledgement is the event code plus 0x80, so 0x99660028 needs 0x996600A8. Any
        // other word leaves the event and the wait in place.
        if (w == (kCommandMark | static_cast<uint8_t>(a.event_code + 0x80))) {
            a.wait_mode = false;
            a.event_pending = false;
            a.event_header_sent = false;
            a.wait_deadline = 0;
            a.exchange_state = kIdle;
        }
        return kNothing;
    }
    switch (a.exchange_state) {
        case kHandshake:
            return handshake_word(a, w);
        case kIdle:
            // A header carries the mark in its upper half, then the word count and the command:
            // 0x99660616 is command 0x16 with six words. Other words are ignored.
            if ((w >> 16) == (kCommandMark >> 16)) {
                a.command = static_cast<uint8_t>(w);
                a.word_count = static_cast<uint16_t>((w >> 8) & 0xFF);
                a.word_index = 0;
                a.exchange_state = kReceiving;
                // Without parameters no further word would trigger the command, so it runs at
                // once.
                if (a.word_count == 0) run_adapter_command(i);
            }
            return kNothing;
        case kReceiving:
            a.words[a.word_index++] = w;
            if (a.word_index >= a.word_count) run_adapter_command(i);
            return kNothing;
        case kReplying: {
            const uint32_t reply =
                a.word_index == 0
                    ? kCommandMark | (static_cast<uint32_t>(a.word_count) << 8) | a.command
                    : a.words[a.word_index - 1];
            ++a.word_index;
            if (a.word_index > a.word_count) {
                a.exchange_state = a.command == 0xBD ? kHalted : kIdle;
                // These are the successful replies to 0x25, 0x27 and 0x37. A refused one replies
                // 0xEE and does not start waiting.
                if (a.command == 0xA5 || a.command == 0xA7 || a.command == 0xB7) {
                    a.wait_mode = true;
                    const uint64_t frames = a.setup_word & 0xFF;
                    // Zero frames means no limit. With 10 in the low byte the wait times out after
                    // 2,808,960 cycles.
                    a.wait_deadline = frames == 0 ? 0 : a.cycle + frames * kFrameCycles;
                }
            }
            return reply;
        }
        default:
            return kNothing;
    }
}

// Holds one event at a time: a later one is dropped until the first is acknowledged. An event
// raised before the console waits stays pending, and the transfer starts once the console is
// ready.
void GbaWirelessDomain::raise_event(size_t i, uint8_t code) {
    Adapter& a = adapters_[i];
    if (!a.event_pending) {
        a.event_code = code;
        a.event_pending = true;
        a.event_header_sent = false;
    }
    try_start_transfer(i);
}

// Earliest time at which step has work, over all attached adapters. Zero in delivery_at or
// wait_deadline means not scheduled, and a pending event takes the time limit out of play.
uint64_t GbaWirelessDomain::next_event_cycle() const {
    uint64_t next = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < adapters_.size(); ++i) {
        if (!attached(i)) continue;
        const Adapter& a = adapters_[i];
        if (a.transfer_busy && a.transfer_done_at < next) next = a.transfer_done_at;
        if (a.delivery_at != 0 && a.delivery_at < next) next = a.delivery_at;
        if (a.wait_mode && !a.event_pending && a.wait_deadline != 0 && a.wait_deadline < next) {
            next = a.wait_deadline;
        }
    }
    return next;
}

// Distance from this adapter's own clock to the domain's next event, which may belong to another
// adapter. 0xFFFFFFFF stands for no event, or for one too far off to fit.
uint32_t GbaWirelessDomain::cycles_until_event(size_t i) const {
    const uint64_t next = next_event_cycle();
    if (next == std::numeric_limits<uint64_t>::max()) return 0xFFFFFFFFu;
    const uint64_t now = adapters_[i].cycle;
    // This adapter is already there, but step still holds the event until the slowest attached
    // clock arrives.
    if (now >= next) return 0;
    const uint64_t d = next - now;
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

void GbaWirelessDomain::advance(size_t i, uint32_t cycles) {
    Adapter& a = adapters_[i];
    // Tested before the addition, so the clock is unchanged when this throws.
    if (a.cycle > std::numeric_limits<uint64_t>::max() - cycles) {
        throw std::overflow_error("RFU cycle overflow");
    }
    a.cycle += cycles;
    step();
}

// Runs what is due at the slowest attached clock: with clocks at 5000 and 4800, only events up to
// 4800 happen. No adapter is thus affected by an event later than its own time.
void GbaWirelessDomain::step() {
    uint64_t t = std::numeric_limits<uint64_t>::max();
    bool any = false;
    for (size_t i = 0; i < adapters_.size(); ++i) {
        if (!attached(i)) continue;
        any = true;
        if (adapters_[i].cycle < t) t = adapters_[i].cycle;
    }
    if (!any) return;
    for (size_t i = 0; i < adapters_.size(); ++i) {
        if (!attached(i)) continue;
        if (adapters_[i].transfer_busy && t >= adapters_[i].transfer_done_at) complete_transfer(i);
        if (adapters_[i].delivery_at != 0 && t >= adapters_[i].delivery_at) {
            // Cleared before the delivery so that it runs once for each time it is scheduled.
            adapters_[i].delivery_at = 0;
            deliver_data(i);
        }
        const Adapter& a = adapters_[i];
        // Checked after the delivery on purpose: if that has just raised a data event, the
        // time-out is skipped.
        if (a.wait_mode && !a.event_pending && a.wait_deadline != 0 && t >= a.wait_deadline) {
            raise_event(i, kEventTimeOut);
        }
    }
}

// Returns the lowest empty slot within the count set by command 0x17, or 255 when the adapter is
// full or not accepting.
uint8_t GbaWirelessDomain::free_child_slot(size_t i) const {
    const Adapter& a = adapters_[i];
    if (!a.accepting) return 255;
    for (uint8_t k = 0; k < a.slot_count && k < kMaxSlots; ++k) {
        if (a.children[k] == -1) return k;
    }
    return 255;
}

// Bit k of mask selects slot k, so 0x5 drops slots 0 and 2. The mask applies both to the adapter's
// own place under a parent and to its children.
void GbaWirelessDomain::disconnect_slots(size_t i, uint8_t mask) {
    Adapter& a = adapters_[i];
    // The parent test must come first: without a parent own_slot is 255, which is no valid shift
    // count.
    if (a.parent != -1 && ((mask >> a.own_slot) & 1) != 0) {
        adapters_[static_cast<size_t>(a.parent)].children[a.own_slot] = -1;
        a.parent = -1;
        a.own_slot = 255;
        a.data_pending = false;
    }
    for (size_t k = 0; k < kMaxSlots; ++k) {
        const int32_t c = a.children[k];
        if (((mask >> k) & 1) == 0 || c == -1) continue;
        Adapter& child = adapters_[static_cast<size_t>(c)];
        child.parent = -1;
        child.own_slot = 255;
        child.data_pending = false;
        // The slot is emptied and its unread data dropped before the child is told. Children get
        // an event when the parent lets them go; a child that leaves raises none on either side.
        a.children[k] = -1;
        a.child_data_len[k] = 0;
        raise_event(static_cast<size_t>(c), kEventDisconnected);
    }
}

// Restores the defaults except for the clock and the id. The clock must go on because step and the
// event times compare it with the other adapters' clocks.
void GbaWirelessDomain::reset_adapter(size_t i) {
    // Has to run before the fields are wiped, or the partners would keep links to an adapter that
    // no longer knows them.
    disconnect_slots(i, 0xF);
    Adapter& a = adapters_[i];
    const uint64_t cycle = a.cycle;
    const uint16_t id = a.adapter_id;
    a = Adapter{};
    a.cycle = cycle;
    a.adapter_id = id;
}

// One delivery moves data both ways: the parent's bytes to each child, and each child's pending
// bytes into its slot on the parent. Newer data replaces what was not yet received.
void GbaWirelessDomain::deliver_data(size_t i) {
    if (!adapters_[i].hosting) return;
    for (size_t k = 0; k < kMaxSlots; ++k) {
        Adapter& p = adapters_[i];
        const int32_t c = p.children[k];
        if (c == -1) continue;
        Adapter& child = adapters_[static_cast<size_t>(c)];
        // out_len is kept after the copy, which lets command 0x37 deliver the same bytes again.
        if (p.out_len != 0) {
            std::memcpy(child.parent_data, p.out_data, p.out_len);
            child.parent_data_len = p.out_len;
            raise_event(static_cast<size_t>(c), kEventData);
        }
        if (child.data_pending) {
            // A child holds at most a slot's worth: connecting as a child
            // drops anything longer.
            const uint8_t n = child.out_len <= kChildDataBytes
                                  ? child.out_len
                                  : static_cast<uint8_t>(kChildDataBytes);
            std::memcpy(p.child_data[k], child.out_data, n);
            p.child_data_len[k] = n;
            // A child's bytes are collected once per send, unlike the parent's.
            child.data_pending = false;
        }
    }
    adapters_[i].data_pending = false;
    // The parent gets its event even when no child sent anything, so a parent waiting after a send
    // is always answered.
    raise_event(i, kEventData);
}

}  // namespace gba
