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
// next one non-sequential whichever way the address steps. A transfer ends
// with two internal cycles. An access takes effect at the end of its cycles.
//
// The runtime's active machine steps its transfers between CPU instructions
// (dma_step), charging each access as it happens; any other I/O block runs
// them at once and adds their cycles to dma_stolen_cycles.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "armv4t/bus.h"
#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"

namespace gba {

namespace {

constexpr uint32_t kChannelStride = 12;
constexpr uint16_t kEnable = 0x8000;
constexpr uint16_t kIrqAtEnd = 0x4000;
constexpr uint16_t kWords = 0x0400;
constexpr uint16_t kRepeat = 0x0200;
constexpr uint32_t kClosingCycles = 2;
// Sound FIFO requests kept while the channel is still busy with an earlier one.
constexpr uint8_t kMaxQueuedFifoRequests = 8;

enum DmaKind : uint8_t { kImmediate = 0, kVBlank = 1, kHBlank = 2, kSoundFifo = 3 };
enum DmaPhase : uint8_t { kReadNext = 0, kWriteNext = 1, kClosingNext = 2 };

GbaIo* g_stepped_io = nullptr;

uint32_t channel_base(int ch) {
    return io_reg::kDma0Sad + kChannelStride * static_cast<uint32_t>(ch);
}

uint32_t dest_control(uint16_t cnt_h) { return (cnt_h >> 5) & 3; }
uint32_t source_control(uint16_t cnt_h) { return (cnt_h >> 7) & 3; }
uint32_t start_timing(uint16_t cnt_h) { return (cnt_h >> 12) & 3; }

// The address a unit later: control 0 (and 3 where it counts up) increments,
// 1 decrements, 2 (and 3 where it is fixed) stays.
uint32_t step(uint32_t address, uint32_t control, uint32_t unit, bool control3_counts) {
    switch (control) {
        case 0:
            return address + unit;
        case 1:
            return address - unit;
        case 3:
            return control3_counts ? address + unit : address;
        default:
            return address;
    }
}

// Whether the access after one at `address` is sequential. The cartridge
// counts its own address up on sequential accesses and cannot carry it over a
// 0x20000 boundary, so the access that follows the last unit before one is
// non-sequential even when the DMA address is fixed or counts down.
uint8_t next_is_sequential(uint32_t address, uint32_t unit) {
    const uint32_t region = address >> 24;
    if (region < 0x08 || region > 0x0D) {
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

bool in_io_block(uint32_t address) { return (address >> 24) == 0x04; }

}  // namespace

void set_dma_stepped_io(GbaIo* io) {
    GbaIo* old = g_stepped_io;
    g_stepped_io = io;
    if (old != nullptr && old != io && old->dma_armed != 0) {
        old->dma_run_armed();
    }
}

bool GbaIo::dma_is_stepped() const { return g_stepped_io == this; }

void GbaIo::release_dma_stepping() {
    if (g_stepped_io == this) {
        g_stepped_io = nullptr;
    }
}

void GbaIo::write_dma_control(int ch, uint16_t value) {
    const uint32_t base = channel_base(ch);
    const uint16_t old = load16(base + 10);
    store16(base + 10, value);
    if ((value & kEnable) == 0 || (old & kEnable) != 0) {
        return;
    }
    dma_src[ch] = load32(base) & 0x0FFFFFFF;
    dma_dst[ch] = load32(base + 4);
    if (start_timing(value) == 0) {
        run_immediate_dma(ch);
    }
}

uint32_t GbaIo::dma_cycle_cost(uint32_t source, uint32_t destination, bool words, uint32_t count) {
    if (bus == nullptr || count == 0) {
        return 0;
    }
    const uint8_t unit = words ? 4 : 2;
    const uint32_t ns = bus->mem_cycles(source, unit, false);
    const uint32_t ss = bus->mem_cycles(source, unit, true);
    const uint32_t nd = bus->mem_cycles(destination, unit, false);
    const uint32_t sd = bus->mem_cycles(destination, unit, true);
    return kClosingCycles + ns + nd + (count - 1) * (ss + sd);
}

// Channel 3 writing the EEPROM region tells the save media how long the game's
// requests are, which settles the EEPROM's size.
void GbaIo::size_eeprom(int ch, uint32_t destination, uint32_t count) {
    if (ch != 3 || (destination >> 24) != 0x0D) {
        return;
    }
    auto* gba_bus = dynamic_cast<GbaBus*>(bus);
    if (gba_bus == nullptr || !gba_bus->save.size_eeprom_from_dma(count)) {
        return;
    }
    const size_t bytes = static_cast<size_t>(gba_bus->save.eeprom_size);
    std::fprintf(stderr,
                 "[gbaostrel:save] EEPROM part taken from the game's requests: %s (%u-bit request, "
                 "%zu bytes)\n",
                 bytes == 512 ? "4 Kbit" : "64 Kbit", count, bytes);
}

void GbaIo::arm_dma(int ch, uint8_t kind) {
    if (bus == nullptr) {
        return;
    }
    const uint32_t bit = 1u << ch;
    DmaTransfer& t = dma_xfer[ch];
    if ((dma_armed & bit) != 0) {
        // Still busy: a sound FIFO's request waits for the running refill,
        // any other request is lost as on the console.
        if (kind == kSoundFifo && t.kind == kSoundFifo && t.requests < kMaxQueuedFifoRequests) {
            ++t.requests;
        }
        return;
    }
    const uint32_t base = channel_base(ch);
    const uint16_t cnt_h = load16(base + 10);
    t = DmaTransfer{};
    t.kind = kind;
    t.cnt_h = cnt_h;
    if (kind == kSoundFifo) {
        t.unit = 4;
        t.count = 4;
        t.src = (dma_src[ch] != 0 ? dma_src[ch] : (load32(base) & 0x0FFFFFFF)) & ~3u;
        t.dst = (dma_dst[ch] != 0 ? dma_dst[ch] : load32(base + 4)) & ~3u;
    } else {
        t.unit = (cnt_h & kWords) != 0 ? 4 : 2;
        t.count = unit_count(ch, load16(base + 8));
        const uint32_t align = ~(static_cast<uint32_t>(t.unit) - 1);
        t.src = dma_src[ch] & align;
        t.dst = (kind == kImmediate ? dma_dst[ch] & 0x0FFFFFFF : dma_dst[ch]) & align;
        size_eeprom(ch, t.dst, t.count);
    }
    t.start_dst = t.dst;
    ++dma_runs[ch];
    dma_units[ch] += t.count;
    dma_armed |= bit;
    if (!dma_is_stepped()) {
        dma_run_armed();
    }
}

void GbaIo::run_immediate_dma(int ch) { arm_dma(ch, kImmediate); }

void GbaIo::run_timed_dma(int timing) {
    for (int ch = 0; ch < 4; ++ch) {
        const uint16_t cnt_h = load16(channel_base(ch) + 10);
        if ((cnt_h & kEnable) != 0 && start_timing(cnt_h) == static_cast<uint32_t>(timing)) {
            arm_dma(ch, static_cast<uint8_t>(timing));
        }
    }
}

void GbaIo::run_fifo_dma(int ch) {
    if (ch != 1 && ch != 2) {
        return;
    }
    const uint16_t cnt_h = load16(channel_base(ch) + 10);
    if ((cnt_h & kEnable) == 0 || start_timing(cnt_h) != 3 || (cnt_h & kWords) == 0) {
        return;
    }
    arm_dma(ch, kSoundFifo);
}

int GbaIo::dma_channel_in_charge() const {
    // A unit, once begun, and the closing cycles are not interrupted.
    if (dma_last_channel >= 0 && (dma_armed & (1u << dma_last_channel)) != 0 &&
        dma_xfer[dma_last_channel].phase != kReadNext) {
        return dma_last_channel;
    }
    return dma_armed != 0 ? std::countr_zero(dma_armed) : -1;
}

bool GbaIo::dma_pending_touches_io() const {
    if (dma_pending_channel < 0) {
        return false;
    }
    const DmaTransfer& t = dma_xfer[dma_pending_channel];
    switch (t.phase) {
        case kReadNext:
            return in_io_block(t.src);
        case kWriteNext:
            return in_io_block(t.dst);
        default:
            return false;
    }
}

uint32_t GbaIo::dma_begin_step() {
    dma_pending_channel = -1;
    const int ch = dma_channel_in_charge();
    if (ch < 0) {
        return 0;
    }
    if (bus == nullptr) {
        dma_armed = 0;
        return 0;
    }
    DmaTransfer& t = dma_xfer[ch];
    uint32_t cycles = kClosingCycles;
    if (t.phase == kReadNext) {
        // A write that switched the channel off while it was armed stops it.
        if ((load16(channel_base(ch) + 10) & kEnable) == 0) {
            dma_armed &= ~(1u << ch);
            return 0;
        }
        if (dma_last_channel != ch) {
            t.src_seq = 0;
            t.dst_seq = 0;
            dma_last_channel = static_cast<int8_t>(ch);
        }
        cycles = bus->mem_cycles(t.src, t.unit, t.src_seq != 0);
    } else if (t.phase == kWriteNext) {
        cycles = bus->mem_cycles(t.dst, t.unit, t.dst_seq != 0);
    }
    dma_pending_channel = static_cast<int8_t>(ch);
    return cycles;
}

void GbaIo::dma_finish_step() {
    const int ch = dma_pending_channel;
    if (ch < 0) {
        return;
    }
    dma_pending_channel = -1;
    DmaTransfer& t = dma_xfer[ch];
    if (t.phase == kReadNext) {
        t.value = read_unit(*bus, t.src, t.unit);
        t.read_from = t.src;
        t.src_seq = next_is_sequential(t.src, t.unit);
        const bool control3_counts = t.kind == kImmediate || t.kind == kSoundFifo;
        t.src = step(t.src, source_control(t.cnt_h), t.unit, control3_counts);
        t.phase = kWriteNext;
        return;
    }
    if (t.phase == kWriteNext) {
        write_unit(*bus, t.dst, t.value, t.unit);
        const std::optional<uint32_t> watch = watch_address();
        if (watch && *watch == t.dst && t.kind != kSoundFifo) {
            const uint32_t back = read_unit(*bus, t.dst, t.unit);
            if (t.kind == kImmediate) {
                std::fprintf(stderr,
                             "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X "
                             "size=%u word=%u/%u cnt_h=0x%04X\n",
                             ch, t.start_dst, t.dst, t.read_from, back, t.unit, t.done, t.count,
                             t.cnt_h);
            } else {
                std::fprintf(stderr,
                             "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X "
                             "size=%u word=%u/%u cnt_h=0x%04X\n",
                             t.kind, ch, t.dst, t.read_from, back, t.unit, t.done, t.count,
                             t.cnt_h);
            }
        }
        t.dst_seq = next_is_sequential(t.dst, t.unit);
        if (t.kind != kSoundFifo) {
            t.dst = step(t.dst, dest_control(t.cnt_h), t.unit, true);
        }
        ++t.done;
        t.phase = t.done < t.count ? kReadNext : kClosingNext;
        return;
    }
    t.phase = kReadNext;
    finish_dma(ch);
}

uint32_t GbaIo::dma_step() {
    const uint32_t cycles = dma_begin_step();
    dma_finish_step();
    return cycles;
}

void GbaIo::finish_dma(int ch) {
    DmaTransfer& t = dma_xfer[ch];
    const uint32_t base = channel_base(ch);
    dma_armed &= ~(1u << ch);
    const uint16_t now = load16(base + 10);
    switch (t.kind) {
        case kImmediate:
            // An immediate channel has no later event to repeat on: it switches
            // itself off even with the repeat bit set, so the next enabling
            // write starts it again.
            dma_src[ch] = t.src;
            dma_dst[ch] = t.dst;
            store16(base + 10, static_cast<uint16_t>(now & 0x7FFF));
            break;
        case kSoundFifo:
            dma_src[ch] = t.src;
            dma_dst[ch] = t.dst;
            break;
        default:
            dma_src[ch] = t.src;
            if ((t.cnt_h & kRepeat) != 0) {
                dma_dst[ch] = dest_control(t.cnt_h) == 3 ? (load32(base + 4) & 0x0FFFFFFF) : t.dst;
            } else {
                dma_dst[ch] = t.dst;
                store16(base + 10, static_cast<uint16_t>(now & 0x7FFF));
            }
            break;
    }
    if ((t.cnt_h & kIrqAtEnd) != 0) {
        raise_irq(static_cast<uint16_t>(kIrqDma0 << ch));
    }
    if (t.kind == kSoundFifo && t.requests > 0) {
        const uint8_t queued = static_cast<uint8_t>(t.requests - 1);
        run_fifo_dma(ch);
        dma_xfer[ch].requests = queued;
    }
}

void GbaIo::dma_run_armed() {
    if (dma_in_run != 0) {
        return;  // the loop further up the stack takes the new request
    }
    dma_in_run = 1;
    while (dma_armed != 0) {
        dma_stolen_cycles += dma_step();
    }
    dma_in_run = 0;
}

}  // namespace gba
