// The read rule of every I/O halfword, built once from the list of readable
// registers and of halfwords that read 0. Everything else in the block reads
// as open bus.
#include "gba/io/io_read_rules.h"

#include <array>

namespace gba {

namespace {

struct Readable {
    uint16_t offset;
    uint16_t mask;
};

// Readable registers with their readable bits. Registers whose value is
// produced elsewhere (VCOUNT, DISPSTAT's status bits, timer counters, the
// serial block) are listed with the bits the I/O block then fills in.
constexpr Readable kReadable[] = {
    {0x000, 0xFFFF},  // DISPCNT
    {0x002, 0xFFFF},  // green swap
    {0x004, 0xFF3F},  // DISPSTAT
    {0x006, 0x00FF},  // VCOUNT
    {0x008, 0xDFFF},  // BG0CNT (bit 13 unused)
    {0x00A, 0xDFFF},  // BG1CNT
    {0x00C, 0xFFFF},  // BG2CNT
    {0x00E, 0xFFFF},  // BG3CNT
    {0x048, 0x3F3F},  // WININ
    {0x04A, 0x3F3F},  // WINOUT
    {0x050, 0x3FFF},  // BLDCNT
    {0x052, 0x1F1F},  // BLDALPHA
    {0x060, 0x007F},  // SOUND1CNT_L
    {0x062, 0xFFC0},  // SOUND1CNT_H (length is write-only)
    {0x064, 0x4000},  // SOUND1CNT_X (frequency is write-only)
    {0x068, 0xFFC0},  // SOUND2CNT_L
    {0x06C, 0x4000},  // SOUND2CNT_H
    {0x070, 0x00E0},  // SOUND3CNT_L
    {0x072, 0xE000},  // SOUND3CNT_H
    {0x074, 0x4000},  // SOUND3CNT_X
    {0x078, 0xFF00},  // SOUND4CNT_L
    {0x07C, 0x40FF},  // SOUND4CNT_H
    {0x080, 0xFF77},  // SOUNDCNT_L
    {0x082, 0x770F},  // SOUNDCNT_H (FIFO resets are write-only)
    {0x084, 0x008F},  // SOUNDCNT_X
    {0x088, 0xC3FE},  // SOUNDBIAS
    {0x090, 0xFFFF},  // wave RAM
    {0x092, 0xFFFF}, {0x094, 0xFFFF}, {0x096, 0xFFFF}, {0x098, 0xFFFF},
    {0x09A, 0xFFFF}, {0x09C, 0xFFFF}, {0x09E, 0xFFFF}, {0x0BA, 0xF7E0},  // DMA0CNT_H
    {0x0C6, 0xF7E0},                                                     // DMA1CNT_H
    {0x0D2, 0xF7E0},                                                     // DMA2CNT_H
    {0x0DE, 0xFFE0},                                                     // DMA3CNT_H (game-pak DRQ)
    {0x100, 0xFFFF},                                                     // TM0CNT_L (the count)
    {0x102, 0x00C7},                                                     // TM0CNT_H
    {0x104, 0xFFFF}, {0x106, 0x00C7}, {0x108, 0xFFFF}, {0x10A, 0x00C7},
    {0x10C, 0xFFFF}, {0x10E, 0x00C7}, {0x120, 0xFFFF},  // serial data, SIOCNT, SIODATA8: the serial
                                                        // block's
    {0x122, 0xFFFF}, {0x124, 0xFFFF}, {0x126, 0xFFFF}, {0x128, 0xFFFF},
    {0x12A, 0xFFFF}, {0x130, 0x03FF},  // KEYINPUT
    {0x132, 0xC3FF},                   // KEYCNT
    {0x134, 0xFFFF},                   // RCNT
    {0x140, 0xFFFF},                   // JOYCNT
    {0x150, 0xFFFF},                   // JOY_RECV
    {0x152, 0xFFFF}, {0x154, 0xFFFF},  // JOY_TRANS
    {0x156, 0xFFFF}, {0x158, 0xFFFF},  // JOYSTAT
    {0x200, 0x3FFF},                   // IE
    {0x202, 0x3FFF},                   // IF
    {0x204, 0x5FFF},                   // WAITCNT (bit 15, the CGB cartridge flag, reads 0)
    {0x208, 0x0001},                   // IME
    {0x300, 0x0001},                   // POSTFLG; HALTCNT is write-only and reads 0
};

// Halfwords driven as 0: the unused half of a register's word, and the DMA
// word counts, which are write-only.
constexpr uint16_t kZero[] = {0x04E, 0x056, 0x066, 0x06A, 0x06E, 0x076, 0x07A, 0x07E,
                              0x086, 0x08A, 0x0B8, 0x0C4, 0x0D0, 0x0DC, 0x12C, 0x12E,
                              0x136, 0x142, 0x15A, 0x206, 0x20A, 0x302};

constexpr std::array<IoReadRule, 0x200> make_rules() {
    std::array<IoReadRule, 0x200> rules{};
    for (const Readable& r : kReadable) rules[r.offset >> 1] = {r.mask, false};
    for (const uint16_t o : kZero) rules[o >> 1] = {0, false};
    return rules;
}

constexpr std::array<IoReadRule, 0x200> kRules = make_rules();

}  // namespace

IoReadRule io_read_rule(uint32_t o) { return kRules[(o >> 1) & 0x1FF]; }

}  // namespace gba
