// Per-operation metadata shared by the interpreter's cycle counter and the
// code emitters: mnemonic, timing class and whether the cycle count depends on
// run-time values.
#include "armv4t/decoded_instruction.h"

namespace armv4t {
namespace {

// Describes operations by id through one constant table, which the three lookups below index only
// after checking the id against kOpCount, so an id past the end gets a fallback.
struct OpInfo {
    const char* mnemonic;
    uint8_t timing_class;
    // True for single and block transfers and multiplies, whose time can follow the multiplier's
    // value; false for swp and swpb.
    bool dynamic_cycles;
};

// Rows are found by position, so each must sit at its operation's numeric value. A row left out
// still compiles, but shifts later ones and leaves a null mnemonic last.
constexpr OpInfo kOpInfo[kOpCount] = {
    {"UND", 1, false},  {"and", 1, false},   {"eor", 1, false},   {"sub", 1, false},
    {"rsb", 1, false},  {"add", 1, false},   {"adc", 1, false},   {"sbc", 1, false},
    {"rsc", 1, false},  {"tst", 1, false},   {"teq", 1, false},   {"cmp", 1, false},
    {"cmn", 1, false},  {"orr", 1, false},   {"mov", 1, false},   {"bic", 1, false},
    {"mvn", 1, false},  {"b", 3, false},     {"bl", 3, false},    {"bx", 3, false},
    {"blx", 3, false},  {"bl.hi", 1, false}, {"bl.lo", 3, false}, {"ldr", 2, true},
    {"str", 1, true},   {"ldrb", 2, true},   {"strb", 1, true},   {"ldrh", 2, true},
    {"strh", 1, true},  {"ldrsb", 2, true},  {"ldrsh", 2, true},  {"ldm", 2, true},
    {"stm", 1, true},   {"swp", 2, false},   {"swpb", 2, false},  {"mul", 1, true},
    {"mla", 1, true},   {"umull", 1, true},  {"umlal", 1, true},  {"smull", 1, true},
    {"smlal", 1, true}, {"swi", 3, false},   {"mrs", 1, false},   {"msr", 1, false},
};

}  // namespace

const char* op_mnemonic(uint16_t op) { return op < kOpCount ? kOpInfo[op].mnemonic : "?"; }

// An id out of range gets 1, the same class as the UND row.
uint32_t op_timing_class(uint16_t op) { return op < kOpCount ? kOpInfo[op].timing_class : 1; }

bool op_has_dynamic_cycles(uint16_t op) { return op < kOpCount && kOpInfo[op].dynamic_cycles; }

}  // namespace armv4t
