// The rollback driver's digest chains: one per seat, each holding this
// peer's and that seat's digest of every tick. This peer's digest goes into
// every participating seat's chain; a digest a peer reports goes into its
// sender's chain. The set answers whether every participating peer agrees
// through a tick, and settles the chains at each tick completion into the
// confirmed-through tick (the lowest agreed-through of the participants).
//
// Peers' reports come from any source of (tick, digest, sender) records,
// such as the peer session's RB_TICK_DIGEST queue: `RbeDigestSource` is
// that seam. A report names a tick a peer chose, so it is bounded: one from
// a seat that does not take part is dropped, and so is one for a tick the
// chain has already agreed or one so far ahead that it would overwrite a
// slot the chain still needs (128 ticks past agreed-through).
#pragma once

#include <cstdint>

#include "netplay/rollback/digest_chain.h"

struct RbeDigestChains {
    RbeDigestChain chain[8];
    uint32_t peers;  // participating remote seats (low 8 bits)
};

struct RbeDigestSource {
    void* user;
    // Pops the oldest report; 1 when one was there.
    int (*pop)(void* user, uint32_t* tick, uint32_t* digest);
    // The sender seat of the report popped last; negative when unknown.
    int32_t (*last_sender)(void* user);
};

// Clears every chain (not valid) for this set of participating seats.
void rbe_chains_reset(RbeDigestChains* chains, uint32_t peer_mask);
// Every chain agreed through `tick` (after a commit).
void rbe_chains_restart(RbeDigestChains* chains, uint32_t tick);
void rbe_chains_put_local(RbeDigestChains* chains, uint32_t tick, uint32_t digest);
// Records a peer's report; 1 when recorded, 0 when dropped. With one peer
// taking part its report goes to that peer's chain whatever seat is named.
int rbe_chains_put_peer(RbeDigestChains* chains, int32_t sender, uint32_t tick, uint32_t digest);
// Drains at most `maximum` reports from the source; returns how many were recorded.
uint32_t rbe_chains_gather(RbeDigestChains* chains, const RbeDigestSource* source,
                           uint32_t maximum);
// 1 when every participating chain agrees through the tick (no peers: 1).
int rbe_chains_agreed(const RbeDigestChains* chains, uint32_t tick);
// Skips settled gaps in every participating chain and returns the lowest
// agreed-through tick among them (a chain without one counts as 0).
uint32_t rbe_chains_settle(RbeDigestChains* chains);
