/*
 * Packs a row's tick, buttons and stick into a cleared compact row, leaving its spare bytes at
 * zero.
 */
#include "netplay/rollback/input_row.h"

#include <cstring>

void rbe_row_compact(const RbeInputRow* row, RbeCompactRow* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!row) return;
    out->tick = row->tick;
    out->buttons = row->buttons;
    out->stick_x = row->stick_x;
    out->stick_y = row->stick_y;
    out->predicted = row->predicted ? 1 : 0;
}
