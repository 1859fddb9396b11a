/* What the link cable cartridge records, after the verdict words of the
 * EWRAM mailbox (little-endian 32-bit words):
 *   0x0203FF20  its port ID (0 the parent)
 *   0x0203FF24  number of words logged below
 *   0x0203FF28  rounds of the whole schedule completed
 *   0x0203FF2C  the logged words, LINK_LOG_WORDS of them
 * The log holds, in schedule order, SIOMULTI0-3 after each multiplayer
 * exchange (baud codes 0 to 3, each polled and then IRQ-driven), then the
 * word each normal transfer delivered (8-bit polled, 32-bit IRQ-driven).
 * A multiplayer word of port k is 0x1000 * (k + 1) | baud << 4 | irq; the
 * normal data of port k is 0xA0 | k (8-bit) and 0x12345600 | k (32-bit). */
#ifndef LINK_LOG_H
#define LINK_LOG_H

#define LINK_LOG_ID 0x0203FF20
#define LINK_LOG_COUNT 0x0203FF24
#define LINK_LOG_ROUNDS 0x0203FF28
#define LINK_LOG_WORDS_AT 0x0203FF2C
#define LINK_LOG_WORDS (4 * 4 * 2 + 2)

#endif /* LINK_LOG_H */
