// The game-pak prefetch buffer while DMA holds the bus.
//
// A transfer that takes the bus between a jump's refill fetches (see
// gba::dma_beside_refill) leaves the cartridge bus to the buffer: the refill's
// first fetch at the target started the buffer behind it, and it reads on,
// halfword by halfword, for as long as the transfers hold the bus. The
// refill's fetches that waited behind the transfers then come from what it
// read, as any opcode fetch does.
#pragma once

#include <cstdint>

#include "gba/bus/runtime_waits.h"

namespace gba {

// A transfer step of `cycles` on the bus while the CPU waits with its code
// at `pc` (outside a refill the clock follows with RefillBehindDma): a step
// that reads or writes the cartridge (`cartridge`) stops the buffer, as a
// CPU data access there does; a transfer's closing cycles (`closing`) leave
// the bus free, and a stopped buffer begins its next, non-sequential read in
// them. Any other step leaves the buffer as it is.
void prefetch_beside_dma_step(GbaRuntimeWaits& w, uint32_t pc, uint32_t cycles, bool cartridge,
                              bool closing);

// Whether the buffer answered the opcode fetch that left it in its state `w`
// for code at `pc` (it holds or reads halfwords, not stopped): that fetch
// needed no bus.
bool prefetch_answered_fetch(const GbaRuntimeWaits& w, uint32_t pc);

// The cycles the CPU's opcode fetch at `pc` (Thumb when `thumb`) waits
// beyond a sequential one when it is the CPU's first access after transfers
// that read or wrote the cartridge and it would have been sequential: the
// cartridge counted its own address on for the transfers, so the fetch
// starts again with a non-sequential access. 0 outside the cartridge and
// where the prefetch buffer works at `pc` (it follows the transfers itself,
// prefetch_beside_dma_step).
uint32_t fetch_after_cartridge_dma_waits(const GbaRuntimeWaits& w, uint32_t pc, bool thumb);

// The refill's fetches after the transfers.
struct RefillAfterDma {
    uint32_t cycles = 0;  // the fetches' cycles once the transfers end
    uint32_t state = 0;   // the buffer after them (GbaRuntimeWaits::prefetch_state)
};

// The `fetches` (1 or 2) last fetches of a refill at `target` (its code in
// Thumb state when `thumb`), made after transfers that held the bus for
// `dma_cycles` from the end of the refill fetch before them, with the waits
// `w` (its buffer state is not read or changed). Without the buffer at
// `target`, they cost what the refill counts.
RefillAfterDma refill_fetches_after_dma(const GbaRuntimeWaits& w, uint32_t target, bool thumb,
                                        uint32_t fetches, uint32_t dma_cycles);

// A run of transfers that the refill's last fetches wait behind, seen step
// by step: the clock counted those fetches already, as read from the bus,
// so of each step's cycles it takes back what the buffer saves them.
class RefillBehindDma {
public:
    RefillBehindDma() = default;
    // The refill at `target` whose fetches after the run's grant took
    // `counted` cycles on the clock; none is followed unless the buffer
    // works at `target` and they are the refill's last one or two fetches
    // (the first started the buffer behind it).
    RefillBehindDma(const GbaRuntimeWaits& w, uint32_t target, bool thumb, uint64_t counted);

    // A step of `cycles` on the bus, a cartridge access when `cartridge`
    // (which stops the buffer: it reads nothing more for them). Returns the
    // cycles of it the clock counted already.
    uint32_t take_back(const GbaRuntimeWaits& w, uint32_t cycles, bool cartridge);

    bool follows() const { return fetches_ != 0; }
    // The cycles taken back in all.
    uint32_t taken_back() const { return taken_back_; }
    // The buffer after the fetches.
    uint32_t state(const GbaRuntimeWaits& w) const;

private:
    uint32_t target_ = 0;
    bool thumb_ = false;
    uint32_t fetches_ = 0;
    uint32_t counted_ = 0;
    uint32_t bus_cycles_ = 0;
    uint32_t taken_back_ = 0;
    bool stopped_ = false;
};

}  // namespace gba
