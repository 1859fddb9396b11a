/* What the timing cartridge measures and where it leaves it, for the
 * cartridge and for the tests that read it back.
 *
 * The measurements are 32-bit words at TIMING_TABLE_ADDRESS, word n holding
 * case n (cycle counts read from timer 0 at prescaler 1, or flags). The
 * I/O block's read-back is a halfword per I/O halfword offset 0x000-0x20A at
 * TIMING_IO_READS_ADDRESS, each read right after 0xFFFF was written there;
 * the offsets the cartridge leaves alone hold TIMING_IO_NOT_WRITTEN in the
 * word list at TIMING_IO_SKIPPED_ADDRESS (count first, then the offsets).
 * The mailbox (ostrel_mailbox.h) says when the cartridge is done: status
 * passed, one counted case per table word.
 *
 * The test rows name the cases by the numbers below (tests/cartridges reads
 * the TIMING_CASE_ lines of this file). Usable from C, C++ and assembly. */
#ifndef OSTREL_TIMING_TABLE_H
#define OSTREL_TIMING_TABLE_H

#define TIMING_TABLE_ADDRESS 0x0203FE00
#define TIMING_IO_READS_ADDRESS 0x0203F800
#define TIMING_IO_SKIPPED_ADDRESS 0x0203FC00
#define TIMING_SCRATCH_ADDRESS 0x0203FD00
#define TIMING_IO_LAST_OFFSET 0x20A

/* Timer 0 count at the handler's read, one interrupt after another. */
#define TIMING_CASE_OVERFLOW_TO_VECTOR 0
/* 1 when the timer interrupt was taken although IE was cleared 0, 1, 2 or
 * 3 instructions later than the earliest point of the sequence. */
#define TIMING_CASE_IE_CLEARED_0 1
#define TIMING_CASE_IE_CLEARED_1 2
#define TIMING_CASE_IE_CLEARED_2 3
#define TIMING_CASE_IE_CLEARED_3 4
/* Timer counts across an immediate DMA started right before a multiply,
 * and across the same multiply alone. */
#define TIMING_CASE_DMA_BESIDE_MUL 5
#define TIMING_CASE_MUL_ALONE 6
/* Timer counts across Thumb loads from EWRAM in ROM code with the game-pak
 * prefetch buffer on and off. */
#define TIMING_CASE_THUMB_EWRAM_LDR_PREFETCH 7
#define TIMING_CASE_THUMB_EWRAM_LDR_NO_PREFETCH 8
/* In mode 3: what 0x06018000 and 0x0601C000 read after 0x06010000 and
 * 0x06014000 were written, and the timer count across eight word reads
 * of each mirror window. */
#define TIMING_CASE_VRAM_MIRROR_18000 9
#define TIMING_CASE_VRAM_MIRROR_1C000 10
#define TIMING_CASE_VRAM_MIRROR_READ_CYCLES 11
#define TIMING_CASE_COUNT 12

#endif /* OSTREL_TIMING_TABLE_H */
