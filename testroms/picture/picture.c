/* Picture cartridge: a fixed sequence of scenes, each shown for 60 frames
 * and then the next, in a loop of five:
 *   0  mode 0: four text backgrounds of different priorities and scroll
 *      offsets, with window 0 hiding background 1 inside a rectangle;
 *   1  mode 1: an affine background 2 (rotated by 30 degrees, wrapping)
 *      under a text band on background 0;
 *   2  mode 3: a 15-bit colour gradient bitmap;
 *   3  mode 4: a 256-colour bitmap, page 0 for 30 frames, then page 1;
 *   4  mode 0: sprites over a striped background, two of them
 *      semi-transparent (alpha blended 8/16 + 8/16), one affine, one
 *      opaque on top.
 * Scene n is drawn from frame 60 n (mod 300) in forced blank, which may
 * take a few frames for the bitmaps, and then left alone, so a picture
 * taken in the second half of a scene is the same in every run. No BIOS
 * call, no interrupt: frames are counted by two timers (main). */
#include "ostrel_hw.h"

enum { kSceneFrames = 60, kSceneCount = 5 };

static void fill_tile(volatile uint32_t* tile, uint32_t even_row, uint32_t odd_row) {
    for (int y = 0; y < 8; ++y) tile[y] = (y & 1) ? odd_row : even_row;
}

static void fill_screen(int block, uint16_t entry) {
    volatile uint16_t* map = VRAM_SCREEN(block);
    for (int i = 0; i < 32 * 32; ++i) map[i] = entry;
}

/* Entry for cells with column in [c0, c1) and row in [r0, r1), else 0. */
static void fill_rect(int block, int c0, int c1, int r0, int r1, uint16_t entry) {
    volatile uint16_t* map = VRAM_SCREEN(block);
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 32; ++column) {
            const int inside = column >= c0 && column < c1 && row >= r0 && row < r1;
            map[32 * row + column] = inside ? entry : 0;
        }
    }
}

static void reset_video(void) {
    REG_DISPCNT = 0x0080; /* forced blank */
    for (int n = 0; n < 4; ++n) {
        REG_BGCNT(n) = 0;
        REG_BGHOFS(n) = 0;
        REG_BGVOFS(n) = 0;
    }
    /* Identity transform for background 2 (the bitmap modes draw through it). */
    REG_BG2PA = 256;
    REG_BG2PB = 0;
    REG_BG2PC = 0;
    REG_BG2PD = 256;
    REG_BG2X = 0;
    REG_BG2Y = 0;
    REG_BLDCNT = 0;
    REG_BLDALPHA = 0;
    REG_WININ = 0;
    REG_WINOUT = 0;
    ostrel_hide_sprites();
    for (int i = 0; i < 256; ++i) {
        PALETTE_BG[i] = 0;
        PALETTE_OBJ[i] = 0;
    }
}

/* Tiles of the text scenes in character block 0: 1 solid, 2 checker,
 * 3 stripes (colour 1 on transparent), 4 solid colour 2. */
static void load_text_tiles(void) {
    volatile uint32_t* tiles = VRAM_CHAR(0);
    fill_tile(tiles + 8 * 1, 0x11111111u, 0x11111111u);
    fill_tile(tiles + 8 * 2, 0x10101010u, 0x01010101u);
    fill_tile(tiles + 8 * 3, 0x11111111u, 0x00000000u);
    fill_tile(tiles + 8 * 4, 0x22222222u, 0x22222222u);
}

static void scene_layers(void) {
    load_text_tiles();
    PALETTE_BG[0] = RGB15(0, 0, 0);
    PALETTE_BG[16 * 1 + 1] = RGB15(20, 4, 4);
    PALETTE_BG[16 * 2 + 1] = RGB15(4, 24, 4);
    PALETTE_BG[16 * 3 + 1] = RGB15(6, 10, 31);
    PALETTE_BG[16 * 4 + 1] = RGB15(31, 31, 0);
    fill_screen(16, 1 | (1u << 12));
    fill_rect(17, 0, 32, 4, 16, 2 | (2u << 12));
    fill_rect(18, 10, 20, 0, 32, 3 | (3u << 12));
    fill_rect(19, 4, 26, 8, 12, 2 | (4u << 12));
    REG_BGCNT(0) = BGCNT_PRIORITY(3) | BGCNT_SCREEN(16);
    REG_BGCNT(1) = BGCNT_PRIORITY(2) | BGCNT_SCREEN(17);
    REG_BGCNT(2) = BGCNT_PRIORITY(1) | BGCNT_SCREEN(18);
    REG_BGCNT(3) = BGCNT_PRIORITY(0) | BGCNT_SCREEN(19);
    REG_BGHOFS(1) = 4;
    REG_BGVOFS(3) = 4;
    REG_WIN0H = (40 << 8) | 200;
    REG_WIN0V = (30 << 8) | 130;
    REG_WININ = 0x1D;  /* inside: backgrounds 0, 2, 3 and sprites */
    REG_WINOUT = 0x1F; /* outside: everything */
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_BG(0) | DISPCNT_BG(1) | DISPCNT_BG(2) | DISPCNT_BG(3) |
                  DISPCNT_WIN0;
}

static void scene_affine(void) {
    load_text_tiles();
    PALETTE_BG[0] = RGB15(2, 2, 6);
    PALETTE_BG[1] = RGB15(31, 31, 31);
    /* 256-colour tiles in character block 1; colours 1-4 in palette 0 are
     * shared with the text band (it uses colour 1 only). */
    PALETTE_BG[2] = RGB15(31, 0, 0);
    PALETTE_BG[3] = RGB15(0, 31, 0);
    PALETTE_BG[4] = RGB15(0, 0, 31);
    volatile uint32_t* tiles = VRAM_CHAR(1);
    for (int t = 1; t <= 4; ++t) {
        const uint32_t colour = (uint32_t)t * 0x01010101u;
        for (int i = 0; i < 16; ++i) tiles[16 * t + i] = (i % 2 == 0 && i / 2 == 3) ? 0 : colour;
    }
    /* Affine map, 16x16 cells of one byte, written in halfwords. */
    volatile uint16_t* map = VRAM_SCREEN(24);
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; column += 2) {
            const uint16_t a = (uint16_t)(1 + (row + column) % 4);
            const uint16_t b = (uint16_t)(1 + (row + column + 1) % 4);
            map[(16 * row + column) / 2] = (uint16_t)(a | b << 8);
        }
    }
    REG_BGCNT(2) = BGCNT_PRIORITY(1) | BGCNT_CHAR(1) | BGCNT_8BPP | BGCNT_SCREEN(24) | BGCNT_WRAP;
    REG_BG2PA = 222; /* cos 30 degrees in 8.8 */
    REG_BG2PB = (uint16_t)-128;
    REG_BG2PC = 128;
    REG_BG2PD = 222;
    REG_BG2X = 32 << 8;
    REG_BG2Y = (uint32_t)(-16 * 256);
    fill_rect(16, 0, 30, 17, 19, 2 | (0u << 12));
    REG_BGCNT(0) = BGCNT_PRIORITY(0) | BGCNT_SCREEN(16);
    REG_DISPCNT = DISPCNT_MODE(1) | DISPCNT_BG(0) | DISPCNT_BG(2);
}

static void scene_bitmap15(void) {
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 240; ++x) {
            VRAM[240 * y + x] = RGB15(x >> 3, (y * 51) >> 8, ((x ^ y) >> 3) & 31);
        }
    }
    REG_DISPCNT = DISPCNT_MODE(3) | DISPCNT_BG(2);
}

static void scene_bitmap8(void) {
    for (int i = 0; i < 16; ++i) PALETTE_BG[i] = RGB15(2 * i, 31 - 2 * i, (7 * i) & 31);
    for (int page = 0; page < 2; ++page) {
        volatile uint16_t* pixels = VRAM + page * 0x5000; /* page 1 at 0x0600A000 */
        for (int y = 0; y < 160; ++y) {
            for (int x = 0; x < 240; x += 2) {
                const uint32_t a =
                    page == 0 ? (uint32_t)((x >> 4) + (y >> 4)) : (uint32_t)((x * x + y * y) >> 9);
                const uint32_t b = page == 0 ? (uint32_t)(((x + 1) >> 4) + (y >> 4))
                                             : (uint32_t)(((x + 1) * (x + 1) + y * y) >> 9);
                pixels[(240 * y + x) / 2] = (uint16_t)((a & 15) | (b & 15) << 8);
            }
        }
    }
    REG_DISPCNT = DISPCNT_MODE(4) | DISPCNT_BG(2);
}

static void scene_sprites(void) {
    load_text_tiles();
    PALETTE_BG[0] = RGB15(0, 0, 8);
    PALETTE_BG[1] = RGB15(24, 24, 24);
    fill_screen(16, 3);
    REG_BGCNT(0) = BGCNT_PRIORITY(1) | BGCNT_SCREEN(16);
    /* 32x32 sprite tiles 0-15: colour 1 with a colour 2 border. */
    for (int tile = 0; tile < 16; ++tile) {
        const int tx = tile % 4, ty = tile / 4;
        for (int r = 0; r < 8; ++r) {
            uint32_t row = 0;
            for (int c = 0; c < 8; ++c) {
                const int x = 8 * tx + c, y = 8 * ty + r;
                const int border = x < 2 || x > 29 || y < 2 || y > 29;
                row |= (border ? 2u : 1u) << (4 * c);
            }
            VRAM_OBJ[8 * tile + r] = row;
        }
    }
    static const uint16_t kColours[4][2] = {
        {RGB15(31, 0, 0), RGB15(31, 31, 31)},
        {RGB15(0, 31, 0), RGB15(0, 0, 0)},
        {RGB15(0, 0, 31), RGB15(31, 31, 0)},
        {RGB15(31, 0, 31), RGB15(0, 31, 31)},
    };
    for (int bank = 0; bank < 4; ++bank) {
        PALETTE_OBJ[16 * bank + 1] = kColours[bank][0];
        PALETTE_OBJ[16 * bank + 2] = kColours[bank][1];
    }
    /* attribute 0: y, semi-transparent (bits 10-11 = 1) or affine (bit 8);
     * attribute 1: x, size 32x32 (bits 14-15 = 2); attribute 2: tile 0,
     * priority, palette bank. */
    static const uint16_t kSprites[4][3] = {
        {40, 40 | (2u << 14), (0u << 10) | (3u << 12)},              /* opaque, on top */
        {24 | (1u << 10), 24 | (2u << 14), (1u << 10) | (0u << 12)}, /* semi-transparent */
        {48 | (1u << 10), 56 | (2u << 14), (1u << 10) | (1u << 12)}, /* semi-transparent */
        {80 | (1u << 8), 140 | (2u << 14), (1u << 10) | (2u << 12)}, /* affine, group 0 */
    };
    for (int i = 0; i < 4; ++i) {
        OAM[4 * i + 0] = kSprites[i][0];
        OAM[4 * i + 1] = kSprites[i][1];
        OAM[4 * i + 2] = kSprites[i][2];
    }
    /* Affine group 0 lives in the fourth halfword of sprites 0-3. */
    OAM[3] = 222;
    OAM[7] = (uint16_t)-128;
    OAM[11] = 128;
    OAM[15] = 222;
    REG_BLDCNT = (1u << 8) | (1u << 13); /* second target: background 0 and backdrop */
    REG_BLDALPHA = 8 | (8u << 8);
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_OBJ_1D | DISPCNT_BG(0) | DISPCNT_OBJ;
}

static void (*const kScenes[kSceneCount])(void) = {
    scene_layers, scene_affine, scene_bitmap15, scene_bitmap8, scene_sprites,
};

/* Frames are counted by timers 2 and 3, so that frames spent drawing a
 * scene count too: 280,896 cycles a frame are exactly 4,389 ticks of the
 * 64-cycle prescaler; timer 2 overflows once a frame (at line 80, where it
 * was started) and timer 3 counts the overflows. */
static void start_frame_counter(void) {
    while (REG_VCOUNT != 80) {
    }
    REG_TM_CNT_L(2) = (uint16_t)(65536 - 4389);
    REG_TM_CNT_L(3) = 0;
    REG_TM_CNT_H(3) = TIMER_ENABLE | TIMER_CASCADE;
    REG_TM_CNT_H(2) = TIMER_ENABLE | 1u; /* prescaler 64 */
}

int main(void) {
    start_frame_counter();
    uint32_t shown = kSceneCount; /* none yet */
    int flipped = 0;
    for (;;) {
        ostrel_wait_vblank_polling();
        const uint32_t in_cycle = REG_TM_CNT_L(3) % (kSceneFrames * kSceneCount);
        const uint32_t scene = in_cycle / kSceneFrames;
        if (scene != shown) {
            reset_video();
            kScenes[scene]();
            shown = scene;
            flipped = 0;
        }
        if (scene == 3 && !flipped && in_cycle % kSceneFrames >= kSceneFrames / 2) {
            REG_DISPCNT = REG_DISPCNT | DISPCNT_PAGE1;
            flipped = 1;
        }
    }
}
