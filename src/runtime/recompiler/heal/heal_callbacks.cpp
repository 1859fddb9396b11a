// The one callback table every overlay receives: version 7 and the address
// of each entry point and variable of the translated-code list, in its order.
#include "runtime/core/runtime_support.h"
#include "runtime/core/translated_code.h"
#include "runtime/recompiler/heal/heal_state.h"

extern "C" uint8_t self_heal_should_yield(void) { return runtime_should_yield(); }

void self_heal_fill_callbacks(GbaOverlayCallbacks* table) {
    table->abi_version = GBA_OVERLAY_ABI_VERSION;
#define HEAL_DATA_SLOT(field, name, type, translated, overlay) table->field = &name;
#define HEAL_FN_SLOT(field, name, result, params, translated, overlay) table->field = &name;
    GBAOSTREL_TC_OVERLAY_SLOTS(HEAL_DATA_SLOT, HEAL_FN_SLOT)
#undef HEAL_DATA_SLOT
#undef HEAL_FN_SLOT
    table->should_yield = &self_heal_should_yield;
}
