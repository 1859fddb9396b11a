/* Picture side of the demo, in mode 0: background 0 shows text drawn from
 * our 8x8 font, backgrounds 1 and 2 are scenery scrolling at two speeds,
 * and 4-bit sprites are the player (two in the cable mode) and the coin. */
#include "demo.h"
#include "ostrel_hw.h"

/* Character block 0 holds both tile sets: glyphs take tiles 0-41 and scenery 64-66, so the font
   can grow to 64 glyphs before it runs into the star. Screen block 28 starts at 0xE000 in VRAM,
   well past these tiles. */
enum {
    kTextScreen = 28,
    kNearScreen = 29,
    kFarScreen = 30,
    kStarTile = 64,
    kHillTopTile = 65,
    kHillTile = 66,
    kGlyphCount = 42,
};

/* One glyph is 8 rows of 8 pixels, leftmost pixel in bit 7, rows 0-3 in the
 * first word (row 0 lowest byte). Order: space, 0-9, A-Z, ':', '-', '.',
 * '/', '!'. */
static const uint32_t kFont[kGlyphCount * 2] = {
    0x00000000, 0x00000000, 0xFCDCCC78, 0x0078CCEC, 0x30307030, 0x00FC3030, 0x380CCC78, 0x00FCC060,
    0x380CCC78, 0x0078CC0C, 0xCC6C3C1C, 0x000C0CFE, 0x0CF8C0FC, 0x0078CC0C, 0xF8C06038, 0x0078CCCC,
    0x30180CFC, 0x00606060, 0x78CCCC78, 0x0078CCCC, 0x7CCCCC78, 0x0070180C, 0xCCCC7830, 0x00CCCCFC,
    0xF8CCCCF8, 0x00F8CCCC, 0xC0C0CC78, 0x0078CCC0, 0xCCCCD8F0, 0x00F0D8CC, 0xF8C0C0FC, 0x00FCC0C0,
    0xF8C0C0FC, 0x00C0C0C0, 0xDCC0CC78, 0x007CCCCC, 0xFCCCCCCC, 0x00CCCCCC, 0x303030FC, 0x00FC3030,
    0x0C0C0C1E, 0x0078CCCC, 0xE0F0D8CC, 0x00CCD8F0, 0xC0C0C0C0, 0x00FCC0C0, 0xD6FEEEC6, 0x00C6C6C6,
    0xDCFCECCC, 0x00CCCCCC, 0xCCCCCC78, 0x0078CCCC, 0xF8CCCCF8, 0x00C0C0C0, 0xCCCCCC78, 0x006CD8DC,
    0xF8CCCCF8, 0x00CCD8F0, 0x78C0CC78, 0x0078CC0C, 0x303030FC, 0x00303030, 0xCCCCCCCC, 0x0078CCCC,
    0xCCCCCCCC, 0x003078CC, 0xD6C6C6C6, 0x00C6EEFE, 0x3078CCCC, 0x00CCCC78, 0x78CCCCCC, 0x00303030,
    0x30180CFC, 0x00FCC060, 0x00303000, 0x00003030, 0xFC000000, 0x00000000, 0x00000000, 0x00303000,
    0x30180C06, 0x0080C060, 0x30303030, 0x00300030,
};

/* The result is also the tile number, since load_font puts glyph 0 at tile 0; the order must match
   kFont. Lowercase letters and other unlisted characters become the space. */
static int glyph_index(char c) {
    if (c >= '0' && c <= '9') return 1 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
    switch (c) {
        case ':':
            return 37;
        case '-':
            return 38;
        case '.':
            return 39;
        case '/':
            return 40;
        case '!':
            return 41;
        default:
            return 0;
    }
}

/* One 8-pixel row of 1-bit pixels as a 4-bit tile row of colour `colour`. */
static uint32_t expand_row(uint32_t bits, uint32_t colour) {
    uint32_t row = 0;
    for (int x = 0; x < 8; ++x) {
        /* The order flips here: bit 7 is the leftmost font pixel, but a tile row keeps its
           leftmost pixel in the lowest four bits. With colour 1, bits 0x78 (pixels 1-4) become
           0x00011110. */
        if (bits & (0x80u >> x)) row |= colour << (4 * x);
    }
    return row;
}

static void load_font(void) {
    volatile uint32_t* tiles = VRAM_CHAR(0);
    for (int g = 0; g < kGlyphCount; ++g) {
        for (int y = 0; y < 8; ++y) {
            /* Two words per glyph, four rows per word: row 5 of glyph 1 comes from word 3, bits
               8-15. */
            const uint32_t bits = (kFont[2 * g + y / 4] >> (8 * (y % 4))) & 0xFF;
            tiles[8 * g + y] = expand_row(bits, 1);
        }
    }
}

static void load_scenery(void) {
    volatile uint32_t* tiles = VRAM_CHAR(0);
    for (int y = 0; y < 8; ++y) {
        tiles[8 * kStarTile + y] = y == 3 ? 0x00010000u : 0;
        tiles[8 * kHillTopTile + y] = y < 2 ? (y == 0 ? 0x00111100u : 0x01111110u) : 0x11111111u;
        tiles[8 * kHillTile + y] = (y & 1) ? 0x11211121u : 0x11111111u;
    }
    /* Near layer: a star in every fifth cell of a 32x32 map. */
    volatile uint16_t* near = VRAM_SCREEN(kNearScreen);
    for (int i = 0; i < 32 * 32; ++i) {
        /* As 7 and 5 share no factor, the test holds just when i is a multiple of 5. A row has 32
           cells, so the stars shift from row to row: columns 0, 5, 10 in row 0, but 3, 8, 13 in
           row 1. Bit 12 selects palette bank 1. */
        near[i] = (i * 7) % 5 == 0 && (i / 32) < 14 ? (kStarTile | (1u << 12)) : 0;
    }
    /* Far layer: hills whose height rises and falls along the map. */
    volatile uint16_t* far = VRAM_SCREEN(kFarScreen);
    for (int column = 0; column < 32; ++column) {
        const int phase = column % 16;
        /* Heights climb from 2 to 5 over eight columns and fall back over the next eight. The
           period of 16 divides the map's 32 columns, so the hills join up when scrolling wraps. */
        const int height = 2 + (phase < 8 ? phase : 15 - phase) / 2;
        for (int row = 0; row < 32; ++row) {
            const int top = 20 - height;
            uint16_t entry = 0;
            if (row == top) entry = kHillTopTile | (2u << 12);
            if (row > top && row < 24) entry = kHillTile | (2u << 12);
            far[32 * row + column] = entry;
        }
    }
}

static void load_sprites(void) {
    /* Player: a 16x16 disc with a lighter centre (tiles 0-3, 1D order);
     * coin: an 8x8 disc (tile 4). */
    for (int tile = 0; tile < 4; ++tile) {
        for (int r = 0; r < 8; ++r) {
            uint32_t row = 0;
            for (int c = 0; c < 8; ++c) {
                const int x = 8 * (tile % 2) + c, y = 8 * (tile / 2) + r;
                /* Doubled coordinates put the centre between pixels 7 and 8 without fractions. On
                   row 7, x = 0 gives 226 (transparent), x = 1 gives 170 (rim) and x = 4 gives 50
                   (centre). */
                const int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
                row |= (d < 64 ? 2u : (d < 200 ? 1u : 0u)) << (4 * c);
            }
            VRAM_OBJ[8 * tile + r] = row;
        }
    }
    for (int y = 0; y < 8; ++y) {
        uint32_t row = 0;
        for (int x = 0; x < 8; ++x) {
            const int dx = 2 * x - 7, dy = 2 * y - 7;
            if (dx * dx + dy * dy < 56) row |= (dx < 0 ? 3u : 4u) << (4 * x);
        }
        VRAM_OBJ[8 * 4 + y] = row;
    }
}

void video_init(void) {
    /* The screen stays blank after this function too, until video_show_title or video_show_game
       rewrites REG_DISPCNT. */
    REG_DISPCNT = 0x0080; /* forced blank while loading */
    PALETTE_BG[0] = RGB15(2, 3, 10);
    PALETTE_BG[1] = RGB15(31, 31, 31);
    PALETTE_BG[16 + 1] = RGB15(31, 31, 20);
    PALETTE_BG[32 + 1] = RGB15(4, 18, 6);
    PALETTE_BG[32 + 2] = RGB15(2, 12, 4);
    PALETTE_OBJ[1] = RGB15(31, 16, 0);
    PALETTE_OBJ[2] = RGB15(31, 28, 10);
    PALETTE_OBJ[3] = RGB15(31, 31, 0);
    PALETTE_OBJ[4] = RGB15(24, 20, 0);
    load_font();
    load_scenery();
    load_sprites();
    text_clear();
    ostrel_hide_sprites();
    /* Lower priority numbers are in front: text, then stars, then hills. Sprites get priority 1
       and win ties against backgrounds, so they pass over the stars but under the text. */
    REG_BGCNT(0) = BGCNT_PRIORITY(0) | BGCNT_CHAR(0) | BGCNT_SCREEN(kTextScreen);
    REG_BGCNT(1) = BGCNT_PRIORITY(1) | BGCNT_CHAR(0) | BGCNT_SCREEN(kNearScreen);
    REG_BGCNT(2) = BGCNT_PRIORITY(2) | BGCNT_CHAR(0) | BGCNT_SCREEN(kFarScreen);
}

void text_clear(void) {
    volatile uint16_t* map = VRAM_SCREEN(kTextScreen);
    for (int i = 0; i < 32 * 32; ++i) map[i] = 0;
}

/* Text is cut at column 30, the screen's right edge, and does not wrap. Cells past the end of the
   string keep their old glyphs, so a shorter text needs padding or text_clear first. The row and
   starting column are not checked. */
void text_print(int column, int row, const char* text) {
    volatile uint16_t* map = VRAM_SCREEN(kTextScreen) + 32 * row;
    for (; *text != '\0' && column < 30; ++text, ++column) map[column] = glyph_index(*text);
}

/* Digits are produced from the right, giving leading zeros and dropping what does not fit: 1234 in
   3 digits prints 234. Ten digits hold any 32-bit value. */
void text_number(int column, int row, uint32_t value, int digits) {
    char buffer[11];
    if (digits > 10) digits = 10;
    buffer[digits] = '\0';
    for (int i = digits - 1; i >= 0; --i) {
        buffer[i] = (char)('0' + value % 10);
        value /= 10;
    }
    text_print(column, row, buffer);
}

void text_hex(int column, int row, uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char buffer[9];
    if (digits > 8) digits = 8;
    buffer[digits] = '\0';
    for (int i = digits - 1; i >= 0; --i, value >>= 4) buffer[i] = kDigits[value & 0xF];
    text_print(column, row, buffer);
}

/* The remainder keeps a nibble above 9 within the digits: 0x59 prints 59, while 0x1C prints 12. */
void text_bcd(int column, int row, uint8_t bcd) {
    const char buffer[3] = {(char)('0' + ((bcd >> 4) & 0xF) % 10), (char)('0' + (bcd & 0xF) % 10),
                            '\0'};
    text_print(column, row, buffer);
}

void video_show_title(void) {
    ostrel_hide_sprites();
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_BG(0) | DISPCNT_BG(2);
}

/* OAM is left alone, so sprites hidden earlier stay hidden until video_place_sprite rewrites them.
   The 1D mapping bit is needed because the disc's four tiles lie in a row. */
void video_show_game(void) {
    REG_DISPCNT = DISPCNT_MODE(0) | DISPCNT_OBJ_1D | DISPCNT_BG(0) | DISPCNT_BG(1) | DISPCNT_BG(2) |
                  DISPCNT_OBJ;
}

/* The near layer moves two pixels a frame sideways and the far one half a pixel: frame 8 gives 16
   and 4. */
void video_scroll(uint32_t frame) {
    REG_BGHOFS(1) = (uint16_t)(frame * 2);
    REG_BGVOFS(1) = (uint16_t)(frame / 4);
    REG_BGHOFS(2) = (uint16_t)(frame / 2);
    REG_BGVOFS(2) = 0;
}

/* Only colours are loaded: sprite 2 reuses the player's tiles through palette bank 1. */
void video_load_second_player(void) {
    PALETTE_OBJ[16 + 1] = RGB15(0, 12, 31);
    PALETTE_OBJ[16 + 2] = RGB15(16, 26, 31);
}

/* Index 1 is the coin; other indexes draw the disc. Writing attribute 0 also clears the disable
   bit set by ostrel_hide_sprites. The masks let a sprite hang off the left or top edge: x = -8 is
   stored as 0x1F8. */
void video_place_sprite(int index, int x, int y) {
    volatile uint16_t* attributes = OAM + 4 * index;
    const int large = index != 1;
    const uint16_t bank = index == 2 ? 1u << 12 : 0;
    attributes[0] = (uint16_t)(y & 0xFF);                             /* square, 4-bit */
    attributes[1] = (uint16_t)((x & 0x1FF) | (large ? 1u << 14 : 0)); /* 16x16 or 8x8 */
    attributes[2] = (uint16_t)((large ? 0 : 4) | (1u << 10) | bank);  /* priority 1 */
}
