// Where a cartridge read is nothing but the image's bytes. GbaBus::read_rom
// serves such reads from the image first; the interpreter's opcode fetch
// reads them the same way without a call into the bus. Everything else a
// cartridge read can meet (the GPIO port in the header area, the EEPROM in
// region 0x0D, the page mapper's window, a replacing read hook, the end of
// the image) takes the bus's full read.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gba/bus/gba_bus.h"

namespace gba {

// Bumped by every writer of what decides plain cartridge bytes besides the
// bytes themselves: the image and its size (GbaBus::load_rom), the page
// mapper's switch (GbaMatrixMapper configure, reset, load_state) and the
// read hooks (set_rom_read_hooks). A caller that found a span plain may keep
// that answer while the word stands still.
extern uint32_t g_plain_code_generation;

inline void note_plain_code_changed() { ++g_plain_code_generation; }

// Sets both cartridge read hooks (null for none), noting the change.
void set_rom_read_hooks(GbaRomReadHook16 read16, GbaRomReadHook32 read32);

// Inline in the interpreter's data reads, which meet it at every literal
// pool and table in the cartridge.
[[gnu::always_inline]] inline const uint8_t* plain_rom_bytes(const GbaBus& bus, uint32_t address,
                                                             uint32_t width) {
    const uint32_t top = address >> 24;
    if (top < 0x08 || top > 0x0C) return nullptr;
    const uint32_t o = address & 0x1FFFFFF;
    const bool mapped = bus.matrix.enabled && o < GbaMatrixMapper::kWindowSize;
    if (o < 0x100 || mapped || bus.rom == nullptr || o + uint64_t{width} > bus.rom_size ||
        g_gba_rom_read16_hook != nullptr || g_gba_rom_read32_hook != nullptr) {
        return nullptr;
    }
    return bus.rom + o;
}

// plain_rom_bytes's answer for one bus, kept while g_plain_code_generation
// stands still: the cartridge offsets whose bytes are plain form one span
// (from `first_`, `span_` bytes; none while the image is missing or a read
// hook is set), so a read within 0x08000000-0x0CFFFFFF asks one range test.
// For the interpreter's data reads, which meet the cartridge at every
// literal pool. bytes() makes no call (the handlers it is inlined in stay
// free of one): once the word has moved it answers null until the caller's
// full read, which takes the bus's rule anyway, finds the span again
// (refreshed).
class PlainRomSpan {
public:
    PlainRomSpan() = default;  // no plain offset
    explicit PlainRomSpan(const GbaBus& bus) { find(bus); }

    // Whether the span still stands (the word has not moved since it was
    // found).
    [[gnu::always_inline]] bool current() const { return generation_ == g_plain_code_generation; }

    [[gnu::always_inline]] const uint8_t* bytes(const GbaBus& bus, uint32_t address,
                                                uint32_t width) const {
        if (generation_ != g_plain_code_generation) [[unlikely]]
            return nullptr;
        if ((address >> 24) - 0x08u > 0x0Cu - 0x08u) return nullptr;
        const uint32_t o = address & 0x1FFFFFF;
        // Below first_ the difference wraps far past any span.
        if (uint64_t{o - first_} + width > span_) return nullptr;
        return bus.rom + o;
    }

    // The same, the span found again first where the word has moved.
    const uint8_t* refreshed(const GbaBus& bus, uint32_t address, uint32_t width) {
        if (generation_ != g_plain_code_generation) find(bus);
        return bytes(bus, address, width);
    }

private:
    void find(const GbaBus& bus) {
        generation_ = g_plain_code_generation;
        // The header area, and with the page mapper on its window, are never plain.
        first_ =
            bus.matrix.enabled ? std::max<uint32_t>(0x100, GbaMatrixMapper::kWindowSize) : 0x100u;
        const bool plain = bus.rom != nullptr && g_gba_rom_read16_hook == nullptr &&
                           g_gba_rom_read32_hook == nullptr;
        span_ = plain && bus.rom_size > first_ ? bus.rom_size - first_ : 0u;
    }

    uint32_t generation_ = 0;
    uint32_t first_ = 0;
    uint64_t span_ = 0;
};

// The span of the bus it was found for last, which each data bus made for
// that bus (one is made for each forced run) starts from: found again only
// where the bus, its image or g_plain_code_generation has changed since.
// The image is compared too: a bus made where an earlier one was destroyed
// starts without the earlier one's image.
struct PlainRomSpanCache {
    const GbaBus* bus = nullptr;
    const uint8_t* rom = nullptr;
    PlainRomSpan span;
};
extern PlainRomSpanCache g_plain_rom_span;

// Finds and keeps the span of bus.
const PlainRomSpan& find_plain_rom_span(const GbaBus& bus);

[[gnu::always_inline]] inline const PlainRomSpan& plain_rom_span_of(const GbaBus& bus) {
    const PlainRomSpanCache& kept = g_plain_rom_span;
    if ((kept.bus == &bus) & (kept.rom == bus.rom) & kept.span.current()) [[likely]]
        return kept.span;
    return find_plain_rom_span(bus);
}

}  // namespace gba
