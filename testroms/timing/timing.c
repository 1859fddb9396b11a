/* The timing cartridge: measures interrupt, DMA, bus and video-memory timing
 * with timer 0 at prescaler 1 and reads back every I/O register after
 * writing all ones, leaving the values in the table of timing_table.h. It
 * judges nothing itself: the tests compare the table with the values the
 * hardware gives. The mailbox counts one case per table word and ends
 * passed once every measurement ran. Needs a BIOS (the interrupt cases go
 * through its IRQ handler and the pointer at 0x03007FFC). */
#include <stdint.h>

#include "ostrel_report.h"
#include "timing_table.h"

#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))
#define IO_BASE 0x04000000u
#define REG_DISPCNT REG16(0x04000000)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)

#define TABLE ((volatile uint32_t*)TIMING_TABLE_ADDRESS)
#define IO_READS ((volatile uint32_t*)TIMING_IO_READS_ADDRESS)

void timing_overflow_to_vector(void);
void timing_ie_cleared(volatile uint32_t* results);
uint32_t timing_dma_beside_mul(uint32_t dma_control);
uint32_t timing_thumb_ewram_loads(uint32_t waitcnt);
uint32_t timing_vram_reads(uint32_t address);

enum {
    kWaitcntPrefetch = 0x4014,   /* game pak 3/1 waits, prefetch buffer on */
    kWaitcntNoPrefetch = 0x0014, /* the same waits, buffer off */
    kDmaImmediateWords = 0x8400,
};

/* DMA control registers take all ones but their enable bit: an enabled
 * channel would start copying from the addresses just written. */
static uint16_t io_test_value(uint32_t offset) {
    const int dma_control = offset >= 0xBA && offset <= 0xDE && (offset - 0xBA) % 12 == 0;
    return dma_control ? 0x7FFF : 0xFFFF;
}

/* Each halfword of the I/O block, in address order, right after its write;
 * the sound unit is switched on first so that its registers take writes. */
static void read_back_io(void) {
    const uint16_t saved_waitcnt = REG_WAITCNT;
    REG_SOUNDCNT_X = 0x80;
    for (uint32_t offset = 0; offset <= TIMING_IO_LAST_OFFSET; offset += 2) {
        const uint16_t value = io_test_value(offset);
        REG16(IO_BASE + offset) = value;
        const uint16_t read = REG16(IO_BASE + offset);
        IO_READS[offset / 2] = ((uint32_t)value << 16) | read;
    }
    /* Back to a quiet machine: no interrupts, timers, DMA, sound or serial. */
    REG_IME = 0;
    REG16(0x04000200) = 0;
    for (uint32_t channel = 0; channel < 4; ++channel) {
        REG16(0x040000BA + 12 * channel) = 0;
        REG16(0x04000102 + 4 * channel) = 0;
    }
    REG16(0x04000128) = 0;
    REG16(0x04000134) = 0;
    REG16(0x04000132) = 0;
    REG16(0x04000202) = 0xFFFF;
    REG_SOUNDCNT_X = 0;
    REG_WAITCNT = saved_waitcnt;
    REG_DISPCNT = 0;
}

/* Mode 3: what the upper mirror window reads after the window below it was
 * written, and the cost of reading it. */
static void measure_vram_mirror(void) {
    REG_DISPCNT = 3 | (1u << 10);
    REG16(0x06010000) = 0x1234;
    REG16(0x06014000) = 0x5678;
    TABLE[TIMING_CASE_VRAM_MIRROR_18000] = REG16(0x06018000);
    TABLE[TIMING_CASE_VRAM_MIRROR_1C000] = REG16(0x0601C000);
    TABLE[TIMING_CASE_VRAM_MIRROR_READ_CYCLES] =
        timing_vram_reads(0x06018000) | (timing_vram_reads(0x0601C000) << 16);
    REG_DISPCNT = 0;
}

int main(void) {
    ostrel_report_begin();
    for (uint32_t i = 0; i < TIMING_CASE_COUNT; ++i) TABLE[i] = 0xFFFFFFFFu;

    timing_overflow_to_vector();
    timing_ie_cleared(&TABLE[TIMING_CASE_IE_CLEARED_0]);

    const uint16_t saved_waitcnt = REG_WAITCNT;
    REG_WAITCNT = kWaitcntPrefetch;
    TABLE[TIMING_CASE_DMA_BESIDE_MUL] = timing_dma_beside_mul(kDmaImmediateWords);
    TABLE[TIMING_CASE_MUL_ALONE] = timing_dma_beside_mul(0);
    REG_WAITCNT = saved_waitcnt;
    TABLE[TIMING_CASE_THUMB_EWRAM_LDR_PREFETCH] = timing_thumb_ewram_loads(kWaitcntPrefetch);
    TABLE[TIMING_CASE_THUMB_EWRAM_LDR_NO_PREFETCH] = timing_thumb_ewram_loads(kWaitcntNoPrefetch);
    REG_WAITCNT = kWaitcntPrefetch;
    measure_vram_mirror();
    REG_WAITCNT = saved_waitcnt;

    read_back_io();

    /* One counted case per measurement; the tests judge the values. */
    for (uint32_t i = 0; i < TIMING_CASE_COUNT; ++i) ostrel_check(i + 1, TABLE[i], TABLE[i]);
    ostrel_report_end();
}
