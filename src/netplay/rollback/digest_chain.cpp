/*
 * Compares local and remote digests tick by tick and tracks how far they match without a gap.
 * Digests may arrive in any order: each put stores into the tick's ring slot and then calls
 * advance, which moves agreed_through over every consecutive match. With a seat mask, reports
 * collect in the gather arrays first and become the remote digest once the mask is complete. A
 * disagreement or a missing digest holds the chain in place, and only a restart, a reset or
 * skip_gap moves it other than by matching.
 */
#include "netplay/rollback/digest_chain.h"

#include <cstring>

namespace {

// The mask works as a modulo because the ring size is a power of two. Ticks 2 and 130 share slot
// 2, so readers must also compare the stored tick.
uint32_t slot_of(uint32_t tick) { return tick & (kRbeChainTicks - 1); }

bool has_local(const RbeDigestChain* c, uint32_t tick) {
    const uint32_t s = slot_of(tick);
    return c->local_present[s] && c->local_tick[s] == tick;
}
bool has_remote(const RbeDigestChain* c, uint32_t tick) {
    const uint32_t s = slot_of(tick);
    return c->remote_present[s] && c->remote_tick[s] == tick;
}
bool stopped(const RbeDigestChain* c) { return c->valid && c->agreed_through == -1; }
// Before anything is agreed, agreed_through is 0 with valid clear, so tick 0 itself is the first
// to be compared.
uint32_t next_tick(const RbeDigestChain* c) {
    return c->valid ? uint32_t(c->agreed_through) + 1 : 0;
}

void advance(RbeDigestChain* c) {
    if (stopped(c)) return;
    uint32_t t = next_tick(c);
    // One pass over the ring is enough, since each slot holds a single tick per side.
    for (uint32_t n = 0; n < kRbeChainTicks; ++n, ++t) {
        const uint32_t s = slot_of(t);
        if (!has_local(c, t) || !has_remote(c, t)) return;
        if (c->local_digest[s] != c->remote_digest[s] || c->mismatch[s]) return;
        c->agreed_through = int32_t(t);
        c->valid = 1;
    }
}

void clear_keeping_mask(RbeDigestChain* c) {
    const uint32_t mask = c->seat_mask;
    std::memset(c, 0, sizeof *c);
    c->seat_mask = mask;
}

}  // namespace

void rbe_chain_reset(RbeDigestChain* chain) {
    if (chain) clear_keeping_mask(chain);
}

void rbe_chain_restart(RbeDigestChain* chain, uint32_t tick) {
    if (!chain) return;
    clear_keeping_mask(chain);
    // The given tick counts as agreed without a digest, and comparison resumes at tick + 1.
    chain->agreed_through = int32_t(tick);
    chain->valid = 1;
}

void rbe_chain_put_local(RbeDigestChain* chain, uint32_t tick, uint32_t digest) {
    if (!chain) return;
    const uint32_t s = slot_of(tick);
    chain->local_tick[s] = tick;
    chain->local_digest[s] = digest;
    chain->local_present[s] = 1;
    advance(chain);
}

void rbe_chain_put_remote(RbeDigestChain* chain, uint32_t tick, uint32_t digest) {
    if (!chain) return;
    const uint32_t s = slot_of(tick);
    chain->remote_tick[s] = tick;
    chain->remote_digest[s] = digest;
    chain->remote_present[s] = 1;
    // A single source cannot disagree with itself, and a flag left by an earlier gathered tick
    // would block advance.
    chain->mismatch[s] = 0;
    advance(chain);
}

void rbe_chain_set_seat_mask(RbeDigestChain* chain, uint32_t mask) {
    if (chain) chain->seat_mask = mask & 0xFF;
}

uint32_t rbe_chain_seat_mask(const RbeDigestChain* chain) { return chain ? chain->seat_mask : 0; }

void rbe_chain_put_seat(RbeDigestChain* chain, uint32_t seat, uint32_t tick, uint32_t digest) {
    if (!chain) return;
    const uint32_t mask = chain->seat_mask;
    // Without a mask there is one remote peer, so the seat number is ignored.
    if (mask == 0) {
        rbe_chain_put_remote(chain, tick, digest);
        return;
    }
    if (seat > 7 || !(mask & (1u << seat))) return;
    const uint32_t s = slot_of(tick);
    // The first report for a new tick takes over the slot. Any remote digest held there for
    // another tick is dropped, so the slot has no remote side until gathering completes.
    if (chain->gather_tick[s] != tick || chain->gather_mask[s] == 0) {
        chain->gather_tick[s] = tick;
        chain->gather_mask[s] = 0;
        if (chain->remote_tick[s] != tick) chain->remote_present[s] = 0;
    }
    chain->gather_digest[s][seat] = digest;
    chain->gather_mask[s] = uint8_t(chain->gather_mask[s] | (1u << seat));
    if ((chain->gather_mask[s] & mask) != mask) return;

    uint32_t lowest = 0;
    while (!(mask & (1u << lowest))) ++lowest;
    // The lowest seat's digest stands for the group, and the mismatch flag keeps it from being
    // taken as agreement when another seat differs.
    const uint32_t first = chain->gather_digest[s][lowest];
    uint8_t differs = 0;
    for (uint32_t i = 0; i < 8; ++i)
        if ((mask & (1u << i)) && chain->gather_digest[s][i] != first) differs = 1;
    chain->remote_digest[s] = first;
    chain->remote_tick[s] = tick;
    chain->remote_present[s] = 1;
    chain->mismatch[s] = differs;
    advance(chain);
}

int32_t rbe_chain_agreed_through(const RbeDigestChain* chain) {
    return chain && chain->valid ? chain->agreed_through : 0;
}

int rbe_chain_agreed(const RbeDigestChain* chain, uint32_t tick) {
    // Widening to 64 bits keeps the comparison signed, so a stopped chain at -1 agrees to no tick.
    return chain && chain->valid && int64_t(chain->agreed_through) >= int64_t(tick) ? 1 : 0;
}

int rbe_chain_local(const RbeDigestChain* chain, uint32_t tick, uint32_t* out_digest) {
    if (!chain || !has_local(chain, tick)) return 0;
    if (out_digest) *out_digest = chain->local_digest[slot_of(tick)];
    return 1;
}

int rbe_chain_remote(const RbeDigestChain* chain, uint32_t tick, uint32_t* out_digest) {
    if (!chain || !has_remote(chain, tick)) return 0;
    if (out_digest) *out_digest = chain->remote_digest[slot_of(tick)];
    return 1;
}

int rbe_chain_first_disagreement(const RbeDigestChain* chain, uint32_t* out_tick,
                                 uint32_t* out_local, uint32_t* out_other) {
    if (!chain || stopped(chain)) return 0;
    const uint32_t n = next_tick(chain);
    if (!has_local(chain, n) || !has_remote(chain, n)) return 0;
    const uint32_t s = slot_of(n);
    const uint32_t local = chain->local_digest[s];
    uint32_t other = chain->remote_digest[s];
    if (!chain->mismatch[s]) {
        if (local == other) return 0;
    } else {
        // The stored remote digest may equal the local one even though seats differ. With local 7,
        // seat 1 at 7 and seat 2 at 9, it is 7, so the scan looks for the first seat that differs
        // from local and reports 9.
        for (uint32_t i = 0; i < 8; ++i) {
            if ((chain->seat_mask & (1u << i)) && chain->gather_digest[s][i] != local) {
                other = chain->gather_digest[s][i];
                break;
            }
        }
    }
    if (out_tick) *out_tick = n;
    if (out_local) *out_local = local;
    if (out_other) *out_other = other;
    return 1;
}

int rbe_chain_skip_gap(RbeDigestChain* chain) {
    if (!chain || !chain->valid || chain->agreed_through == -1) return 0;
    const uint32_t n = next_tick(chain);
    // If either side holds the next tick, it is not a gap: the other digest may still come, or the
    // two disagree.
    if (has_local(chain, n) || has_remote(chain, n)) return 0;
    const uint32_t agreed = uint32_t(chain->agreed_through);
    bool any = false;
    uint32_t latest = 0;
    for (uint32_t s = 0; s < kRbeChainTicks; ++s) {
        if (!chain->local_present[s] || !chain->remote_present[s]) continue;
        const uint32_t t = chain->local_tick[s];
        if (chain->remote_tick[s] != t || t <= agreed) continue;
        // One disagreement above the agreed tick cancels the skip and leaves the chain unchanged.
        if (chain->local_digest[s] != chain->remote_digest[s] || chain->mismatch[s]) return 0;
        if (!any || t > latest) latest = t, any = true;
    }
    if (!any) return 0;
    // With 10 agreed, 11 absent on both sides and 12 and 13 matching, this moves to 13. Later
    // ticks held by one side only do not prevent the move.
    chain->agreed_through = int32_t(latest);
    return 1;
}
