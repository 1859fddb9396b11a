// The console's picture processor: video timing (dots, lines, frames and the
// events the device scheduler acts on), the affine reference points of BG2
// and BG3, the RGB24 frame being drawn and the last complete frame, the view
// margins of the widened view and an optional presentation observer.
//
// Timing and drawing are kept apart: `advance` and `cycles_to_next_event`
// only count; `render_line` and `end_frame` draw and present, and a caller
// that needs no picture (headless, rollback resimulation) may skip them or
// turn drawing off with `set_frame_copy(false)`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gba/state/snapshot_stream.h"

namespace gba {

struct ComposeLine;
struct KeptRows;
class GbaHdRenderer;
using HdLinePredicate = int (*)(int bg, int line);

// Running start point of one affine background (BG2 or BG3).
struct AffineReference {
    int32_t internal_x = 0;  // start point X of the next line, 8 fraction bits
    int32_t internal_y = 0;
    uint8_t x_latched = 0;  // internal_x holds a value taken from the register
    uint8_t y_latched = 0;
    uint8_t x_written = 0;  // the game wrote BGxX since the last rendered line
    uint8_t y_written = 0;
};

class GbaPpu {
public:
    static constexpr uint32_t kCyclesPerDot = 4;
    static constexpr uint32_t kDotsPerLine = 308;
    static constexpr uint32_t kHBlankDot = 252;
    static constexpr uint32_t kLinesPerFrame = 228;
    static constexpr uint32_t kVBlankLine = 160;
    static constexpr uint32_t kCyclesPerLine = kCyclesPerDot * kDotsPerLine;
    static constexpr uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;

    // Bytes of the event word returned by `advance`.
    static constexpr uint32_t kEventVBlank = 1u << 0;
    static constexpr uint32_t kEventHBlank = 1u << 8;
    static constexpr uint32_t kEventVCountMatch = 1u << 16;
    static constexpr uint32_t kEventFrameWrap = 1u << 24;

    static constexpr uint32_t kNativeWidth = 240;
    static constexpr uint32_t kNativeHeight = 160;
    static constexpr uint32_t kMaxSideMargin = 520;
    static constexpr uint32_t kMaxVerticalMargin = 352;
    static constexpr uint32_t kMaxViewWidth = kNativeWidth + 2 * kMaxSideMargin;        // 1,280
    static constexpr uint32_t kMaxViewHeight = kNativeHeight + 2 * kMaxVerticalMargin;  // 864
    static constexpr size_t kFrameBufferBytes = size_t{kMaxViewWidth} * kMaxViewHeight * 3;
    static constexpr size_t kNativeFrameBytes = size_t{kNativeWidth} * kNativeHeight * 3;
    // PPU0 savestate payload: timing, frame count, frame-ready byte, picture.
    static constexpr size_t kStatePayloadBytes = 4 + 4 + 4 + 2 + 8 + 1 + kNativeFrameBytes;

    // Watches what the PPU renders (the netplay presentation renders the
    // observed lines with a PPU of its own).
    class PresentationObserver {
    public:
        virtual ~PresentationObserver();
        // A visible line is about to be rendered, with exactly what
        // `render_line` was given.
        virtual void on_scanline(GbaPpu& ppu, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                                 const uint8_t* vram, const uint8_t* oam,
                                 const uint8_t* palette) = 0;
        virtual void on_frame_complete() = 0;
        // Called by the machine's owner after restoring a snapshot; the PPU
        // itself never calls it.
        virtual void on_state_restored() = 0;
    };

    GbaPpu();
    ~GbaPpu();
    GbaPpu(const GbaPpu&) = delete;
    GbaPpu& operator=(const GbaPpu&) = delete;

    // --- timing ---------------------------------------------------------
    // Consumes `cycles` (a remainder below one dot is carried) and returns the
    // event word: kEventVBlank, kEventHBlank, kEventVCountMatch,
    // kEventFrameWrap. `vcount_compare` is DISPSTAT bits 8-15.
    // Inline: most of the device walk's steps end short of a boundary, where
    // only the dot and the remainder move.
    uint32_t advance(uint32_t cycles, uint16_t vcount_compare) {
        if (cycles >= cycles_to_next_event()) return advance_through(cycles, vcount_compare);
        advance_short_of_event(cycles);
        return 0;
    }
    // advance for `cycles` known to fall short of cycles_to_next_event():
    // no event, only the dot and the remainder move.
    void advance_short_of_event(uint32_t cycles) {
        const uint32_t total = cycle_remainder + cycles;
        dot += total / kCyclesPerDot;
        cycle_remainder = total % kCyclesPerDot;
    }
    // advance(cycles_to_next_event(), vcount_compare) where the next
    // boundary is known, with no remainder left: HBlank's first dot (from a
    // dot before it) or the next line's dot 0 (from a dot in HBlank). Inline: a halted CPU's quiet
    // run takes its line events one by one, the two in turn, this way.
    uint32_t advance_onto_hblank() {
        cycle_remainder = 0;
        return step_onto_hblank();
    }
    uint32_t advance_onto_next_line(uint16_t vcount_compare) {
        cycle_remainder = 0;
        return step_onto_next_line(vcount_compare);
    }
    // The cycles from a line's dot 0 to its HBlank, and from HBlank's first
    // dot to the line's end: cycles_to_next_event() after each boundary.
    static constexpr uint32_t kCyclesToHBlank = kCyclesPerDot * kHBlankDot;
    static constexpr uint32_t kHBlankCycles = kCyclesPerDot * (kDotsPerLine - kHBlankDot);
    // From the dot before a boundary onto it, HBlank's first dot or the
    // next line's dot 0, and the events that boundary raises: these three
    // are the one place that says what each boundary raises.
    uint32_t step_onto_next_boundary(uint16_t vcount_compare) {
        return dot < kHBlankDot ? step_onto_hblank() : step_onto_next_line(vcount_compare);
    }
    uint32_t step_onto_hblank() {
        dot = kHBlankDot;
        return kEventHBlank;
    }
    uint32_t step_onto_next_line(uint16_t vcount_compare) {
        dot = 0;
        uint32_t events = 0;
        if (++line == kLinesPerFrame) {
            line = 0;
            ++frame_count;
            events = kEventFrameWrap;
        } else if (line == kVBlankLine) {
            events = kEventVBlank;
        }
        vcount = static_cast<uint16_t>(line);
        if (line == vcount_compare) events |= kEventVCountMatch;
        return events;
    }
    // Cycles until the next HBlank start or line end; at least 1.
    uint32_t cycles_to_next_event() const {
        const uint32_t target = dot < kHBlankDot ? kHBlankDot : kDotsPerLine;
        const uint32_t cycles = kCyclesPerDot * (target - dot);
        return cycle_remainder >= cycles ? 1 : cycles - cycle_remainder;
    }
    // The I/O block stored a byte of BGxX (is_y false) or BGxY (true) of
    // background 2 or 3; other backgrounds are ignored.
    void note_affine_reference_write(uint32_t bg, bool is_y);

    // --- drawing --------------------------------------------------------
    // Renders native line 0..159 from the I/O register image (1 KiB), VRAM
    // (96 KiB), OAM (1 KiB) and palette RAM (1 KiB). Latches and steps the
    // affine reference points even when drawing is off. `video_writes`, when
    // not 0, is the owner's write generation of OAM and palette RAM (equal
    // generations: equal contents), which spares comparing them with the
    // compositor's copies; `vram_writes`, when not null, is the owner's VRAM
    // write generations (GbaBus::vram_writes), with which a kept line whose
    // VRAM sources are unchanged is left before its rows are fetched.
    static constexpr uint32_t kVramBlockShift = 14;  // 16 KiB a generation
    static constexpr uint32_t kVramBlocks = 6;
    void render_line(uint32_t line, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                     const uint8_t* oam, const uint8_t* palette, uint64_t video_writes = 0,
                     const uint64_t* vram_writes = nullptr);
    // Takes over the affine reference state of `source`, then render_line.
    void render_line_from(const GbaPpu& source, uint32_t line, uint16_t dispcnt,
                          const uint8_t* regs, const uint8_t* vram, const uint8_t* oam,
                          const uint8_t* palette);
    // The frame is complete: hand it over as the presented frame (when
    // drawing is on; at the native size by swapping the two buffers when
    // every row was drawn since, else by copying the rows drawn since), set
    // frame-ready and tell the observer.
    void end_frame();
    // Renders a whole frame of the current view geometry into `out` (rows of
    // view_width() * 3 bytes) from the given state alone; each affine line
    // starts at its register value plus line * PB (PD). PPU state untouched.
    void render_frame(uint8_t* out, uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                      const uint8_t* oam, const uint8_t* palette) const;
    void render_and_end_frame(uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette);
    // Off: keep timing, references, observer calls and frame-ready running
    // but draw and copy nothing; turning it off zero-fills both buffers.
    void set_frame_copy(bool on);
    bool frame_copy() const { return frame_copy_ != 0; }
    void reset();

    // --- internal resolution ----------------------------------------------
    // Scale 1 drops the internal-resolution renderer, 2..16 builds one of
    // that scale sized to the view (the same scale keeps the one there);
    // the predicate is stored in every case. Throws std::invalid_argument
    // outside 1..16 and std::bad_alloc when the surfaces cannot be had; both
    // leave the previous renderer and predicate in place.
    void set_internal_resolution(uint32_t scale, HdLinePredicate predicate);
    // The renderer, or null at scale 1 (also after its surfaces could not be
    // grown for a new view, which drops it).
    const GbaHdRenderer* hd_renderer() const { return hd_renderer_.get(); }

    // --- view -----------------------------------------------------------
    // Clamps left/right to 520 and top/bottom to 352; a change clears
    // frame-ready.
    void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
    uint32_t margin_left() const { return margin_left_; }
    uint32_t margin_right() const { return margin_right_; }
    uint32_t margin_top() const { return margin_top_; }
    uint32_t margin_bottom() const { return margin_bottom_; }
    uint32_t view_width() const { return kNativeWidth + margin_left_ + margin_right_; }
    uint32_t view_height() const { return kNativeHeight + margin_top_ + margin_bottom_; }

    // RGB24 rows of view_width() * 3 bytes: the frame being drawn (its rows
    // not drawn yet are those of the last complete frame) and the last
    // complete frame. A frame may be handed over by swapping the buffers, so
    // either pointer holds its frame only until the next `end_frame` or
    // other call that changes the PPU. Reading the frame being drawn first
    // brings its rows that still hold an older frame up to the last complete
    // one, so it is read on the thread that draws, like every other call.
    const uint8_t* frame_buffer() const;
    const uint8_t* presented_frame() const { return presented_frame_.get(); }
    bool frame_ready() const { return frame_ready_ != 0; }
    // Write access for a state record's reader: the native-size frames
    // (kNativeFrameBytes at the start of each buffer) and frame-ready.
    // Either one forgets which rows are kept, as the caller may write them.
    uint8_t* frame_buffer_for_restore();
    uint8_t* presented_frame_for_restore();
    void restore_frame_ready(bool ready) { frame_ready_ = ready ? 1 : 0; }

    void set_observer(PresentationObserver* observer) {
        observer_ = observer;
        note_plain_native();
    }
    PresentationObserver* observer() const { return observer_; }

    // --- savestate section PPU0 -----------------------------------------
    void save_state(SnapshotWriter& writer) const;
    // Validates the whole payload before changing anything. A payload that is
    // not exactly kStatePayloadBytes long, or holds a field out of range,
    // clears `reader.ok`, changes nothing and returns false.
    bool load_state(SnapshotReader& reader);

    // --- text-background renderers of the two compositors -----------------
    // Draw text background `bg` of the line described by `ctx` into its layer
    // rows; `control_offset` is the I/O offset of BGxCNT, `scroll_offset`
    // that of BGxHOFS (BGxVOFS follows at +2).
    static void render_text_background(ComposeLine& ctx, uint32_t bg, uint32_t control_offset,
                                       uint32_t scroll_offset);
    static void render_text_background_native(ComposeLine& ctx, uint32_t bg,
                                              uint32_t control_offset, uint32_t scroll_offset);

    // --- timing fields read by the I/O block and the scheduler ------------
    uint32_t line = 0;             // 0..227
    uint32_t dot = 0;              // 0..307, HBlank from 252
    uint32_t cycle_remainder = 0;  // 0..3
    uint16_t vcount = 0;           // always equal to `line`
    uint64_t frame_count = 0;      // completed frames

    AffineReference bg2_ref;
    AffineReference bg3_ref;

    // The sprite unit's work for line `line` (0..159) of frame `frame`
    // (sprite_fetch::line_work), taken from `oam` when an access first asks
    // for it and kept for the rest of that line's reads; reset and state
    // loads forget it.
    uint32_t sprite_line_work(const uint8_t* oam, uint64_t frame, uint32_t line);
    void forget_sprite_work() { sprite_work_frame_ = kNoSpriteWork; }

private:
    static constexpr uint64_t kNoSpriteWork = ~uint64_t{0};
    uint64_t sprite_work_frame_ = kNoSpriteWork;
    uint32_t sprite_work_line_ = 0;
    uint32_t sprite_work_ = 0;

    // `advance` for a stretch that reaches the next boundary.
    uint32_t advance_through(uint32_t cycles, uint16_t vcount_compare);
    // Latches and steps both reference points for `line`. Returns the
    // register image the line is composed from: `regs` itself in a display
    // mode with no affine or bitmap layer (nothing reads the reference
    // registers there), else `regs_copy` holding the line's start points in
    // the compositor's form.
    const uint8_t* latch_affine_references(uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                                           uint8_t* regs_copy);
    void compose_margin_rows(uint16_t dispcnt, const uint8_t* regs, const uint8_t* vram,
                             const uint8_t* oam, const uint8_t* palette, uint8_t* out) const;

    // Hands line `line` to the renderer: composes its layers when the
    // renderer takes it, else replicates `native_row` (view width pixels).
    void hd_render_line(int32_t line, uint16_t dispcnt, const uint8_t* line_regs,
                        const uint8_t* vram, const uint8_t* oam, const uint8_t* palette, bool taken,
                        const uint8_t* native_row);
    bool hd_fit_view();
    // The native compositor's part of render_line: the line drawn or left
    // into its row of the frame at the native view.
    void compose_native_line(uint32_t line, uint16_t dispcnt, const uint8_t* line_regs,
                             const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                             uint64_t video_writes, const uint64_t* vram_writes);
    // Works out plain_native_ again; every change of what it is made of
    // calls it.
    void note_plain_native();
    // Brings up the rows of the frame being drawn that stand for presented
    // rows, then forgets every kept row: for any writer of either frame
    // other than the native compositor.
    void forget_kept_rows();

    std::unique_ptr<GbaHdRenderer> hd_renderer_;
    HdLinePredicate hd_line_predicate_ = nullptr;
    PresentationObserver* observer_ = nullptr;
    uint8_t frame_copy_ = 1;
    // Both frames are sized for the widest view but start as zero pages
    // from calloc: a native view touches only the first rows' pages.
    struct FrameBytesFree {
        void operator()(uint8_t* bytes) const noexcept;
    };
    using FrameBytes = std::unique_ptr<uint8_t[], FrameBytesFree>;
    static FrameBytes zeroed_frame_bytes();
    FrameBytes frame_buffer_;
    FrameBytes presented_frame_;
    // The native rows of frame_buffer_ left alone when drawn again from the
    // same inputs, and those presented_frame_ already holds; forgotten by
    // every other writer of either frame.
    std::unique_ptr<KeptRows> kept_rows_;
    uint8_t frame_ready_ = 0;
    uint32_t margin_left_ = 0;
    uint32_t margin_right_ = 0;
    uint32_t margin_top_ = 0;
    uint32_t margin_bottom_ = 0;
    // 1 while no observer is set, no internal-resolution renderer is there,
    // drawing is on and the view has no margins: a line is drawn by the
    // native compositor alone.
    uint8_t plain_native_ = 1;
};

}  // namespace gba
