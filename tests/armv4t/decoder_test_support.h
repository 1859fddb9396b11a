// Helpers shared by the decoder tests: a complete text dump of a record, so
// that a comparison shows every field that differs, not only the first.
#pragma once

#include <string>

#include "armv4t/decoded_instruction.h"

namespace armv4t::test {

std::string describe(const DecodedInstruction& d);

}  // namespace armv4t::test
