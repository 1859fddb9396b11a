/* The demo game: shared declarations of its parts. */
#ifndef DEMO_H
#define DEMO_H

#include <stdint.h>

/* demo_video.c: the font, text on background 0, scenery and sprites. */
void video_init(void);
void text_clear(void);
void text_print(int column, int row, const char* text);
/* Prints value as `digits` decimal digits, leading zeros kept. */
void text_number(int column, int row, uint32_t value, int digits);
/* Prints value as `digits` hexadecimal digits. */
void text_hex(int column, int row, uint32_t value, int digits);
/* Prints a BCD byte as two digits. */
void text_bcd(int column, int row, uint8_t bcd);
void video_show_title(void);
void video_show_game(void);
void video_scroll(uint32_t frame);
/* Places sprite `index` (0 player 1, 1 coin, 2 player 2) at x, y. */
void video_place_sprite(int index, int x, int y);
/* The colours of player 2's disc (palette bank 1), for the cable mode. */
void video_load_second_player(void);

/* demo_sound.c: the tune through sound FIFO A, synthesized with `fill`
 * (the IWRAM copy of demo_square_routine). */
typedef void (*SquareFill)(int8_t* dst, uint32_t count, uint32_t half_period, int32_t amplitude);
void sound_init(SquareFill fill);

/* demo_save.c: the save in Flash. */
typedef struct DemoSave {
    uint16_t boots;
    uint16_t high_score;
} DemoSave;
/* Reads the save; false (and zeros) when the Flash holds none. */
int save_read(DemoSave* save);
/* Erases the sector and programs the record; false when the Flash did not
 * take it. */
int save_write(const DemoSave* save);
/* Reads the Flash maker and device identification bytes. */
uint16_t save_flash_id(void);

/* demo_clock.c: the cartridge clock on the GPIO port. */
typedef struct ClockTime {
    uint8_t year, month, day, weekday, hour, minute, second; /* BCD */
} ClockTime;
void clock_init(void);
void clock_read(ClockTime* time);

/* demo_link.c: the two-player cable mode over SIO multiplayer. */
/* Puts the serial port in multiplayer mode (115,200 baud). */
void link_init(void);
/* Once every console had a frame to call link_init: 1 when this console is
 * on a cable with every port in multiplayer mode, with its port in *port. */
int link_detect(int* port);
/* This frame's exchange: sends `local`, then stores the held keys of
 * players 1 and 2 (ports 0 and 1) in player_keys[0] and [1]. */
void link_exchange_keys(int port, uint32_t frame, uint32_t local, uint32_t* player_keys);

/* demo_arm.S. */
extern volatile uint32_t g_vblank_count;
extern volatile uint32_t g_tune_restarts;
void demo_irq_handler(void);
/* A position-independent ARM routine kept in ROM between these labels;
 * main copies it to IWRAM and calls the copy:
 * fill(dst, count, half_period, amplitude) writes a square wave. */
extern const uint32_t demo_square_routine[];
extern const uint32_t demo_square_routine_end[];

#endif /* DEMO_H */
