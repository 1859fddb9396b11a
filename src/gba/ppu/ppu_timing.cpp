// Video timing: dots, lines and frames, and the events they raise.
#include "gba/ppu/gba_ppu.h"

namespace gba {

uint32_t GbaPpu::advance_through(uint32_t cycles, uint16_t vcount_compare) {
    uint64_t total = uint64_t{cycle_remainder} + cycles;
    uint32_t events = 0;
    uint64_t dots = total / kCyclesPerDot;
    while (dots != 0) {
        // Dots inside the drawing part and inside HBlank are passed in one
        // jump up to the next boundary; the boundaries go one dot at a time.
        if (dot < kHBlankDot) {
            const uint32_t n =
                static_cast<uint32_t>(dots < kHBlankDot - dot ? dots : kHBlankDot - dot);
            dot += n;
            dots -= n;
            if (dot == kHBlankDot) events |= kEventHBlank;
            continue;
        }
        if (dot < kDotsPerLine - 1) {
            const uint32_t room = kDotsPerLine - 1 - dot;
            const uint32_t n = static_cast<uint32_t>(dots < room ? dots : room);
            dot += n;
            dots -= n;
            continue;
        }
        --dots;
        const uint32_t next = dot + 1;
        if (next < kDotsPerLine) {
            dot = next;
        } else {
            dot = 0;
            ++line;
            if (line == kLinesPerFrame) {
                line = 0;
                ++frame_count;
                events |= kEventFrameWrap;
            } else if (line == kVBlankLine) {
                events |= kEventVBlank;
            }
            vcount = static_cast<uint16_t>(line);
            if (line == vcount_compare) events |= kEventVCountMatch;
        }
    }
    cycle_remainder = static_cast<uint32_t>(total % kCyclesPerDot);
    return events;
}

void GbaPpu::note_affine_reference_write(uint32_t bg, bool is_y) {
    AffineReference* ref = bg == 2 ? &bg2_ref : bg == 3 ? &bg3_ref : nullptr;
    if (ref == nullptr) return;
    if (is_y) {
        ref->y_written = 1;
    } else {
        ref->x_written = 1;
    }
}

}  // namespace gba
