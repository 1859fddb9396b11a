/*
 * Keeps one digest chain per seat and answers for all participating peers at once. A local digest
 * is copied into every participating chain, while a remote one goes only to its sender's chain,
 * after a check that it fits the ring. Settling then skips gaps and yields the tick that all peers
 * have reached.
 */
#include "netplay/rollback/digest_chains.h"

#include <cstring>

namespace {

bool participates(const RbeDigestChains* c, uint32_t seat) {
    return seat < 8 && (c->peers & (1u << seat));
}

int single_peer(const RbeDigestChains* c) {
    const uint32_t mask = c->peers & 0xFF;
    // Clearing the lowest set bit leaves zero only for a single peer: 0x04 & 0x03 is 0 and gives
    // seat 2, while 0x05 & 0x04 is not and gives -1.
    if (mask == 0 || (mask & (mask - 1)) != 0) return -1;
    int seat = 0;
    while (!(mask & (1u << seat))) ++seat;
    return seat;
}

// A remote digest is useful only above agreed-through and within the 128
// slots that follow it; anything else could only overwrite a needed slot.
bool in_reach(const RbeDigestChain& chain, uint32_t tick) {
    if (!chain.valid) return tick < kRbeChainTicks;
    if (chain.agreed_through == -1) return false;
    const uint32_t first = uint32_t(chain.agreed_through) + 1;
    // With 100 agreed, ticks 101 to 228 pass; 229 would land in the slot of 101.
    return tick >= first && tick - first < kRbeChainTicks;
}

}  // namespace

void rbe_chains_reset(RbeDigestChains* chains, uint32_t peer_mask) {
    if (!chains) return;
    std::memset(chains, 0, sizeof *chains);
    chains->peers = peer_mask & 0xFF;
}

void rbe_chains_restart(RbeDigestChains* chains, uint32_t tick) {
    if (!chains) return;
    for (RbeDigestChain& chain : chains->chain) rbe_chain_restart(&chain, tick);
}

void rbe_chains_put_local(RbeDigestChains* chains, uint32_t tick, uint32_t digest) {
    if (!chains) return;
    for (uint32_t seat = 0; seat < 8; ++seat)
        if (participates(chains, seat)) rbe_chain_put_local(&chains->chain[seat], tick, digest);
}

int rbe_chains_put_peer(RbeDigestChains* chains, int32_t sender, uint32_t tick, uint32_t digest) {
    if (!chains) return 0;
    const int only = single_peer(chains);
    // With one peer the sender does not matter, so a source that cannot name it still works.
    const int32_t seat = only >= 0 ? only : sender;
    if (seat < 0 || !participates(chains, uint32_t(seat))) return 0;
    RbeDigestChain& chain = chains->chain[seat];
    if (!in_reach(chain, tick)) return 0;
    rbe_chain_put_remote(&chain, tick, digest);
    return 1;
}

uint32_t rbe_chains_gather(RbeDigestChains* chains, const RbeDigestSource* source,
                           uint32_t maximum) {
    if (!chains || !source || !source->pop) return 0;
    uint32_t recorded = 0;
    // The maximum limits digests popped, not recorded, so rejected ones use it up too.
    for (uint32_t n = 0; n < maximum; ++n) {
        uint32_t tick = 0, digest = 0;
        if (!source->pop(source->user, &tick, &digest)) break;
        // The sender is asked for after each pop and before the next. Without that callback it is
        // -1, and with several peers the digest is then dropped.
        const int32_t sender = source->last_sender ? source->last_sender(source->user) : -1;
        recorded += uint32_t(rbe_chains_put_peer(chains, sender, tick, digest));
    }
    return recorded;
}

int rbe_chains_agreed(const RbeDigestChains* chains, uint32_t tick) {
    if (!chains) return 0;
    for (uint32_t seat = 0; seat < 8; ++seat)
        if (participates(chains, seat) && !rbe_chain_agreed(&chains->chain[seat], tick)) return 0;
    // With no peers there is nobody to disagree, so every tick counts as agreed.
    return 1;
}

uint32_t rbe_chains_settle(RbeDigestChains* chains) {
    if (!chains) return 0;
    bool any = false;
    uint32_t lowest = 0;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!participates(chains, seat)) continue;
        RbeDigestChain& chain = chains->chain[seat];
        rbe_chain_skip_gap(&chain);
        const int32_t agreed = rbe_chain_agreed_through(&chain);
        // A stopped chain counts as 0 and so holds the result at 0.
        const uint32_t through = agreed < 0 ? 0 : uint32_t(agreed);
        if (!any || through < lowest) lowest = through;
        any = true;
    }
    return lowest;
}
