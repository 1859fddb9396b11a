// The IO_0 savestate section.
#include <cstring>

#include "gba/io/gba_io.h"

namespace gba {

namespace {

// The largest prescaler: a saved remainder at or above it cannot come from a
// running timer.
constexpr uint32_t kMaxPrescaler = 1024;

}  // namespace

void GbaIo::save_state(SnapshotWriter& w) const {
    snapshot_put_bytes(w, regs, sizeof regs);
    snapshot_put_u8(w, halted);
    snapshot_put_u64(w, unhandled_count);
    for (uint64_t v : dma_runs) snapshot_put_u64(w, v);
    for (uint64_t v : dma_units) snapshot_put_u64(w, v);
    for (uint16_t v : timer_reload) snapshot_put_u16(w, v);
    for (uint16_t v : timer_counter) snapshot_put_u16(w, v);
    for (uint16_t v : timer_control) snapshot_put_u16(w, v);
    for (uint32_t v : timer_accum) snapshot_put_u32(w, v);
    for (uint32_t v : dma_src) snapshot_put_u32(w, v);
    for (uint32_t v : dma_dst) snapshot_put_u32(w, v);
}

// The IO_0 fields as read, before they are applied.
struct GbaIo::SavedState {
    uint8_t regs[kRegisterBytes];
    uint8_t halted;
    uint64_t unhandled_count;
    uint64_t dma_runs[4], dma_units[4];
    uint16_t timer_reload[4], timer_counter[4], timer_control[4];
    uint32_t timer_accum[4], dma_src[4], dma_dst[4];
};

bool GbaIo::read_saved(SnapshotReader& in, SavedState* s) {
    if (in.remaining() != kStateSize) {
        return false;
    }
    in.read_bytes(s->regs, sizeof s->regs);
    s->halted = in.read_u8() != 0 ? 1 : 0;
    s->unhandled_count = in.read_u64();
    for (uint64_t& v : s->dma_runs) v = in.read_u64();
    for (uint64_t& v : s->dma_units) v = in.read_u64();
    for (uint16_t& v : s->timer_reload) v = in.read_u16();
    for (uint16_t& v : s->timer_counter) v = in.read_u16();
    for (uint16_t& v : s->timer_control) v = in.read_u16();
    for (uint32_t& v : s->timer_accum) v = in.read_u32();
    for (uint32_t& v : s->dma_src) v = in.read_u32();
    for (uint32_t& v : s->dma_dst) v = in.read_u32();
    if (!in.ok) {
        return false;
    }
    for (uint32_t accum : s->timer_accum) {
        if (accum >= kMaxPrescaler) {
            return false;
        }
    }
    return true;
}

bool GbaIo::check_state(SnapshotReader r) {
    SavedState s{};
    return read_saved(r, &s);
}

bool GbaIo::load_state(SnapshotReader& r) {
    SavedState s{};
    SnapshotReader in = r;
    if (!read_saved(in, &s)) {
        return false;
    }
    r = in;
    std::memcpy(regs, s.regs, sizeof regs);
    halted = s.halted;
    unhandled_count = s.unhandled_count;
    std::memcpy(dma_runs, s.dma_runs, sizeof dma_runs);
    std::memcpy(dma_units, s.dma_units, sizeof dma_units);
    std::memcpy(timer_reload, s.timer_reload, sizeof timer_reload);
    std::memcpy(timer_counter, s.timer_counter, sizeof timer_counter);
    std::memcpy(timer_control, s.timer_control, sizeof timer_control);
    std::memcpy(timer_accum, s.timer_accum, sizeof timer_accum);
    std::memcpy(dma_src, s.dma_src, sizeof dma_src);
    std::memcpy(dma_dst, s.dma_dst, sizeof dma_dst);
    // A transfer still waiting belongs to the timeline being left.
    dma_armed = 0;
    dma_pending_channel = -1;
    dma_last_channel = -1;
    return true;
}

}  // namespace gba
