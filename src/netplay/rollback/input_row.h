// The 12-byte compact form of the rollback engine's input row, which is what
// the mispredict classifier compares. The row itself belongs to the peer
// session, which carries it on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/net/rbe_input_row.h"

struct RbeCompactRow {
    uint32_t tick;
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t predicted;  // normalised to 0 or 1
    uint8_t zero[3];
};
static_assert(sizeof(RbeCompactRow) == 12);

// Fills `out` from `row`; a null row gives all zeros. Nothing happens without `out`.
void rbe_row_compact(const RbeInputRow* row, RbeCompactRow* out);
