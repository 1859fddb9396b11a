// The four DMA channels: immediate, VBlank, HBlank and sound-FIFO transfers.
//
// A request arms a channel; the armed channel with the lowest number owns the
// bus and moves one unit at a time through the bus the I/O block points at
// (so a DMA write to an I/O register acts like a CPU write). A channel armed
// while another one is running takes over at the next unit boundary; the
// paused channel goes on afterwards with non-sequential accesses. Each unit
// is a read and a write: the first of a transfer (or the first after a pause)
// non-sequential, the others sequential except in the cartridge region, where
// an access whose address is the last one before a 0x20000 boundary makes the
// next one non-sequential whichever way the address steps. A transfer begins
// with two internal cycles once it has the bus (a channel that takes the bus
// over from a lower-priority one as well) and ends with two more. A sound
// FIFO transfer spends its starting cycles beside the CPU: it takes the bus
// at the first instruction boundary kSoundFifoLead cycles or more after the
// timer overflow that requested it, with none left to spend. An access takes
// effect at the end of its cycles.
//
// The runtime's active machine steps its transfers between CPU instructions
// (DmaController::step), charging each access as it happens; any other I/O
// block runs them at once and adds their cycles to dma_stolen_cycles.
#include "gba/dma/dma_controller.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "armv4t/bus.h"
#include "armv4t/decoded_instruction.h"
#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"

namespace gba {

namespace {

constexpr uint16_t kEnable = DmaController::kEnableBit;
constexpr uint16_t kIrqAtEnd = 0x4000;
constexpr uint16_t kWords = 0x0400;
constexpr uint16_t kRepeat = 0x0200;
constexpr uint32_t kClosingCycles = DmaController::kClosingCycles;
// A transfer given the bus spends two internal cycles before its first read.
constexpr uint32_t kStartCycles = 2;
// dma_request_cycle of a transfer asked for at the end of the instruction
// that enabled it.
constexpr uint64_t kRequestAtTheEnd = ~uint64_t{0};

// dma_request_cycle of a sound FIFO transfer asked for at device cycle
// `request`: its starting cycles end kSoundFifoLead cycles after it.
constexpr uint64_t fifo_bus_request(uint64_t request) {
    return request + DmaController::kSoundFifoLead - kStartCycles;
}

using enum DmaTransfer::Phase;
using enum DmaOccasion;

GbaIo* g_stepped_io = nullptr;

// The address lines each channel drives: channel 0 reads only internal
// memory and channels 0-2 write only internal memory; the rest reach the
// cartridge as well.
constexpr uint32_t kSourceMask[4] = {0x07FFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF};
constexpr uint32_t kDestinationMask[4] = {0x07FFFFFF, 0x07FFFFFF, 0x07FFFFFF, 0x0FFFFFFF};

uint32_t dest_control(uint16_t cnt_h) { return (cnt_h >> 5) & 3; }
uint32_t start_timing(uint16_t cnt_h) { return (cnt_h >> 12) & 3; }

bool in_cartridge(uint32_t address) {
    const uint32_t region = address >> 24;
    return region >= 0x08 && region <= 0x0D;
}

// Whether the access after one at `address` is sequential. The cartridge
// counts its own address up on sequential accesses and cannot carry it over a
// 0x20000 boundary, so the access that follows the last unit before one is
// non-sequential even when the DMA address is fixed or counts down.
uint8_t next_is_sequential(uint32_t address, uint32_t unit) {
    if (!in_cartridge(address)) {
        return 1;
    }
    return ((address + unit) & 0x1FFFF) != 0 ? 1 : 0;
}

std::optional<uint32_t> watch_address() {
    static const std::optional<uint32_t> watch = []() -> std::optional<uint32_t> {
        const char* v = std::getenv("GBAOSTREL_DMA_WATCH_ADDR");
        if (v == nullptr) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
    }();
    return watch;
}

uint32_t unit_count(int ch, uint16_t cnt_l) {
    if (cnt_l != 0) {
        return cnt_l;
    }
    return ch == 3 ? 0x10000u : 0x4000u;
}

// Below EWRAM (the BIOS and the unused space after it) no memory answers a
// DMA read: the channel's data latch, which holds the last unit it read,
// gives the value again.
bool source_answers(uint32_t address) { return address >= 0x02000000u; }

// One unit read through the channel's latch: a word fills it, a halfword
// fills both of its halves; an address that does not answer leaves it, and
// a halfword then comes from the half on the lane of the write's address.
uint32_t read_unit(armv4t::Bus& bus, uint32_t address, uint32_t dst, uint32_t unit,
                   uint32_t& latch) {
    if (source_answers(address)) {
        if (unit == 4) {
            latch = bus.read32(address);
        } else {
            const uint32_t half = bus.read16(address);
            latch = half | (half << 16);
        }
        return unit == 4 ? latch : latch & 0xFFFFu;
    }
    return unit == 4 ? latch : (latch >> (8 * (dst & 2))) & 0xFFFFu;
}

uint32_t read_unit(armv4t::Bus& bus, uint32_t address, uint32_t unit) {
    return unit == 4 ? bus.read32(address) : bus.read16(address);
}

void write_unit(armv4t::Bus& bus, uint32_t address, uint32_t value, uint32_t unit) {
    if (unit == 4) {
        bus.write32(address, value);
    } else {
        bus.write16(address, static_cast<uint16_t>(value));
    }
}

}  // namespace

void set_dma_stepped_io(GbaIo* io) {
    GbaIo* old = g_stepped_io;
    g_stepped_io = io;
    if (old != nullptr && old != io && old->dma_armed != 0) {
        DmaController(*old).run_armed();
    }
}

bool DmaController::is_stepped() const { return g_stepped_io == &io_; }

void DmaController::release_stepping() {
    if (g_stepped_io == &io_) {
        g_stepped_io = nullptr;
    }
}

void DmaController::write_control(int ch, uint16_t value) {
    const uint32_t base = channel_base(ch);
    const uint16_t old = io_.load16(base + kControlOffset);
    io_.store16(base + kControlOffset, value);
    if ((value & kEnable) == 0 || (old & kEnable) != 0) {
        return;
    }
    io_.dma_src[ch] = io_.load32(base) & kSourceMask[ch];
    io_.dma_dst[ch] = io_.load32(base + 4) & kDestinationMask[ch];
    if (start_timing(value) == 0) {
        request_immediate(ch);
    }
}

uint32_t DmaController::cycle_cost(uint32_t source, uint32_t destination, bool words,
                                   uint32_t count) const {
    armv4t::Bus* bus = io_.bus;
    if (bus == nullptr || count == 0) {
        return 0;
    }
    const uint8_t unit = words ? 4 : 2;
    const uint32_t ns = bus->mem_cycles(source, unit, false);
    const uint32_t ss = bus->mem_cycles(source, unit, true);
    const uint32_t nd = bus->mem_cycles(destination, unit, false);
    const uint32_t sd = bus->mem_cycles(destination, unit, true);
    return kStartCycles + kClosingCycles + ns + nd + (count - 1) * (ss + sd);
}

// Channel 3 writing the EEPROM region tells the save media how long the game's
// requests are, which settles the EEPROM's size.
void DmaController::size_eeprom(int ch, uint32_t destination, uint32_t count) {
    if (ch != 3 || (destination >> 24) != 0x0D) {
        return;
    }
    auto* gba_bus = dynamic_cast<GbaBus*>(io_.bus);
    if (gba_bus == nullptr || !gba_bus->save.size_eeprom_from_dma(count)) {
        return;
    }
    const size_t bytes = static_cast<size_t>(gba_bus->save.eeprom_size);
    std::fprintf(stderr,
                 "[gbaostrel:save] EEPROM part taken from the game's requests: %s (%u-bit request, "
                 "%zu bytes)\n",
                 bytes == 512 ? "4 Kbit" : "64 Kbit", count, bytes);
}

void DmaController::arm(int ch, DmaOccasion occasion) {
    if (io_.bus == nullptr) {
        return;
    }
    const uint32_t bit = 1u << ch;
    DmaTransfer& t = io_.dma_xfer[ch];
    if ((io_.dma_armed & bit) != 0) {
        // Still busy: the request is lost, as on the console. A sound FIFO
        // that still wants data asks again at its next timer overflow.
        return;
    }
    const auto arm_as = [this, ch, bit, &t](DmaOccasion as) __attribute__((always_inline)) {
        set_up(ch, as);
        t.requested_at = io_.device_cycles;
        // An enabling write is the last cycle of the store that makes it: the
        // transfer is asked for at that instruction's end. A sound FIFO's
        // starting cycles come after its lead's first cycle.
        if (io_.dma_armed == 0) {
            io_.dma_request_cycle = as == kImmediate   ? kRequestAtTheEnd
                                    : as == kSoundFifo ? fifo_bus_request(t.requested_at)
                                                       : t.requested_at;
        }
        ++io_.dma_runs[ch];
        io_.dma_units[ch] += t.count;
        io_.dma_armed |= bit;
        if (!is_stepped()) {
            run_armed();
        } else if (as == kSoundFifo) {
            io_.dma_fifo_wait[ch - 1] = t.requested_at + 1;
        }
    };
    // Sound FIFOs ask most often, at their timers' overflows: their copy,
    // with the occasion known, sets up four words without the other
    // occasions' choices.
    if (occasion == kSoundFifo)
        arm_as(kSoundFifo);
    else
        arm_as(occasion);
}

// The transfer a request makes of the channel's registers and internal
// addresses, ready to take the bus.
[[gnu::always_inline]] inline void DmaController::set_up(int ch, DmaOccasion occasion) {
    DmaTransfer& t = io_.dma_xfer[ch];
    const uint32_t base = channel_base(ch);
    const uint16_t cnt_h = io_.load16(base + kControlOffset);
    t = DmaTransfer{};
    t.occasion = occasion;
    t.cnt_h = cnt_h;
    if (occasion == kSoundFifo) {
        t.unit = 4;
        t.count = 4;
        t.src =
            (io_.dma_src[ch] != 0 ? io_.dma_src[ch] : (io_.load32(base) & kSourceMask[ch])) & ~3u;
        t.dst = (io_.dma_dst[ch] != 0 ? io_.dma_dst[ch]
                                      : (io_.load32(base + 4) & kDestinationMask[ch])) &
                ~3u;
    } else {
        t.unit = (cnt_h & kWords) != 0 ? 4 : 2;
        t.count = unit_count(ch, io_.load16(base + kCountOffset));
        const uint32_t align = ~(static_cast<uint32_t>(t.unit) - 1);
        t.src = io_.dma_src[ch] & align;
        t.dst = (occasion == kImmediate ? io_.dma_dst[ch] & 0x0FFFFFFF : io_.dma_dst[ch]) & align;
        size_eeprom(ch, t.dst, t.count);
    }
    t.start_dst = t.dst;
    t.phase = kStartNext;
}

void DmaController::restore_fifo_waits() {
    for (int ch = 1; ch <= 2; ++ch) {
        uint64_t& wait = io_.dma_fifo_wait[ch - 1];
        if (wait == 0) continue;
        // A request after the loaded clock's cycle cannot come from it.
        if (wait - 1 > io_.device_cycles) {
            wait = 0;
            continue;
        }
        // A lone I/O block (no bus) keeps the waits as loaded.
        if (io_.bus == nullptr) continue;
        if (!answers_sound_fifo(ch, io_.load16(control_offset(ch)))) {
            wait = 0;
            continue;
        }
        set_up(ch, kSoundFifo);
        io_.dma_xfer[ch].requested_at = wait - 1;
        io_.dma_armed |= 1u << ch;
    }
    rebase_request();
}

bool DmaController::sound_fifo_requested_first() const {
    for (int ch = 1; ch <= 2; ++ch) {
        const uint64_t wait = io_.dma_fifo_wait[ch - 1];
        if (wait != 0 && (io_.dma_armed & (1u << ch)) != 0 &&
            fifo_bus_request(wait - 1) == io_.dma_request_cycle)
            return true;
    }
    return false;
}

// The transfers still armed after a run are waiting sound FIFO transfers:
// the run that gives them the bus counts from the earliest of their requests.
void DmaController::rebase_request() {
    uint64_t first = kNowUnknown;
    for (int ch = 1; ch <= 2; ++ch) {
        const uint64_t wait = io_.dma_fifo_wait[ch - 1];
        if (wait != 0 && (io_.dma_armed & (1u << ch)) != 0 && wait - 1 < first) first = wait - 1;
    }
    if (first != kNowUnknown) io_.dma_request_cycle = fifo_bus_request(first);
}

bool DmaController::put_off_to_next_instruction(uint64_t cpu_end) {
    const bool waited = io_.dma_deferred != 0;
    io_.dma_deferred = 0;
    io_.dma_deferred_at = 0;
    if (waited || io_.halted || io_.dma_request_cycle != cpu_end || sound_fifo_requested_first())
        return false;
    uint32_t channels = io_.dma_armed;
    for (int ch = 1; ch <= 2; ++ch) {
        if (io_.dma_fifo_wait[ch - 1] != 0) channels &= ~(1u << ch);
    }
    if (channels == 0) return false;
    io_.dma_deferred = static_cast<uint8_t>(channels);
    io_.dma_deferred_at = cpu_end + 1;
    return true;
}

bool DmaController::misses_closing_fetch(uint64_t cpu_end, uint32_t fetch) const {
    // A halted CPU fetches nothing: its bus is free at once.
    if (fetch == 0 || io_.halted || cpu_end < fetch || !sound_fifo_requested_first()) return false;
    // dma_request_cycle counts from the request's cycle (fifo_bus_request).
    const uint64_t request = io_.dma_request_cycle + kStartCycles - kSoundFifoLead;
    return request > cpu_end - fetch + kClosingFetchGrace;
}

void DmaController::restore_deferred() {
    const uint32_t channels = io_.dma_deferred & 0xFu;
    const uint64_t at = io_.dma_deferred_at;
    // A request after the loaded clock's cycle cannot come from it.
    if (channels == 0 || at == 0 || at - 1 > io_.device_cycles) {
        io_.dma_deferred = 0;
        io_.dma_deferred_at = 0;
        return;
    }
    // A lone I/O block (no bus) keeps the wait as loaded.
    if (io_.bus == nullptr) return;
    io_.dma_deferred = 0;
    io_.dma_deferred_at = 0;
    uint32_t kept = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const uint32_t bit = 1u << ch;
        if ((channels & bit) == 0 || (io_.dma_armed & bit) != 0) continue;
        const uint16_t cnt_h = io_.load16(control_offset(ch));
        const uint32_t timing = start_timing(cnt_h);
        if ((cnt_h & kEnable) == 0 || (timing != 1 && timing != 2)) continue;
        set_up(ch, static_cast<DmaOccasion>(timing));
        io_.dma_xfer[ch].requested_at = at - 1;
        kept |= bit;
    }
    if (kept == 0) return;
    // The put-off transfers were asked for first unless a sound FIFO's
    // request came earlier.
    if (io_.dma_armed == 0 || at - 1 < io_.dma_request_cycle) io_.dma_request_cycle = at - 1;
    io_.dma_armed |= kept;
    io_.dma_deferred = static_cast<uint8_t>(kept);
    io_.dma_deferred_at = at;
}

void DmaController::request_immediate(int ch) { arm(ch, kImmediate); }

void DmaController::request_vblank() { request_timed(kVBlank); }

void DmaController::request_hblank() { request_timed(kHBlank); }

void DmaController::request_timed(DmaOccasion occasion) {
    for (int ch = 0; ch < 4; ++ch) {
        const uint16_t cnt_h = io_.load16(control_offset(ch));
        if ((cnt_h & kEnable) != 0 && start_timing(cnt_h) == static_cast<uint32_t>(occasion)) {
            arm(ch, occasion);
        }
    }
}

// A sound FIFO's request reaches the bus kSoundFifoLead cycles after the
// timer overflow that made it, its starting cycles passing meanwhile beside
// the CPU: an instruction that ends sooner keeps the bus for the next one.
// A halted CPU leaves the bus free, so the transfer waits out the rest of
// the lead on the bus.
bool DmaController::ready(int ch, uint64_t now) const {
    // Only a sound FIFO transfer not yet on the bus has a wait.
    if (ch != 1 && ch != 2) return true;
    const uint64_t wait = io_.dma_fifo_wait[ch - 1];
    if (wait == 0 || now == kNowUnknown || io_.halted) return true;
    return now >= wait - 1 + kSoundFifoLead;
}

bool DmaController::wants_bus(uint64_t now) const {
    if ((io_.dma_fifo_wait[0] | io_.dma_fifo_wait[1]) == 0) return io_.dma_armed != 0;
    return channel_in_charge(now) >= 0;
}

int DmaController::channel_in_charge(uint64_t now) const {
    // A unit, once begun, and the closing cycles are not interrupted.
    const int last = io_.dma_last_channel;
    if (last >= 0 && (io_.dma_armed & (1u << last)) != 0 && io_.dma_xfer[last].phase != kReadNext) {
        if (io_.dma_xfer[last].phase != kStartNext || ready(last, now)) return last;
    }
    if ((io_.dma_fifo_wait[0] | io_.dma_fifo_wait[1]) == 0) {
        return io_.dma_armed != 0 ? std::countr_zero(io_.dma_armed) : -1;
    }
    for (uint32_t armed = io_.dma_armed; armed != 0; armed &= armed - 1) {
        const int ch = std::countr_zero(armed);
        if (ready(ch, now)) return ch;
    }
    return -1;
}

bool DmaController::pending_touches_io() const {
    if (io_.dma_pending_channel < 0) {
        return false;
    }
    const DmaTransfer& t = io_.dma_xfer[io_.dma_pending_channel];
    switch (t.phase) {
        case kReadNext:
            return in_io_block(t.src);
        case kWriteNext:
            return in_io_block(t.dst);
        default:
            return false;
    }
}

bool DmaController::pending_touches_cartridge() const {
    if (io_.dma_pending_channel < 0) return false;
    const DmaTransfer& t = io_.dma_xfer[io_.dma_pending_channel];
    if (t.phase == kReadNext) return in_cartridge(t.src);
    return t.phase == kWriteNext && in_cartridge(t.dst);
}

bool DmaController::pending_closes() const {
    return io_.dma_pending_channel >= 0 &&
           io_.dma_xfer[io_.dma_pending_channel].phase == kClosingNext;
}

bool DmaController::asked_by_enabling_store() const {
    return io_.dma_armed != 0 && io_.dma_request_cycle == kRequestAtTheEnd;
}

uint32_t DmaController::begin_step(uint64_t now, bool beside_cpu) {
    io_.dma_pending_channel = -1;
    const int ch = channel_in_charge(now);
    if (ch < 0) {
        return 0;
    }
    armv4t::Bus* bus = io_.bus;
    if (bus == nullptr) {
        io_.dma_armed = 0;
        return 0;
    }
    DmaTransfer& t = io_.dma_xfer[ch];
    uint32_t cycles = kClosingCycles;
    // A write that switched the channel off while it was armed stops it
    // before its next unit.
    if ((t.phase == kStartNext || t.phase == kReadNext) &&
        (io_.load16(control_offset(ch)) & kEnable) == 0) {
        io_.dma_armed &= ~(1u << ch);
        if (t.occasion == kSoundFifo) io_.dma_fifo_wait[ch - 1] = 0;
        return 0;
    }
    if (t.phase == kStartNext) {
        const int last = io_.dma_last_channel;
        const bool takes_over = last >= 0 && last != ch && (io_.dma_armed & (1u << last)) != 0 &&
                                t.occasion != kSoundFifo;
        if (t.occasion == kSoundFifo) io_.dma_fifo_wait[ch - 1] = 0;
        io_.dma_last_channel = static_cast<int8_t>(ch);
        t.src_seq = 0;
        t.dst_seq = 0;
        cycles = kStartCycles;
        // Taking the bus over from a transfer it pauses between its units:
        // asked for during that one's unit, which had the bus, its starting
        // cycles are over when the unit ends, even one asked for in the
        // unit's last cycle; asked for as the unit ends, it spends them all.
        if (takes_over && now != kNowUnknown && t.requested_at < now) cycles = 0;
        // Beside the CPU's internal cycles the run counts a sound FIFO's
        // lead from dma_request_cycle, its starting cycles included.
        if (t.occasion == kSoundFifo && now != kNowUnknown && !beside_cpu)
            cycles = fifo_lead_left(ch, now);
    } else if (t.phase == kReadNext) {
        if (io_.dma_last_channel != ch) {
            // A paused transfer resumes non-sequentially, but the cartridge
            // decides by its own address alone: a read there goes on
            // sequentially unless at a 128 KiB boundary or the bus has read
            // elsewhere in the cartridge meanwhile (finish_step).
            if (!in_cartridge(t.src)) t.src_seq = 0;
            t.dst_seq = 0;
            io_.dma_last_channel = static_cast<int8_t>(ch);
        }
        cycles = bus->mem_cycles(t.src, t.unit, t.src_seq != 0);
    } else if (t.phase == kWriteNext) {
        cycles = bus->mem_cycles(t.dst, t.unit, t.dst_seq != 0);
    }
    io_.dma_pending_channel = static_cast<int8_t>(ch);
    return cycles;
}

void DmaController::finish_step() {
    const int ch = io_.dma_pending_channel;
    if (ch < 0) {
        return;
    }
    io_.dma_pending_channel = -1;
    armv4t::Bus& bus = *io_.bus;
    DmaTransfer& t = io_.dma_xfer[ch];
    if (t.phase == kStartNext) {
        t.phase = kReadNext;
        return;
    }
    // The cartridge bus moves on to this access: a paused transfer reading
    // the cartridge elsewhere resumes with a new, non-sequential access.
    const bool access = t.phase == kReadNext || t.phase == kWriteNext;
    if (access && in_cartridge(t.phase == kReadNext ? t.src : t.dst)) {
        for (int other = 0; other < 4; ++other) {
            if (other != ch && in_cartridge(io_.dma_xfer[other].src))
                io_.dma_xfer[other].src_seq = 0;
        }
    }
    if (t.phase == kReadNext) {
        t.value = read_unit(bus, t.src, t.dst, t.unit, io_.dma_latch[ch]);
        t.read_from = t.src;
        t.src_seq = next_is_sequential(t.src, t.unit);
        // A word from the cartridge is two halfword accesses, the second at
        // the next address; a fixed source then goes back to the first one,
        // which the cartridge bus takes as a new, non-sequential access. A
        // fixed halfword source stays where it is and reads on sequentially.
        if (t.unit == 4 && source_control(t.cnt_h) == 2 && in_cartridge(t.src)) {
            t.src_seq = 0;
        }
        const bool control3_counts = t.occasion == kImmediate || t.occasion == kSoundFifo;
        t.src = step_address(t.src, source_control(t.cnt_h), t.unit, control3_counts);
        t.phase = kWriteNext;
        return;
    }
    if (t.phase == kWriteNext) {
        write_unit(bus, t.dst, t.value, t.unit);
        const std::optional<uint32_t> watch = watch_address();
        if (watch && *watch == t.dst && t.occasion != kSoundFifo) {
            const uint32_t back = read_unit(bus, t.dst, t.unit);
            if (t.occasion == kImmediate) {
                std::fprintf(stderr,
                             "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X "
                             "size=%u word=%u/%u cnt_h=0x%04X\n",
                             ch, t.start_dst, t.dst, t.read_from, back, t.unit, t.done, t.count,
                             t.cnt_h);
            } else {
                std::fprintf(stderr,
                             "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X "
                             "size=%u word=%u/%u cnt_h=0x%04X\n",
                             static_cast<int>(t.occasion), ch, t.dst, t.read_from, back, t.unit,
                             t.done, t.count, t.cnt_h);
            }
        }
        t.dst_seq = next_is_sequential(t.dst, t.unit);
        if (t.occasion != kSoundFifo) {
            t.dst = step_address(t.dst, dest_control(t.cnt_h), t.unit, true);
        }
        ++t.done;
        t.phase = t.done < t.count ? kReadNext : kClosingNext;
        return;
    }
    t.phase = kReadNext;
    finish(ch);
}

uint32_t DmaController::step() {
    const uint32_t cycles = begin_step();
    finish_step();
    return cycles;
}

void DmaController::finish(int ch) {
    DmaTransfer& t = io_.dma_xfer[ch];
    const uint32_t base = channel_base(ch);
    io_.dma_armed &= ~(1u << ch);
    const uint16_t now = io_.load16(base + kControlOffset);
    switch (t.occasion) {
        case kImmediate:
            // An immediate channel has no later event to repeat on: it switches
            // itself off even with the repeat bit set, so the next enabling
            // write starts it again.
            io_.dma_src[ch] = t.src;
            io_.dma_dst[ch] = t.dst;
            io_.store16(base + kControlOffset, static_cast<uint16_t>(now & 0x7FFF));
            break;
        case kSoundFifo:
            io_.dma_src[ch] = t.src;
            io_.dma_dst[ch] = t.dst;
            break;
        default:
            io_.dma_src[ch] = t.src;
            if ((t.cnt_h & kRepeat) != 0) {
                io_.dma_dst[ch] = dest_control(t.cnt_h) == 3
                                      ? (io_.load32(base + 4) & kDestinationMask[ch])
                                      : t.dst;
            } else {
                io_.dma_dst[ch] = t.dst;
                io_.store16(base + kControlOffset, static_cast<uint16_t>(now & 0x7FFF));
            }
            break;
    }
    if ((t.cnt_h & kIrqAtEnd) != 0) {
        io_.raise_irq(static_cast<uint16_t>(kIrqDma0 << ch));
    }
}

namespace {

// A transfer's starting cycles need no bus: those that pass between its
// request and the cycle `bus_free` it can have the bus run beside the CPU.
uint32_t starting_cycles_before(uint64_t request, uint64_t bus_free) {
    if (request >= bus_free) return 0;
    const uint64_t gap = bus_free - request;
    return static_cast<uint32_t>(gap < kStartCycles ? gap : kStartCycles);
}

}  // namespace

DmaBesideCpu dma_beside_cpu(uint64_t request, uint64_t cpu_end, uint32_t cycles, uint32_t tail,
                            bool sound_fifo) {
    DmaBesideCpu beside{0, cpu_end};
    const uint32_t fetch = armv4t::internal_tail_fetch(tail);
    const uint32_t internal = armv4t::internal_tail_internal(tail, cycles);
    if (internal == 0 || internal + fetch > cycles || cpu_end < cycles) return beside;
    const uint64_t internal_end = cpu_end - fetch;
    const uint64_t internal_start = internal_end - internal;
    // A sound FIFO's lead must be over before the internal cycles begin.
    if (sound_fifo && request + kStartCycles >= internal_start) return beside;
    const uint64_t from = request > internal_start ? request : internal_start;
    if (from >= internal_end) return beside;
    beside.cycles =
        static_cast<uint32_t>(internal_end - from) + starting_cycles_before(request, from);
    beside.cpu_waits_from = internal_end;
    return beside;
}

DmaBesideCpu dma_beside_next_cpu(uint64_t request, uint64_t cpu_end, uint32_t next_internal) {
    DmaBesideCpu beside{0, cpu_end};
    if (next_internal == 0) return beside;
    beside.cycles = next_internal + starting_cycles_before(request, cpu_end);
    return beside;
}

DmaBesideCpu dma_beside_enabling_store(uint64_t cpu_end, bool fetch_from_buffer) {
    DmaBesideCpu beside{0, cpu_end};
    if (fetch_from_buffer) beside.cycles = kStartCycles;
    return beside;
}

DmaBesideCpu dma_beside_refill(uint64_t request, uint64_t cpu_end, uint32_t cycles, uint32_t first,
                               uint32_t next) {
    DmaBesideCpu beside{0, cpu_end};
    const uint32_t refill = first + 2 * next;
    if (cycles < refill || cpu_end < cycles || request >= cpu_end) return beside;
    // The accesses' ends, the refill's last being the instruction's.
    const uint64_t refill_start = cpu_end - refill;
    const uint64_t ends[] = {refill_start, refill_start + first, refill_start + first + next};
    uint64_t grant = cpu_end;
    for (const uint64_t end : ends) {
        if (request < end) {
            grant = end;
            break;
        }
    }
    if (grant == cpu_end) return beside;
    beside.cycles = starting_cycles_before(request, grant);
    beside.cpu_waits_from = grant;
    beside.bus_offset = -static_cast<int64_t>(cpu_end - grant);
    return beside;
}

void DmaController::run_armed() {
    if (io_.dma_in_run != 0) {
        return;  // the loop further up the stack takes the new request
    }
    io_.dma_in_run = 1;
    while (io_.dma_armed != 0) {
        io_.dma_stolen_cycles += step();
    }
    io_.dma_in_run = 0;
}

}  // namespace gba
