// The link simulator's hold queue: 256 fixed slots searched linearly, a
// xorshift32 generator for loss and jitter, no allocation per datagram.
#include "netplay/net/ostrel_net_link_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netplay/net/ostrel_net_wire.h"
#include "netplay/net/qnet.h"

namespace {
constexpr unsigned kSlots = 256;
constexpr uint32_t kMaxLatency = 2000;
constexpr uint32_t kMaxLoss = 90;
constexpr uint32_t kDefaultSeed = 0x5EED1234u;
constexpr uint64_t kStatusPeriodMs = 10000;

// A slot's other fields mean something only while used is true; freeing a slot clears that flag
// and leaves the old bytes behind until the slot is filled again.
struct Slot {
    uint8_t bytes[kOstrelNetMaxDatagram];
    uint32_t length;
    // Release time on the clock of the now values passed to hold and deliver; the slot is ready
    // once due <= now.
    uint64_t due;
    sockaddr_in from;
    bool used;
};

// A set, non-empty variable that starts with decimal digits and fits 32 bits.
bool read_setting(const char* name, uint32_t* value) {
    const char* text = std::getenv(name);
    // strtoull would skip leading spaces and accept a minus sign, turning "-1" into a huge value,
    // so the first character must be a digit. An empty string fails here on its terminator. Text
    // after the digits is ignored: "50ms" reads as 50.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    // strtoull reports overflow through errno but never clears it, so a stale error would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || parsed > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}
}  // namespace

// Datagrams enter through link_sim_hold, which drops them, parks them in a slot or refuses them,
// and leave through link_sim_deliver once due. in_use must match the number of used slots, as the
// status line and the peak are taken from it.
struct OstrelNetLinkSim {
    OstrelNetLinkSimSettings settings;
    uint32_t state;
    Slot slots[kSlots];
    uint64_t held, dropped, overflow;
    unsigned in_use, peak;
    uint64_t next_status;
    bool status_due_set;
};

namespace {
// Advances the generator and returns its new state. The state must not be zero, because the shifts
// and XORs would then yield zero for good. The same seed and the same sequence of draws repeat the
// same losses and jitter.
uint32_t xorshift32(OstrelNetLinkSim* s) {
    uint32_t x = s->state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s->state = x;
    return x;
}

void print_engaged(const OstrelNetLinkSim* s) {
    std::fprintf(stderr,
                 "qnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss "
                 "(this side only; peer adds its own). held=%llu dropped=%llu overflow=%llu "
                 "queue=%u/%u\n",
                 s->settings.latency_ms, s->settings.jitter_ms, s->settings.loss_pct,
                 static_cast<unsigned long long>(s->held),
                 static_cast<unsigned long long>(s->dropped),
                 static_cast<unsigned long long>(s->overflow), s->in_use, kSlots);
    std::fflush(stderr);
}
}  // namespace

OstrelNetLinkSim* link_sim_create(uint32_t latency, bool latency_valid, uint32_t loss,
                                  bool loss_valid, uint32_t jitter, uint32_t seed) {
    if (!loss_valid) loss = 0;
    // Loss alone is enough to engage, with latency taken as 0, while jitter alone is not. A
    // latency explicitly set to 0 without loss counts as not asked for.
    if (latency_valid) {
        if (latency == 0 && loss == 0) return nullptr;
    } else {
        if (loss == 0) return nullptr;
        latency = 0;
    }
    if (loss > kMaxLoss) {
        std::fprintf(stderr,
                     "qnet: QNET_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never "
                     "complete and the run measures nothing\n",
                     loss);
        std::fflush(stderr);
        loss = kMaxLoss;
    }
    if (latency > kMaxLatency) {
        std::fprintf(stderr,
                     "qnet: QNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage "
                     "(a hold that long is indistinguishable from a hung link)\n",
                     latency, kMaxLatency);
        std::fflush(stderr);
        return nullptr;
    }
    // With jitter at most the latency, the shortest delay is latency - jitter >= 0. In a loss-only
    // run the latency is 0, so the jitter becomes 0 as well.
    if (jitter > latency) {
        std::fprintf(stderr,
                     "qnet: QNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread "
                     "would need negative delay)\n",
                     jitter, latency);
        std::fflush(stderr);
        jitter = latency;
    }
    auto* s = new (std::nothrow) OstrelNetLinkSim;
    if (s == nullptr) return nullptr;
    // Zeroing marks all slots free and starts the counters at 0; plain new leaves these members
    // uninitialized.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    // Seed 0 would lock xorshift32 at zero, so it selects the default seed, as an unset
    // QNET_SIM_SEED also does.
    s->settings = {latency, loss, jitter, seed != 0 ? seed : kDefaultSeed};
    s->state = s->settings.seed;
    print_engaged(s);
    // The engaged line was just printed, so the next is due 10 seconds later. This ties
    // link_sim_status to the qnet_now_ms clock: its now must come from there.
    s->next_status = qnet_now_ms() + kStatusPeriodMs;
    return s;
}

OstrelNetLinkSim* link_sim_create_from_env() {
    uint32_t latency = 0, loss = 0, jitter = 0, seed = 0;
    const bool latency_valid = read_setting("QNET_SIM_LATENCY_MS", &latency);
    const bool loss_valid = read_setting("QNET_SIM_LOSS_PCT", &loss);
    if (!read_setting("QNET_SIM_JITTER_MS", &jitter)) jitter = 0;
    if (!read_setting("QNET_SIM_SEED", &seed)) seed = 0;
    return link_sim_create(latency, latency_valid, loss, loss_valid, jitter, seed);
}

void link_sim_release(OstrelNetLinkSim* s) {
    if (s == nullptr) return;
    std::fprintf(stderr,
                 "qnet: link simulator released — held=%llu dropped=%llu overflow=%llu peak "
                 "queue=%u\n",
                 static_cast<unsigned long long>(s->held),
                 static_cast<unsigned long long>(s->dropped),
                 static_cast<unsigned long long>(s->overflow), s->peak);
    std::fflush(stderr);
    delete s;
}

OstrelNetLinkSimSettings link_sim_settings(const OstrelNetLinkSim* s) {
    return s != nullptr ? s->settings : OstrelNetLinkSimSettings{};
}

uint64_t link_sim_dropped(const OstrelNetLinkSim* s) { return s != nullptr ? s->dropped : 0; }
uint64_t link_sim_overflows(const OstrelNetLinkSim* s) { return s != nullptr ? s->overflow : 0; }

void link_sim_status(OstrelNetLinkSim* s, uint64_t now) {
    if (s == nullptr || now < s->next_status) return;
    print_engaged(s);
    s->next_status = now + kStatusPeriodMs;
}

// Loss is decided first, so a dropped datagram takes neither a jitter draw nor a slot. An empty or
// oversized datagram is refused before either step and changes no counter.
int link_sim_hold(OstrelNetLinkSim* s, const uint8_t* bytes, size_t length, const sockaddr_in& from,
                  uint64_t now) {
    if (s == nullptr || length == 0 || length > kOstrelNetMaxDatagram) return 0;
    // With a loss of 30, remainders 0 to 29 out of 0 to 99 drop the datagram. Returning 1 tells
    // the caller it was consumed, so the loss looks real.
    if (s->settings.loss_pct > 0 && xorshift32(s) % 100u < s->settings.loss_pct) {
        ++s->dropped;
        return 1;
    }
    int64_t delay = s->settings.latency_ms;
    const uint32_t j = s->settings.jitter_ms;
    // Draws from 2j + 1 values centred on zero: latency 100 and jitter 20 give a remainder of 0 to
    // 40, hence a delay of 80 to 120 ms. Datagrams can therefore overtake each other.
    if (j > 0) delay += static_cast<int64_t>(xorshift32(s) % (2u * j + 1u)) - j;
    for (unsigned i = 0; i < kSlots; ++i) {
        Slot& slot = s->slots[i];
        if (slot.used) continue;
        std::memcpy(slot.bytes, bytes, length);
        slot.length = static_cast<uint32_t>(length);
        slot.due = now + static_cast<uint64_t>(delay < 0 ? 0 : delay);
        slot.from = from;
        slot.used = true;
        ++s->held;
        if (++s->in_use > s->peak) s->peak = s->in_use;
        return 1;
    }
    ++s->overflow;
    std::fprintf(stderr,
                 "qnet: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed "
                 "(total %llu). Timings in this run are NOT the configured ones.\n",
                 kSlots, static_cast<unsigned long long>(s->overflow));
    std::fflush(stderr);
    return 0;
}

int link_sim_deliver(OstrelNetLinkSim* s, uint8_t* buffer, size_t capacity, sockaddr_in* from,
                     uint64_t now) {
    if (s == nullptr) return 0;
    int best = -1;
    for (unsigned i = 0; i < kSlots; ++i) {
        const Slot& slot = s->slots[i];
        if (!slot.used || slot.due > now) continue;
        // The strict comparison gives equal due times to the lower slot index, which need not be
        // the order of arrival.
        if (best < 0 || slot.due < s->slots[best].due) best = static_cast<int>(i);
    }
    if (best < 0) return 0;
    Slot& slot = s->slots[best];
    // The slot is released before the capacity check, so a datagram that doesn't fit is gone and
    // can't block the queue on the next call.
    slot.used = false;
    --s->in_use;
    if (capacity < slot.length) {
        std::fprintf(stderr,
                     "qnet: link simulator dropping a %u-byte datagram into a %u-byte buffer — "
                     "this is a caller bug, not simulated loss\n",
                     slot.length, static_cast<unsigned>(capacity));
        std::fflush(stderr);
        return 0;
    }
    std::memcpy(buffer, slot.bytes, slot.length);
    if (from != nullptr) *from = slot.from;
    return static_cast<int>(slot.length);
}
