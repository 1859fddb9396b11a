/* Game-hooks cartridge: the parts of the game that the game binding's hooks
 * read, placed where the binding expects them, for tests of the hooks on a
 * translated program.
 *
 * At start it copies the four Thumb routines of game_hooks_fixed.S from the
 * cartridge to IWRAM 0x03007000.. (by a plain loop, so no translation knows
 * the copies), calls each copy and records the pc each one answers, and
 * calls the MOVS R0,#1 at 0x08030C14 with r1 = 0x5A and records r0. The
 * record is at IWRAM 0x03006F00 (see kResults).
 *
 * Then it shows the race screen the binding's detector knows: mode 1, the
 * HUD's tiles 68-70 and 74-76 at VRAM 0x3808 and 0x3824 on background 0, a
 * striped band on background 1, a wrapping affine checkerboard on
 * background 2, and racers in the game's object lists (camera and matrix at
 * their IWRAM addresses): one drawn by OAM at x 300 (stored as -212), and
 * others only the margin sprites can show, two overlapping at different
 * depths, one rotated through the sine table. From frame 20, window 0 is
 * on as well, which is not the race screen; from frame 40 the race screen
 * again, and from frame 60 its mode-0 form. */
#include <stdint.h>

#include "ostrel_hw.h"

enum {
    kWindowFrame = 20,
    kSecondRace = 40, /* the race screen again, window off */
    kTextRace = 60,   /* the race screen's mode-0 form */
};

/* The record: magic "TVLO", the four pcs, the site's r0, 1 once written,
 * the sine table's quarter turn, the pc a changed copy answers. */
#define kResults ((volatile uint32_t*)0x03006F00)
#define kResultsMagic 0x4F4C5654u

typedef uint32_t (*Routine)(void);
uint32_t tvlo_call_track_site(void);
uint32_t tvlo_routine_15d4(void);
uint32_t tvlo_routine_169c(void);
uint32_t tvlo_routine_173c(void);
uint32_t tvlo_routine_1aa4(void);
extern const int32_t tvlo_sine_table[1024];

struct Copy {
    Routine rom;
    uint32_t length;
    uint32_t iwram;
};

static const struct Copy kCopies[4] = {
    {tvlo_routine_173c, 68, 0x03007000},
    {tvlo_routine_169c, 36, 0x03007100},
    {tvlo_routine_1aa4, 36, 0x03007180},
    {tvlo_routine_15d4, 4, 0x030071C0},
};

static void run_copies(void) {
    for (int i = 0; i < 4; ++i) {
        const volatile uint32_t* from = (const volatile uint32_t*)((uint32_t)kCopies[i].rom & ~1u);
        volatile uint32_t* to = (volatile uint32_t*)kCopies[i].iwram;
        for (uint32_t k = 0; k < kCopies[i].length / 4; ++k) to[k] = from[k];
    }
    for (int i = 0; i < 4; ++i) {
        const Routine copy = (Routine)(kCopies[i].iwram | 1u);
        kResults[1 + i] = copy();
    }
    /* One filler of the second copy changed: no longer a copy of the
     * routine, it runs as the IWRAM code it now is. */
    volatile uint16_t* changed = (volatile uint16_t*)kCopies[1].iwram;
    changed[4] ^= 1;
    kResults[8] = ((Routine)(kCopies[1].iwram | 1u))();
    kResults[5] = tvlo_call_track_site();
    kResults[7] = (uint32_t)tvlo_sine_table[256];
    kResults[0] = kResultsMagic;
    kResults[6] = 1;
}

/* --- the race screen ------------------------------------------------------- */

static void put32(uint32_t address, uint32_t v) { *(volatile uint32_t*)address = v; }
static void put16(uint32_t address, uint16_t v) { *(volatile uint16_t*)address = v; }

/* A 4-bit tile of one colour index. */
static void solid_tile4(uint32_t tile, uint32_t index) {
    volatile uint32_t* t = VRAM_CHAR(0) + 8 * tile;
    for (int y = 0; y < 8; ++y) t[y] = index * 0x11111111u;
}

static void obj_tile(uint32_t tile, uint32_t left, uint32_t right) {
    volatile uint32_t* t = VRAM_OBJ + 8 * tile;
    for (int y = 0; y < 8; ++y) t[y] = left * 0x1111u | right * 0x11110000u;
}

/* A frame of one 8 x 8 piece of OBJ tile `tile` at EWRAM `address`. */
static void sprite_frame(uint32_t address, uint16_t tile) {
    put16(address, 1);
    put16(address + 2, 0);
    put16(address + 4, 0);
    put16(address + 6, tile);
}

/* An object of the game's third list at EWRAM `address`; at scale 256 a
 * height `z` of -65536 moves it one line down. */
static void object(uint32_t address, int32_t dx, int32_t dy, int32_t z, uint32_t frame,
                   uint32_t next, int16_t angle) {
    put32(address + 0x00, (uint32_t)dx);
    put32(address + 0x04, (uint32_t)dy);
    put32(address + 0x08, (uint32_t)z);
    put16(address + 0x34, 1); /* shown */
    put32(address + 0x3C, next);
    put32(address + 0x48, frame);
    put16(address + 0x58, 0); /* no scale: drawn at 1:1 */
    put16(address + 0x5A, (uint16_t)angle);
}

static void race_screen(void) {
    REG_DISPCNT = 0x80; /* forced blank while drawing */
    PALETTE_BG[0] = RGB15(10, 10, 12);
    PALETTE_BG[1] = RGB15(31, 31, 31); /* HUD */
    PALETTE_BG[2] = RGB15(31, 31, 0);
    PALETTE_BG[17] = RGB15(24, 4, 4); /* background 1's stripes */
    PALETTE_BG[18] = RGB15(4, 24, 4);
    PALETTE_BG[19] = RGB15(4, 4, 24);
    PALETTE_BG[20] = RGB15(24, 4, 24);
    PALETTE_BG[33] = RGB15(16, 12, 6); /* background 2's checkerboard */
    PALETTE_BG[34] = RGB15(6, 16, 12);
    PALETTE_OBJ[1] = RGB15(31, 0, 0);
    PALETTE_OBJ[2] = RGB15(0, 0, 31);
    PALETTE_OBJ[3] = RGB15(0, 31, 0);
    PALETTE_OBJ[4] = RGB15(31, 31, 0);

    /* Background 0: the HUD (screen block 7); background 1: stripes on rows
     * 4-7 (screen block 6); both 4-bit tiles from character block 0. */
    volatile uint16_t* hud = VRAM_SCREEN(7);
    volatile uint16_t* band = VRAM_SCREEN(6);
    for (int i = 0; i < 32 * 32; ++i) {
        hud[i] = 0;
        band[i] = 0;
    }
    for (uint32_t k = 1; k <= 4; ++k) solid_tile4(k, k);
    for (uint32_t k = 0; k < 3; ++k) {
        solid_tile4(68 + k, 1);
        solid_tile4(74 + k, 2);
        hud[4 + k] = (uint16_t)(68 + k);  /* VRAM 0x3808.. */
        hud[18 + k] = (uint16_t)(74 + k); /* VRAM 0x3824.. */
    }
    hud[32 * 12 + 1] = 68;  /* left edge, line 96 */
    hud[32 * 12 + 26] = 74; /* right edge, line 96 */
    for (int row = 4; row < 8; ++row)
        for (int column = 0; column < 32; ++column)
            band[32 * row + column] = (uint16_t)(0x1000 | (1 + column % 4));

    /* Background 2: 8-bit tiles in character block 1, a 128 x 128 map in
     * screen block 16, a checkerboard of 16-pixel squares. */
    volatile uint32_t* tiles = VRAM_CHAR(1);
    for (int k = 0; k < 16; ++k) {
        tiles[16 + k] = 0x21212121u;
        tiles[32 + k] = 0x22222222u;
    }
    volatile uint16_t* map = VRAM_SCREEN(16);
    for (int row = 0; row < 128; ++row)
        for (int pair = 0; pair < 64; ++pair) {
            const uint16_t cell = ((row / 2 + pair) & 1) ? 2 : 1;
            map[64 * row + pair] = (uint16_t)(cell | cell << 8);
        }
    REG_BG2PA = 0x100;
    REG_BG2PB = 0;
    REG_BG2PC = 0;
    REG_BG2PD = 0x100;
    REG_BG2X = 4 << 8;
    REG_BG2Y = 0;

    REG_BGCNT(0) = BGCNT_SCREEN(7);
    REG_BGCNT(1) = BGCNT_PRIORITY(1) | BGCNT_SCREEN(6);
    REG_BGCNT(2) =
        BGCNT_PRIORITY(1) | BGCNT_CHAR(1) | BGCNT_SCREEN(16) | BGCNT_WRAP | BGCNT_SIZE(3);
    REG_BGCNT(3) = BGCNT_PRIORITY(3);

    /* Racers: OBJ tiles 1-4 of one colour each, tile 5 split. */
    for (uint32_t k = 1; k <= 4; ++k) obj_tile(k, k, k);
    obj_tile(5, 1, 3);
    ostrel_hide_sprites();
    /* The game's own sprite of the racer at x 300: OAM x -212. */
    OAM[4 * 10 + 0] = 80;
    OAM[4 * 10 + 1] = 300 & 0x1FF;
    OAM[4 * 10 + 2] = 4;

    /* Camera: depth base 65536 less dy / 128 (matrix row 3), screen x
     * dx / (256 * scale), centre line 80, no segment filter. */
    put32(0x03003678, 0x10000);
    put32(0x030036C4, 0x10000);
    put32(0x030036D8, 512);
    put32(0x03003690, 80);
    *(volatile uint8_t*)0x0300361F = 8;
    sprite_frame(0x02001000, 1);
    sprite_frame(0x02001010, 2);
    sprite_frame(0x02001020, 3);
    sprite_frame(0x02001030, 4);
    sprite_frame(0x02001040, 5);
    /* Scale 256 at dy 0: screen x is dx / 65536; scale 192 at dy
     * 2,097,152: dx / 49152. */
    /* At line 80: the OAM racer; far (blue) and near (red) on the right;
     * green on the left. At line 104 on the left: the rotated one. */
    object(0x02000100, 300 * 65536, 0, 0, 0x02001030, 0x02000200, 0);
    object(0x02000200, 254 * 65536, 0, 0, 0x02001010, 0x02000300, 0);
    object(0x02000300, 250 * 49152, 2097152, 0, 0x02001000, 0x02000400, 0);
    object(0x02000400, -16 * 65536, 0, 0, 0x02001020, 0x02000500, 0);
    object(0x02000500, -12 * 65536, 0, -24 * 65536, 0x02001040, 0, 0x4000);
    put32(0x03003558, 0x02000100);

    REG_DISPCNT = DISPCNT_MODE(1) | DISPCNT_OBJ_1D | DISPCNT_BG(0) | DISPCNT_BG(1) | DISPCNT_BG(2) |
                  DISPCNT_BG(3) | DISPCNT_OBJ;
}

static void window_on(int on) {
    REG_WIN0H = (40 << 8) | 200;
    REG_WIN0V = (20 << 8) | 140;
    REG_WININ = 0x3F;
    REG_WINOUT = 0x04; /* outside: background 2 only */
    const uint16_t dispcnt = REG_DISPCNT;
    REG_DISPCNT = on ? (uint16_t)(dispcnt | DISPCNT_WIN0) : (uint16_t)(dispcnt & ~DISPCNT_WIN0);
}

/* The race screen's other form: mode 0, background 1 and a 512-wide
 * background 2 (0x4003) and background 3 all at priority 3, each a band of
 * stripes (screen blocks 6, 24-25 and 26) that wraps into the margins. */
static void text_race_screen(void) {
    REG_DISPCNT = 0x80;
    for (uint32_t k = 0; k < 4; ++k) {
        PALETTE_BG[49 + k] = RGB15(8 + 6 * k, 20, 31 - 6 * k);
        PALETTE_BG[65 + k] = RGB15(31 - 6 * k, 8 + 6 * k, 8);
    }
    volatile uint16_t* wide = VRAM_SCREEN(24);
    volatile uint16_t* back = VRAM_SCREEN(26);
    for (int i = 0; i < 32 * 32; ++i) {
        const int row = i / 32, column = i % 32;
        back[i] = (uint16_t)(row >= 14 && row < 18 ? 0x4000 | (1 + (column / 2) % 4) : 0);
        for (int half = 0; half < 2; ++half) {
            const int x = 32 * half + column; /* 0..63 across the 512 pixels */
            wide[1024 * half + i] =
                (uint16_t)(row >= 10 && row < 14 ? 0x3000 | (1 + (x / 3) % 4) : 0);
        }
    }
    REG_BGHOFS(1) = 0;
    REG_BGCNT(1) = BGCNT_PRIORITY(3) | BGCNT_SCREEN(6);
    REG_BGCNT(2) = BGCNT_PRIORITY(3) | BGCNT_SCREEN(24) | BGCNT_SIZE(1);
    REG_BGCNT(3) = BGCNT_PRIORITY(3) | BGCNT_SCREEN(26);
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_OBJ_1D | DISPCNT_BG(0) | DISPCNT_BG(1) | DISPCNT_BG(2) |
                  DISPCNT_BG(3) | DISPCNT_OBJ;
}

int main(void) {
    run_copies();
    race_screen();
    for (uint32_t frame = 0;; ++frame) {
        ostrel_wait_vblank_polling();
        if (frame == kWindowFrame) window_on(1);
        if (frame == kSecondRace) window_on(0);
        if (frame == kTextRace) text_race_screen();
    }
}
