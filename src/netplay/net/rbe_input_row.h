// The 16-byte input row that the rollback engine passes around; the peer
// session carries rows of it in RB_SEAL_ROWS (without the tick, which the
// row's index implies). Host byte order.
#pragma once

#include <cstdint>

struct RbeInputRow {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t predicted;
    uint8_t present;
    uint8_t host1;
    uint8_t host2;
    uint8_t host3;
    uint8_t spare[3];
};
static_assert(sizeof(RbeInputRow) == 16);
