// The input row every block of the rollback engine passes around: one seat's
// input for one tick, 16 bytes in host byte order. The peer session carries
// rows of it in RB_SEAL_ROWS (without the tick, which the row's index implies).
#pragma once

#include <cstddef>
#include <cstdint>

struct RbeInputRow {
    uint32_t tick;
    uint16_t buttons;  // a bit set per pressed button
    int8_t stick_x;
    int8_t stick_y;
    uint8_t predicted;  // 1 when predicted, 0 when sampled or confirmed
    uint8_t present;    // 1 when the row holds data
    uint8_t host1;
    uint8_t host2;
    uint8_t host3;
    uint8_t reserved[3];
};
static_assert(sizeof(RbeInputRow) == 16);
static_assert(offsetof(RbeInputRow, buttons) == 4);
static_assert(offsetof(RbeInputRow, stick_x) == 6);
static_assert(offsetof(RbeInputRow, predicted) == 8);
static_assert(offsetof(RbeInputRow, present) == 9);
static_assert(offsetof(RbeInputRow, host1) == 10);
static_assert(offsetof(RbeInputRow, reserved) == 13);
