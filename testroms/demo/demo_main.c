/* The demo game. A title screen, then rounds in which the player's disc
 * collects coins over two scrolling backgrounds, then "GAME OVER" and the
 * title again. With no key held for a second the disc steers itself to
 * the coin (attract mode), so a run without input plays the game too.
 * The game states run through a table of handlers; frames are paced by
 * the vertical-blank interrupt through the BIOS's VBlankIntrWait. The save
 * (boot counter and high score) lives in Flash; the title shows the date
 * and time from the cartridge clock. Nothing the game decides depends on
 * the clock or the save, so runs without input are deterministic.
 *
 * Consoles linked on the cable play one two-player game (demo_link.c):
 * every console sees both players' keys, so each runs the same rounds with
 * both discs; each keeps its own save, its high score being its player's. */
#include "demo.h"
#include "ostrel_hw.h"

enum State { kTitle, kPlay, kOver, kStateCount };

enum {
    kTitleFrames = 120,
    kRoundFrames = 360,
    kOverFrames = 120,
    kAttractDelay = 60,
    kPlayerSize = 16,
    kCoinSize = 8,
    kPlayers = 2,
};

typedef struct Game {
    uint32_t frame;                 /* frames since start */
    uint32_t state_frame;           /* frames spent in the current state */
    uint32_t idle_frames[kPlayers]; /* frames since a key was last held */
    uint32_t keys[kPlayers];        /* held keys, 1 = pressed */
    uint32_t new_keys[kPlayers];    /* keys pressed this frame */
    int state;
    int x[kPlayers], y[kPlayers], coin_x, coin_y;
    uint32_t score[kPlayers];
    uint32_t seed;
    int players; /* 2 in the cable mode */
    int port;    /* this console's cable port in the cable mode */
    DemoSave save;
    ClockTime time;
    uint16_t flash_id;
} Game;

static Game g;

typedef struct StateHandlers {
    void (*enter)(void);
    int (*step)(void); /* returns the next state */
} StateHandlers;

static void enter_title(void);
static int step_title(void);
static void enter_play(void);
static int step_play(void);
static void enter_over(void);
static int step_over(void);

static const StateHandlers kStates[kStateCount] = {
    [kTitle] = {enter_title, step_title},
    [kPlay] = {enter_play, step_play},
    [kOver] = {enter_over, step_over},
};

/* The square-wave routine, copied here from ROM at start. */
static uint32_t g_square_code[16];

static inline void vblank_intr_wait(void) {
    __asm__ volatile("swi 5" ::: "r0", "r1", "r2", "r3", "memory", "cc");
}

static SquareFill copy_square_routine(void) {
    const uint32_t words = (uint32_t)(demo_square_routine_end - demo_square_routine);
    for (uint32_t i = 0; i < words && i < sizeof g_square_code / 4; ++i) {
        g_square_code[i] = demo_square_routine[i];
    }
    return (SquareFill)(uintptr_t)g_square_code; /* ARM code: bit 0 clear */
}

static void print_date_time(int row) {
    text_print(5, row, "20");
    text_bcd(7, row, g.time.year);
    text_print(9, row, "-");
    text_bcd(10, row, g.time.month);
    text_print(12, row, "-");
    text_bcd(13, row, g.time.day);
    text_bcd(16, row, g.time.hour);
    text_print(18, row, ":");
    text_bcd(19, row, g.time.minute);
    text_print(21, row, ":");
    text_bcd(22, row, g.time.second);
}

static void enter_title(void) {
    text_clear();
    text_print(8, 3, "GBAOSTREL DEMO");
    if (g.players == 2) {
        text_print(8, 5, "CABLE PLAYER");
        text_number(21, 5, (uint32_t)g.port + 1, 1);
    }
    text_print(6, 13, "BOOTS");
    text_number(12, 13, g.save.boots, 5);
    text_print(6, 15, "HIGH");
    text_number(12, 15, g.save.high_score, 5);
    text_print(6, 17, "FLASH");
    text_hex(12, 17, g.flash_id, 4);
    video_scroll(0);
    video_show_title();
}

static int step_title(void) {
    text_print(9, 8, (g.state_frame & 32) ? "           " : "PRESS START");
    print_date_time(11);
    video_scroll(g.frame);
    if (((g.new_keys[0] | g.new_keys[1]) & KEY_START) || g.state_frame + 1 >= kTitleFrames)
        return kPlay;
    return kTitle;
}

static void place_coin(void) {
    g.seed = g.seed * 1103515245u + 12345u;
    g.coin_x = 8 + (int)((g.seed >> 16) % (240 - 16 - kCoinSize));
    g.coin_y = 16 + (int)((g.seed >> 8) % (160 - 32 - kCoinSize));
}

static void enter_play(void) {
    text_clear();
    if (g.players == 2) {
        text_print(0, 0, "1P");
        text_print(9, 0, "2P");
    } else {
        text_print(0, 0, "SCORE");
    }
    text_print(18, 0, "HIGH");
    text_number(23, 0, g.save.high_score, 5);
    for (int p = 0; p < kPlayers; ++p) {
        g.x[p] = g.players == 2 ? 80 + 64 * p : 112;
        g.y[p] = 72;
        g.score[p] = 0;
    }
    place_coin();
    video_show_game();
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

static int toward(int from, int to) { return from < to ? 1 : (from > to ? -1 : 0); }

/* Moves player p's disc by its keys (or toward the coin in attract mode);
 * true when it is in attract mode. A disc that reaches the coin scores and
 * the coin moves on. */
static int move_player(int p) {
    const uint32_t keys = g.keys[p];
    int dx = 0, dy = 0;
    const int speed = (keys & KEY_A) ? 3 : 2;
    if (keys & KEY_LEFT) dx = -speed;
    if (keys & KEY_RIGHT) dx = speed;
    if (keys & KEY_UP) dy = -speed;
    if (keys & KEY_DOWN) dy = speed;
    const int attract = g.idle_frames[p] >= kAttractDelay;
    if (attract) {
        dx = toward(g.x[p] + kPlayerSize / 2, g.coin_x + kCoinSize / 2);
        dy = toward(g.y[p] + kPlayerSize / 2, g.coin_y + kCoinSize / 2);
    }
    g.x[p] = clamp(g.x[p] + dx, 0, 240 - kPlayerSize);
    g.y[p] = clamp(g.y[p] + dy, 8, 160 - kPlayerSize);

    const int cx = g.coin_x + kCoinSize / 2 - (g.x[p] + kPlayerSize / 2);
    const int cy = g.coin_y + kCoinSize / 2 - (g.y[p] + kPlayerSize / 2);
    if (cx > -10 && cx < 10 && cy > -10 && cy < 10) {
        ++g.score[p];
        place_coin();
    }
    return attract;
}

static int step_play(void) {
    const int attract = move_player(0);
    if (g.players == 2) {
        move_player(1);
        text_number(3, 0, g.score[0], 5);
        text_number(12, 0, g.score[1], 5);
        video_place_sprite(2, g.x[1], g.y[1]);
    } else {
        text_number(6, 0, g.score[0], 5);
        text_print(12, 0, attract ? "DEMO" : "    ");
    }
    text_bcd(11, 19, g.time.hour);
    text_print(13, 19, ":");
    text_bcd(14, 19, g.time.minute);
    text_print(16, 19, ":");
    text_bcd(17, 19, g.time.second);
    video_scroll(g.frame);
    video_place_sprite(0, g.x[0], g.y[0]);
    video_place_sprite(1, g.coin_x, g.coin_y);
    return g.state_frame + 1 >= kRoundFrames ? kOver : kPlay;
}

static void enter_over(void) {
    text_print(10, 9, "GAME OVER");
    /* This console's player: port 0 or 1 on the cable (a third or fourth
     * console only watches). */
    const uint32_t score = g.players == 2 ? (g.port < kPlayers ? g.score[g.port] : 0) : g.score[0];
    if (score > g.save.high_score) {
        g.save.high_score = (uint16_t)score;
        text_print(8, 11, save_write(&g.save) ? "NEW HIGH SCORE" : " SAVE FAILED! ");
    }
}

static int step_over(void) {
    video_scroll(g.frame);
    return g.state_frame + 1 >= kOverFrames ? kTitle : kOver;
}

int main(void) {
    link_init();
    const SquareFill fill = copy_square_routine();
    video_init();
    clock_init();
    clock_read(&g.time);
    g.flash_id = save_flash_id();
    save_read(&g.save);
    g.save.boots = (uint16_t)(g.save.boots + 1);
    save_write(&g.save);
    g.seed = 0x0D15EA5Eu;
    g.players = 1;

    BIOS_IRQ_HANDLER = (uint32_t)(uintptr_t)&demo_irq_handler;
    REG_DISPSTAT = DISPSTAT_VBLANK_IRQ;
    REG_IF = 0xFFFF;
    REG_IE = IRQ_VBLANK | IRQ_TIMER(1);
    REG_IME = 1;
    sound_init(fill);

    g.state = kTitle;
    kStates[g.state].enter();
    for (;;) {
        vblank_intr_wait();
        /* Every console on the cable set multiplayer mode before its first
         * frame ended: the first frame decides the mode for the run. */
        if (g.frame == 0 && link_detect(&g.port)) {
            g.players = 2;
            video_load_second_player();
            kStates[g.state].enter();
        }
        uint32_t keys[kPlayers] = {~(uint32_t)REG_KEYINPUT & KEY_MASK, 0};
        if (g.players == 2) link_exchange_keys(g.port, g.frame, keys[0], keys);
        for (int p = 0; p < g.players; ++p) {
            g.new_keys[p] = keys[p] & ~g.keys[p];
            g.keys[p] = keys[p];
            g.idle_frames[p] = keys[p] != 0 ? 0 : g.idle_frames[p] + 1;
        }
        if (g.frame % 60 == 0) clock_read(&g.time);
        const int next = kStates[g.state].step();
        if (next != g.state) {
            g.state = next;
            g.state_frame = 0;
            kStates[next].enter();
        } else {
            ++g.state_frame;
        }
        ++g.frame;
    }
}
