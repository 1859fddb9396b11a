// The barrel shifter, shared by the second operand of data processing and the
// register offsets of single transfers.
#pragma once

#include <cstdint>

#include "armv4t/interpreter/cpu_state.h"

namespace armv4t {

// Shifts `value` by `amount` with the shift `type` (ShiftType). With
// `immediate_form`, an amount of 0 carries its encoded meaning (lsl: none,
// lsr/asr: 32); a register amount of 0 leaves value and carry alone. Rrx
// ignores the amount. `carry_in` is the C flag.
ShifterResult barrel_shift(uint8_t type, uint32_t value, uint32_t amount, bool immediate_form,
                           bool carry_in);

}  // namespace armv4t
