/*
 * Works out what opcode fetches cost, and what state the prefetch buffer is in, when DMA transfers
 * take the bus. RefillBehindDma adds up a run's bus cycles and has refill_fetches_after_dma replay
 * the refill's remaining fetches on a copy of the waits, so the live buffer state stays untouched.
 * Only prefetch_beside_dma_step writes the live state.
 */
#include "gba/bus/prefetch_beside_dma.h"

namespace gba {

uint32_t fetch_after_cartridge_dma_waits(const GbaRuntimeWaits& w, uint32_t pc, bool thumb) {
    // The unsigned subtraction wraps for regions below 8, so one test admits just 0x08 to 0x0D.
    if ((pc >> 24) - 8u >= 6u || gba_prefetch_applies(&w, pc)) return 0;
    const uint32_t t = thumb ? 1u : 0u;
    return gba_fetch_waits(&w, pc, t, 0u) - gba_fetch_waits(&w, pc, t, 1u);
}

RefillAfterDma refill_fetches_after_dma(const GbaRuntimeWaits& w, uint32_t target, bool thumb,
                                        uint32_t fetches, uint32_t dma_cycles) {
    const uint32_t t = thumb ? 1u : 0u;
    const uint32_t width = thumb ? 2u : 4u;
    RefillAfterDma after;
    if (!gba_prefetch_applies(&w, target)) {
        after.cycles = fetches * (1u + gba_fetch_waits(&w, target, t, 1u));
        after.state = w.prefetch_state;
        return after;
    }
    GbaRuntimeWaits buffer = w;
    // The buffer starts behind the refill's fetch before the transfers and
    // reads through them.
    buffer.prefetch_state =
        gba_prefetch_run(&buffer, target >> 24, GBA_PREFETCH_STEADY, dma_cycles);
    // The refill's last fetch is at target + 2 widths; the fetch at an
    // address is the one gba_prefetch_fetch charges to the instruction two
    // widths before it.
    for (uint32_t k = fetches; k > 0u; --k) {
        const uint32_t address = target + (3u - k) * width;
        // With two fetches left, k = 2 gives target + width and k = 1 gives target + 2 * width.
        after.cycles += 1u + gba_prefetch_fetch(&buffer, address - 2u * width, t, 1u);
    }
    after.state = buffer.prefetch_state;
    return after;
}

}  // namespace gba

namespace gba {

RefillBehindDma::RefillBehindDma(const GbaRuntimeWaits& w, uint32_t target, bool thumb,
                                 uint64_t counted) {
    if (!gba_prefetch_applies(&w, target)) return;
    const uint32_t next = 1u + gba_fetch_waits(&w, target, thumb ? 1u : 0u, 1u);
    // With s16 = 2 a Thumb fetch takes 3 cycles, so 3 means one fetch, 6 means two, and other
    // counts leave fetches_ at 0.
    if (counted != next && counted != 2u * next) return;
    target_ = target;
    thumb_ = thumb;
    fetches_ = static_cast<uint32_t>(counted / next);
    counted_ = static_cast<uint32_t>(counted);
}

uint32_t RefillBehindDma::take_back(const GbaRuntimeWaits& w, uint32_t cycles, bool cartridge) {
    if (fetches_ == 0 || stopped_) return 0;
    if (cartridge) {
        stopped_ = true;
        return 0;
    }
    bus_cycles_ += cycles;
    // Replayed from the run's start each time, so only the growth in savings is returned. With s16
    // = 2 and 6 counted cycles, a 1-cycle step leaves 5 and returns 1; 4 more cycles leave 2 and
    // return 3.
    const uint32_t after =
        refill_fetches_after_dma(w, target_, thumb_, fetches_, bus_cycles_).cycles;
    const uint32_t back = counted_ > after ? counted_ - after : 0u;
    // Each cycle on the bus saves the fetches at most one.
    uint32_t more = back > taken_back_ ? back - taken_back_ : 0u;
    if (more > cycles) more = cycles;
    taken_back_ += more;
    return more;
}

uint32_t RefillBehindDma::state(const GbaRuntimeWaits& w) const {
    // When no refill is followed, target_ is 0, outside the cartridge, so this returns w's own
    // prefetch_state.
    return refill_fetches_after_dma(w, target_, thumb_, fetches_, bus_cycles_).state;
}

}  // namespace gba

namespace gba {

void prefetch_beside_dma_step(GbaRuntimeWaits& w, uint32_t pc, uint32_t cycles, bool cartridge,
                              bool closing) {
    if (!gba_prefetch_applies(&w, pc)) return;
    if (cartridge) {
        w.prefetch_state = GBA_PREFETCH_STOPPED;
        return;
    }
    const uint32_t st = w.prefetch_state;
    if (!closing || cycles == 0u || (st & ~GBA_PREFETCH_PROGRESS) != GBA_PREFETCH_STOPPED) return;
    if (st != GBA_PREFETCH_STOPPED) {
        w.prefetch_state = gba_prefetch_run(&w, pc >> 24, st, cycles);
        return;
    }
    // The read begins: its first cycle makes it one under way.
    const uint32_t begun = GBA_PREFETCH_STOPPED | (1u << GBA_PREFETCH_PROGRESS_SHIFT);
    // gba_prefetch_run ignores a stopped buffer with no progress, hence the cycle set beforehand.
    // With n16 = 4, two closing cycles give progress 2, and a Thumb fetch then waits 2.
    w.prefetch_state = gba_prefetch_run(&w, pc >> 24, begun, cycles - 1u);
}

bool prefetch_answered_fetch(const GbaRuntimeWaits& w, uint32_t pc) {
    const uint32_t st = w.prefetch_state;
    return gba_prefetch_applies(&w, pc) &&
           (st & (GBA_PREFETCH_HELD | GBA_PREFETCH_PROGRESS)) != 0u &&
           (st & GBA_PREFETCH_STOPPED) == 0u;
}

}  // namespace gba
