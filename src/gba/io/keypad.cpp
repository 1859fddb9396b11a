// Keypad: KEYINPUT from the two key sources, and the keypad interrupt.
#include "gba/io/gba_io.h"

namespace gba {

void GbaIo::set_keyinput(uint16_t mask) {
    key_player = mask & 0x3FF;
    update_keyinput();
}

void GbaIo::set_touch_keyinput(uint16_t mask) {
    key_touch = mask & 0x3FF;
    update_keyinput();
}

void GbaIo::update_keyinput() {
    store16(io_reg::kKeyinput, static_cast<uint16_t>(key_player & key_touch));
    check_keypad_irq();
}

// KEYCNT: bits 0-9 select keys, bit 14 enables the interrupt, bit 15 asks for
// all selected keys (else any of them) to be held. Checked whenever the keys
// or KEYCNT change.
void GbaIo::check_keypad_irq() {
    const uint16_t keycnt = load16(io_reg::kKeycnt);
    if ((keycnt & 0x4000) == 0) {
        return;
    }
    const uint16_t selected = keycnt & 0x3FF;
    const uint16_t held = static_cast<uint16_t>(~load16(io_reg::kKeyinput) & 0x3FF) & selected;
    const bool all_mode = (keycnt & 0x8000) != 0;
    const bool condition = all_mode ? (selected != 0 && held == selected) : held != 0;
    if (condition) {
        raise_irq(kIrqKeypad);
    }
}

}  // namespace gba
