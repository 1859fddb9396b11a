// One peer's agreement with this peer on the per-tick state digests: the
// last 128 ticks of local and remote digests (slot tick & 127, counting only
// for the tick it holds) and the newest tick through which both sides agree
// on every tick without a gap. With a seat mask the remote side of a tick is
// gathered from several seats and exists once all of them reported; seats
// that disagree among themselves block agreement at that tick. One fixed
// block; null-safe; single-threaded.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRbeChainTicks = 128;

struct RbeDigestChain {
    uint32_t local_tick[kRbeChainTicks];
    uint32_t local_digest[kRbeChainTicks];
    uint8_t local_present[kRbeChainTicks];
    uint32_t remote_tick[kRbeChainTicks];
    uint32_t remote_digest[kRbeChainTicks];
    uint8_t remote_present[kRbeChainTicks];
    uint8_t mismatch[kRbeChainTicks];  // the reporting seats disagreed
    int32_t agreed_through;            // -1 stops the chain
    uint8_t valid;
    uint32_t seat_mask;  // low 8 bits; 0 for one peer; kept across resets
    uint32_t gather_tick[kRbeChainTicks];
    uint8_t gather_mask[kRbeChainTicks];
    uint32_t gather_digest[kRbeChainTicks][8];
};

void rbe_chain_reset(RbeDigestChain* chain);
void rbe_chain_restart(RbeDigestChain* chain, uint32_t tick);
void rbe_chain_put_local(RbeDigestChain* chain, uint32_t tick, uint32_t digest);
void rbe_chain_put_remote(RbeDigestChain* chain, uint32_t tick, uint32_t digest);
void rbe_chain_set_seat_mask(RbeDigestChain* chain, uint32_t mask);
uint32_t rbe_chain_seat_mask(const RbeDigestChain* chain);
void rbe_chain_put_seat(RbeDigestChain* chain, uint32_t seat, uint32_t tick, uint32_t digest);
// The agreed-through tick, 0 when not valid.
int32_t rbe_chain_agreed_through(const RbeDigestChain* chain);
int rbe_chain_agreed(const RbeDigestChain* chain, uint32_t tick);
int rbe_chain_local(const RbeDigestChain* chain, uint32_t tick, uint32_t* out_digest);
int rbe_chain_remote(const RbeDigestChain* chain, uint32_t tick, uint32_t* out_digest);
// 1 when the tick after agreed-through is known on both sides and disagrees.
int rbe_chain_first_disagreement(const RbeDigestChain* chain, uint32_t* out_tick,
                                 uint32_t* out_local, uint32_t* out_other);
// Moves agreed-through over a tick neither side holds, when every later tick
// both sides hold agrees; 1 when it moved.
int rbe_chain_skip_gap(RbeDigestChain* chain);
