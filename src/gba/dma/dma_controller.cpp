// The four DMA channels: immediate, VBlank, HBlank and sound-FIFO transfers.
//
// A transfer runs to completion inside the call that starts it, through the
// bus the I/O block points at (so a DMA write to an I/O register acts like a
// CPU write); its bus cycles are added to dma_stolen_cycles for the execution
// core to charge afterwards.
#include "gba/io/gba_io.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "armv4t/bus.h"
#include "gba/bus/gba_bus.h"

namespace gba {

namespace {

constexpr uint32_t kChannelStride = 12;
constexpr uint16_t kEnable = 0x8000;
constexpr uint16_t kIrqAtEnd = 0x4000;
constexpr uint16_t kWords = 0x0400;
constexpr uint16_t kRepeat = 0x0200;

uint32_t channel_base(int ch) { return io_reg::kDma0Sad + kChannelStride * static_cast<uint32_t>(ch); }

uint32_t dest_control(uint16_t cnt_h) { return (cnt_h >> 5) & 3; }
uint32_t source_control(uint16_t cnt_h) { return (cnt_h >> 7) & 3; }
uint32_t start_timing(uint16_t cnt_h) { return (cnt_h >> 12) & 3; }

// The address a unit later: control 0 (and 3 where it counts up) increments,
// 1 decrements, 2 (and 3 where it is fixed) stays.
uint32_t step(uint32_t address, uint32_t control, uint32_t unit, bool control3_counts) {
    switch (control) {
    case 0: return address + unit;
    case 1: return address - unit;
    case 3: return control3_counts ? address + unit : address;
    default: return address;
    }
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

}  // namespace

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
    return 2 + ns + nd + (count - 1) * (ss + sd);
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

void GbaIo::run_immediate_dma(int ch) {
    if (bus == nullptr) {
        return;
    }
    const uint32_t base = channel_base(ch);
    const uint16_t cnt_h = load16(base + 10);
    const uint32_t count = unit_count(ch, load16(base + 8));
    const uint32_t unit = (cnt_h & kWords) != 0 ? 4 : 2;
    const uint32_t start_src = (load32(base) & 0x0FFFFFFF) & ~(unit - 1);
    const uint32_t start_dst = (load32(base + 4) & 0x0FFFFFFF) & ~(unit - 1);
    ++dma_runs[ch];
    dma_units[ch] += count;
    size_eeprom(ch, start_dst, count);

    const std::optional<uint32_t> watch = watch_address();
    uint32_t src = start_src;
    uint32_t dst = start_dst;
    for (uint32_t i = 0; i < count; ++i) {
        write_unit(*bus, dst, read_unit(*bus, src, unit), unit);
        if (watch && *watch == dst) {
            std::fprintf(stderr,
                         "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u "
                         "word=%u/%u cnt_h=0x%04X\n",
                         ch, start_dst, dst, src, read_unit(*bus, dst, unit), unit, i, count, cnt_h);
        }
        src = step(src, source_control(cnt_h), unit, true);
        dst = step(dst, dest_control(cnt_h), unit, true);
    }
    dma_stolen_cycles += dma_cycle_cost(start_src, start_dst, unit == 4, count);

    // An immediate channel has no later event to repeat on: it switches
    // itself off even with the repeat bit set, so the next enabling write
    // starts it again.
    store16(base + 10, static_cast<uint16_t>(load16(base + 10) & 0x7FFF));
    if ((cnt_h & kIrqAtEnd) != 0) {
        raise_irq(static_cast<uint16_t>(kIrqDma0 << ch));
    }
}

void GbaIo::run_timed_dma(int timing) {
    if (bus == nullptr) {
        return;
    }
    const std::optional<uint32_t> watch = watch_address();
    for (int ch = 0; ch < 4; ++ch) {
        const uint32_t base = channel_base(ch);
        const uint16_t cnt_h = load16(base + 10);
        if ((cnt_h & kEnable) == 0 || start_timing(cnt_h) != static_cast<uint32_t>(timing)) {
            continue;
        }
        const uint32_t count = unit_count(ch, load16(base + 8));
        const uint32_t unit = (cnt_h & kWords) != 0 ? 4 : 2;
        uint32_t src = dma_src[ch] & ~(unit - 1);
        uint32_t dst = dma_dst[ch] & ~(unit - 1);
        size_eeprom(ch, dst, count);
        dma_stolen_cycles += dma_cycle_cost(src, dst, unit == 4, count);
        for (uint32_t i = 0; i < count; ++i) {
            write_unit(*bus, dst, read_unit(*bus, src, unit), unit);
            if (watch && *watch == dst) {
                std::fprintf(stderr,
                             "[dma-watch:timed] mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X "
                             "size=%u word=%u/%u cnt_h=0x%04X\n",
                             timing, ch, dst, src, read_unit(*bus, dst, unit), unit, i, count,
                             cnt_h);
            }
            src = step(src, source_control(cnt_h), unit, false);
            dst = step(dst, dest_control(cnt_h), unit, true);
        }
        ++dma_runs[ch];
        dma_units[ch] += count;
        dma_src[ch] = src;
        if ((cnt_h & kRepeat) != 0) {
            dma_dst[ch] = dest_control(cnt_h) == 3 ? (load32(base + 4) & 0x0FFFFFFF) : dst;
        } else {
            dma_dst[ch] = dst;
            store16(base + 10, static_cast<uint16_t>(load16(base + 10) & 0x7FFF));
        }
        if ((cnt_h & kIrqAtEnd) != 0) {
            raise_irq(static_cast<uint16_t>(kIrqDma0 << ch));
        }
    }
}

void GbaIo::run_fifo_dma(int ch) {
    if (bus == nullptr || (ch != 1 && ch != 2)) {
        return;
    }
    const uint32_t base = channel_base(ch);
    const uint16_t cnt_h = load16(base + 10);
    if ((cnt_h & kEnable) == 0 || start_timing(cnt_h) != 3 || (cnt_h & kWords) == 0) {
        return;
    }
    uint32_t src = dma_src[ch] != 0 ? dma_src[ch] : (load32(base) & 0x0FFFFFFF);
    const uint32_t dst = (dma_dst[ch] != 0 ? dma_dst[ch] : load32(base + 4)) & ~3u;
    src &= ~3u;
    ++dma_runs[ch];
    dma_units[ch] += 4;
    dma_stolen_cycles += dma_cycle_cost(src, dst, true, 4);
    for (int i = 0; i < 4; ++i) {
        bus->write32(dst, bus->read32(src));
        src = step(src, source_control(cnt_h), 4, true);
    }
    dma_src[ch] = src;
    dma_dst[ch] = dst;
    if ((cnt_h & kIrqAtEnd) != 0) {
        raise_irq(static_cast<uint16_t>(kIrqDma0 << ch));
    }
}

}  // namespace gba
