// Video timing: dots, lines and frames, and the events they raise.
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/sprite_fetch.h"

namespace gba {

static_assert(sprite_fetch::kCyclesPerLine == GbaPpu::kCyclesPerLine &&
                  sprite_fetch::kLinesPerFrame == GbaPpu::kLinesPerFrame &&
                  sprite_fetch::kVisibleLines == GbaPpu::kVBlankLine,
              "the sprite unit's windows count in the picture unit's own lines");

uint32_t GbaPpu::advance_through(uint32_t cycles, uint16_t vcount_compare) {
    const uint64_t total = uint64_t{cycle_remainder} + cycles;
    cycle_remainder = static_cast<uint32_t>(total % kCyclesPerDot);
    uint64_t dots = total / kCyclesPerDot;
    uint32_t events = 0;
    // Each pass goes to the next boundary, HBlank's first dot or the next
    // line's dot 0, or stops short of it.
    while (dots != 0) {
        const uint32_t room = (dot < kHBlankDot ? kHBlankDot : kDotsPerLine) - dot;
        if (dots < room) {
            dot += static_cast<uint32_t>(dots);
            break;
        }
        dots -= room;
        events |= step_onto_next_boundary(vcount_compare);
    }
    return events;
}

uint32_t GbaPpu::sprite_line_work(const uint8_t* oam, uint64_t frame, uint32_t line) {
    if (frame != sprite_work_frame_ || line != sprite_work_line_) {
        sprite_work_frame_ = frame;
        sprite_work_line_ = line;
        sprite_work_ = sprite_fetch::line_work(oam, line);
    }
    return sprite_work_;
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
