/* Console registers and memory areas used by our game-like cartridges
 * (demo, picture, sound). Plain volatile accesses of the width each
 * register takes. */
#ifndef OSTREL_HW_H
#define OSTREL_HW_H

#include <stdint.h>

#define OSTREL_REG8(a) (*(volatile uint8_t*)(a))
#define OSTREL_REG16(a) (*(volatile uint16_t*)(a))
#define OSTREL_REG32(a) (*(volatile uint32_t*)(a))

/* Picture unit. */
#define REG_DISPCNT OSTREL_REG16(0x04000000)
#define REG_DISPSTAT OSTREL_REG16(0x04000004)
#define REG_VCOUNT OSTREL_REG16(0x04000006)
#define REG_BGCNT(n) OSTREL_REG16(0x04000008 + 2 * (n))
#define REG_BGHOFS(n) OSTREL_REG16(0x04000010 + 4 * (n))
#define REG_BGVOFS(n) OSTREL_REG16(0x04000012 + 4 * (n))
#define REG_BG2PA OSTREL_REG16(0x04000020)
#define REG_BG2PB OSTREL_REG16(0x04000022)
#define REG_BG2PC OSTREL_REG16(0x04000024)
#define REG_BG2PD OSTREL_REG16(0x04000026)
#define REG_BG2X OSTREL_REG32(0x04000028)
#define REG_BG2Y OSTREL_REG32(0x0400002C)
#define REG_WIN0H OSTREL_REG16(0x04000040)
#define REG_WIN0V OSTREL_REG16(0x04000044)
#define REG_WININ OSTREL_REG16(0x04000048)
#define REG_WINOUT OSTREL_REG16(0x0400004A)
#define REG_BLDCNT OSTREL_REG16(0x04000050)
#define REG_BLDALPHA OSTREL_REG16(0x04000052)
#define REG_BLDY OSTREL_REG16(0x04000054)

#define DISPCNT_MODE(m) (m)
#define DISPCNT_PAGE1 (1u << 4)
#define DISPCNT_OBJ_1D (1u << 6)
#define DISPCNT_BG(n) (1u << (8 + (n)))
#define DISPCNT_OBJ (1u << 12)
#define DISPCNT_WIN0 (1u << 13)
#define DISPSTAT_VBLANK (1u << 0)
#define DISPSTAT_VBLANK_IRQ (1u << 3)

/* BGCNT: priority, character block, 256 colours, screen block, size. */
#define BGCNT_PRIORITY(p) (p)
#define BGCNT_CHAR(c) ((c) << 2)
#define BGCNT_8BPP (1u << 7)
#define BGCNT_SCREEN(s) ((s) << 8)
#define BGCNT_WRAP (1u << 13)
#define BGCNT_SIZE(z) ((z) << 14)

/* Sound unit. */
#define REG_SOUND1CNT_L OSTREL_REG16(0x04000060)
#define REG_SOUND1CNT_H OSTREL_REG16(0x04000062)
#define REG_SOUND1CNT_X OSTREL_REG16(0x04000064)
#define REG_SOUND2CNT_L OSTREL_REG16(0x04000068)
#define REG_SOUND2CNT_H OSTREL_REG16(0x0400006C)
#define REG_SOUND3CNT_L OSTREL_REG16(0x04000070)
#define REG_SOUND3CNT_H OSTREL_REG16(0x04000072)
#define REG_SOUND3CNT_X OSTREL_REG16(0x04000074)
#define REG_SOUND4CNT_L OSTREL_REG16(0x04000078)
#define REG_SOUND4CNT_H OSTREL_REG16(0x0400007C)
#define REG_SOUNDCNT_L OSTREL_REG16(0x04000080)
#define REG_SOUNDCNT_H OSTREL_REG16(0x04000082)
#define REG_SOUNDCNT_X OSTREL_REG16(0x04000084)
#define REG_SOUNDBIAS OSTREL_REG16(0x04000088)
#define WAVE_RAM ((volatile uint32_t*)0x04000090)
#define FIFO_A_ADDRESS 0x040000A0u
#define FIFO_B_ADDRESS 0x040000A4u

/* DMA channel n (0-3). */
#define REG_DMA_SAD(n) OSTREL_REG32(0x040000B0 + 12 * (n))
#define REG_DMA_DAD(n) OSTREL_REG32(0x040000B4 + 12 * (n))
#define REG_DMA_CNT_L(n) OSTREL_REG16(0x040000B8 + 12 * (n))
#define REG_DMA_CNT_H(n) OSTREL_REG16(0x040000BA + 12 * (n))
/* Sound FIFO refill: enabled, started by the FIFO, 32-bit, repeating,
 * source incrementing, destination fixed. */
#define DMA_SOUND_FIFO 0xB640u

/* Timer n (0-3). */
#define REG_TM_CNT_L(n) OSTREL_REG16(0x04000100 + 4 * (n))
#define REG_TM_CNT_H(n) OSTREL_REG16(0x04000102 + 4 * (n))
#define TIMER_CASCADE (1u << 2)
#define TIMER_IRQ (1u << 6)
#define TIMER_ENABLE (1u << 7)

/* Keypad (active low). */
#define REG_KEYINPUT OSTREL_REG16(0x04000130)
#define KEY_A (1u << 0)
#define KEY_B (1u << 1)
#define KEY_SELECT (1u << 2)
#define KEY_START (1u << 3)
#define KEY_RIGHT (1u << 4)
#define KEY_LEFT (1u << 5)
#define KEY_UP (1u << 6)
#define KEY_DOWN (1u << 7)
#define KEY_MASK 0x03FFu

/* Interrupts; the BIOS reads the handler address at 0x03007FFC and its
 * interrupt-wait calls look at the flags at 0x03007FF8. */
#define REG_IE OSTREL_REG16(0x04000200)
#define REG_IF OSTREL_REG16(0x04000202)
#define REG_IME OSTREL_REG16(0x04000208)
#define IRQ_VBLANK (1u << 0)
#define IRQ_TIMER(n) (1u << (3 + (n)))
#define BIOS_IRQ_FLAGS OSTREL_REG16(0x03007FF8)
#define BIOS_IRQ_HANDLER OSTREL_REG32(0x03007FFC)

/* Memory areas. */
#define PALETTE_BG ((volatile uint16_t*)0x05000000)
#define PALETTE_OBJ ((volatile uint16_t*)0x05000200)
#define VRAM ((volatile uint16_t*)0x06000000)
#define VRAM_CHAR(c) ((volatile uint32_t*)(0x06000000 + 0x4000 * (c)))
#define VRAM_SCREEN(s) ((volatile uint16_t*)(0x06000000 + 0x800 * (s)))
#define VRAM_OBJ ((volatile uint32_t*)0x06010000)
#define OAM ((volatile uint16_t*)0x07000000)

#define RGB15(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))

/* Waits for the start of the next vertical blank by polling VCOUNT, so
 * that it needs neither the BIOS nor interrupts. */
static inline void ostrel_wait_vblank_polling(void) {
    while (REG_VCOUNT >= 160) {
    }
    while (REG_VCOUNT < 160) {
    }
}

/* Hides all 128 sprites. */
static inline void ostrel_hide_sprites(void) {
    for (int i = 0; i < 128; ++i) OAM[4 * i] = 0x0200; /* attribute 0: disabled */
}

#endif /* OSTREL_HW_H */
