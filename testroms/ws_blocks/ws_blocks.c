/* Block-drawing cartridge: a scrolling field drawn in 2 x 2-tile blocks
 * through one routine, the way the widened-view instruments expect, for
 * their tests on a translated program.
 *
 * The world is a plane of tiles; tile (wx, wy) of plane k has the map entry
 * kWorldTiles[(wx + 5 * wy) & 63] + 16 * k, and tile n (1..15) is a solid
 * block of palette colour n. Background 1 shows plane 0 from a 32 x 32 ring
 * (screen block 16); planes 1 and 2 go to screen blocks 17 and 18, unshown.
 *
 * ws_draw_block(header, off, bx, by) writes block (bx, by) at ring offset
 * off (the slot of its top-left tile) into the three buffers named by the
 * pointer cells; block (bx, by) lies at ring column (2bx - 12) & 31 and row
 * (2by - 14) & 31, so that BG1HOFS = camera x - 96 and BG1VOFS = camera
 * y - 112. The field callback, called every frame through the main record,
 * moves the camera one pixel left for 36 frames (x 136 to 100, y 64) and
 * draws the block column that enters the ring; the position record holds
 * the block at the screen's centre, (x / 16 + 7, y / 16 + 5).
 *
 * Every frame the cartridge checks that the pointer cells still name its
 * buffers and that the scratch VRAM at 0x0600C000, 0x0600C800 and
 * 0x0600D000 still holds the pattern it wrote there, and counts the reads
 * of VCOUNT its frame wait took; the record at 0x03006F00 holds the
 * results (see kResults). */
#include <stdint.h>

#include "ostrel_hw.h"

/* The fixed addresses the instruments are pointed at. */
#define kTilemapPtrs ((volatile uint32_t*)0x03006E00) /* three buffer pointers */
#define kHeaderCell ((volatile uint32_t*)0x03006E10)  /* the world header's address */
#define kPosition ((volatile int16_t*)0x03006E14)     /* centre block x, y */
#define kMain ((volatile uint32_t*)0x03006E20)        /* word 1: the frame callback */
#define kCamera ((volatile int32_t*)0x03006E40)       /* camera x, y in pixels */

/* The record: "WSBK", frames run, pointer-cell faults, scratch faults,
 * VCOUNT reads, block draws. */
#define kResults ((volatile uint32_t*)0x03006F00)
#define kResultsMagic 0x4B425357u

enum {
    kStartX = 136,
    kEndX = 100,
    kCameraY = 64,
    kScratchWords = 32, /* 128 bytes each */
};

static const uint32_t kBuffers[3] = {0x06008000u, 0x06008800u, 0x06009000u};
static const uint32_t kScratch[3] = {0x0600C000u, 0x0600C800u, 0x0600D000u};

struct WorldHeader {
    const uint8_t* tiles;
    uint32_t plane_step;
};

static const uint8_t kWorldTiles[64] = {1, 2, 3, 4, 5, 6, 7,  8,  9,  10, 11, 12, 13, 14, 15, 1,
                                        2, 3, 4, 5, 6, 7, 8,  9,  10, 11, 12, 13, 14, 15, 1,  2,
                                        3, 4, 5, 6, 7, 8, 9,  10, 11, 12, 13, 14, 15, 1,  2,  3,
                                        4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1,  2,  3,  4};

static const struct WorldHeader kHeader = {kWorldTiles, 16};

static uint16_t world_entry(const struct WorldHeader* h, int32_t wx, int32_t wy, uint32_t k) {
    return (uint16_t)(h->tiles[(uint32_t)(wx + 5 * wy) & 63u] + h->plane_step * k);
}

__attribute__((section(".ws_draw"), noinline, noipa)) void ws_draw_block(
    const struct WorldHeader* h, uint32_t off, int32_t bx, int32_t by) {
    for (uint32_t k = 0; k < 3; ++k) {
        volatile uint16_t* buffer = (volatile uint16_t*)kTilemapPtrs[k];
        buffer[off & 1023u] = world_entry(h, 2 * bx, 2 * by, k);
        buffer[(off + 1) & 1023u] = world_entry(h, 2 * bx + 1, 2 * by, k);
        buffer[(off + 32) & 1023u] = world_entry(h, 2 * bx, 2 * by + 1, k);
        buffer[(off + 33) & 1023u] = world_entry(h, 2 * bx + 1, 2 * by + 1, k);
    }
}

static void draw_with(uint32_t header, int32_t bx, int32_t by) {
    const uint32_t off = (((uint32_t)(2 * by - 14) & 31u) << 5) | ((uint32_t)(2 * bx - 12) & 31u);
    ws_draw_block((const struct WorldHeader*)header, off, bx, by);
    ++kResults[5];
}

static void draw_column(int32_t bx) {
    const int32_t by0 = kCamera[1] >> 4;
    for (int32_t by = by0; by < by0 + 16; ++by) draw_with(*kHeaderCell, bx, by);
}

static void show_camera(void) {
    const int32_t x = kCamera[0];
    const int32_t y = kCamera[1];
    REG_BGHOFS(1) = (uint16_t)((x - 96) & 0x1FF);
    REG_BGVOFS(1) = (uint16_t)((y - 112) & 0x1FF);
    kPosition[0] = (int16_t)((x >> 4) + 7);
    kPosition[1] = (int16_t)((y >> 4) + 5);
}

/* The field's frame callback: one pixel left until the end, drawing the
 * block column that comes into the ring. */
__attribute__((section(".ws_field"), noinline, noipa)) void ws_field_frame(void) {
    const int32_t x = kCamera[0];
    if (x <= kEndX) return;
    kCamera[0] = x - 1;
    if (((x - 1) >> 4) != (x >> 4)) draw_column((x - 1) >> 4);
    show_camera();
}

static void setup(void) {
    for (uint32_t n = 0; n < 16; ++n) {
        /* Colour n: distinct red, green and blue steps. */
        PALETTE_BG[n] = (uint16_t)((n * 2) | ((31 - n * 2) << 5) | (((n * 7) & 31) << 10));
        volatile uint32_t* tile = (volatile uint32_t*)(0x06000000u + 32 * n);
        for (int row = 0; row < 8; ++row) tile[row] = 0x11111111u * n;
    }
    for (int k = 0; k < 3; ++k) {
        kTilemapPtrs[k] = kBuffers[k];
        volatile uint32_t* s = (volatile uint32_t*)kScratch[k];
        for (int i = 0; i < kScratchWords; ++i) s[i] = 0xA5000000u + 0x100u * k + i;
    }
    kCamera[0] = kStartX;
    kCamera[1] = kCameraY;
    show_camera();
    /* The world header last: the field is ready once it is set. */
    const uint32_t header = (uint32_t)&kHeader;
    for (int32_t bx = kStartX >> 4; bx < (kStartX >> 4) + 16; ++bx)
        for (int32_t by = kCameraY >> 4; by < (kCameraY >> 4) + 16; ++by) draw_with(header, bx, by);
    *kHeaderCell = header;
    kMain[1] = (uint32_t)&ws_field_frame;
    REG_BGCNT(1) = BGCNT_PRIORITY(0) | BGCNT_CHAR(0) | BGCNT_SCREEN(16);
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_BG(1);
}

static void check_frame(void) {
    for (int k = 0; k < 3; ++k) {
        if (kTilemapPtrs[k] != kBuffers[k]) ++kResults[2];
        const volatile uint32_t* s = (const volatile uint32_t*)kScratch[k];
        for (int i = 0; i < kScratchWords; ++i)
            if (s[i] != 0xA5000000u + 0x100u * k + i) ++kResults[3];
    }
}

static void wait_vblank_counting(void) {
    uint32_t reads = 0;
    for (;;) {
        ++reads;
        if (REG_VCOUNT < 160) break;
    }
    for (;;) {
        ++reads;
        if (REG_VCOUNT >= 160) break;
    }
    kResults[4] += reads;
}

int main(void) {
    for (int i = 0; i < 6; ++i) kResults[i] = 0;
    setup();
    kResults[0] = kResultsMagic;
    for (;;) {
        wait_vblank_counting();
        ++kResults[1];
        check_frame();
        ((void (*)(void))kMain[1])();
    }
}
