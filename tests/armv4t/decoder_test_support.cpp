/*
 * Turns a decoded record into a fixed six-line text, so that two records can be compared and
 * printed as strings. The register shift appears both in the data-processing operand and in the
 * memory offset, so one helper formats it and its result is inserted in both places. The text
 * keeps no state between calls and depends only on the record's fields.
 */
#include "decoder_test_support.h"

#include <cstdio>

namespace armv4t::test {
namespace {

std::string shift_text(const RegisterShift& s) {
    char text[64];
    std::snprintf(text, sizeof(text), "{rm=%u type=%u by_reg=%u amount=%u}", s.rm, s.type,
                  s.by_register, s.amount);
    return text;
}

}  // namespace

// A field added to DecodedInstruction must also be printed here, or the decoder tests won't notice
// when it differs.
std::string describe(const DecodedInstruction& d) {
    char text[512];
    // The strings from shift_text live until this full statement ends, so their c_str pointers
    // stay valid during the call. The scoped enums need explicit casts, as they don't convert to
    // integers by themselves. Output beyond 511 characters would be cut off.
    std::snprintf(text, sizeof(text),
                  "address=%08x thumb=%u raw=%08x cond=%u op=%u(%s) s=%u rd=%u rn=%u rs=%u rm=%u\n"
                  "operand={kind=%u imm=%08x carry=%u shift=%s}\n"
                  "mem={rn=%u pre=%u up=%u wb=%u byte=%u reg=%u offset=%x shift=%s}\n"
                  "block={rn=%u pre=%u up=%u user=%u wb=%u load=%u list=%04x count=%u}\n"
                  "target=%08x link=%u exchange=%u extra_imm=%x psr_mask=%x use_spsr=%u\n"
                  "branch=%u call=%u return=%u indirect=%u writes_pc=%u undefined=%u",
                  d.address, d.thumb, d.raw, d.cond, d.op, op_mnemonic(d.op), d.set_flags, d.rd,
                  d.rn, d.rs, d.rm, static_cast<unsigned>(d.operand.kind), d.operand.imm,
                  static_cast<unsigned>(d.operand.imm_carry), shift_text(d.operand.shift).c_str(),
                  d.mem.rn, d.mem.pre_index, d.mem.up, d.mem.writeback, d.mem.byte,
                  d.mem.register_offset, d.mem.offset, shift_text(d.mem.offset_shift).c_str(),
                  d.block.rn, d.block.pre_index, d.block.up, d.block.user_bank, d.block.writeback,
                  d.block.load, d.block.register_list, d.block.register_count, d.target, d.link,
                  d.exchange, d.extra_imm, d.psr_mask, d.use_spsr, d.is_branch, d.is_call,
                  d.is_return, d.is_indirect, d.writes_pc, d.is_undefined);
    return text;
}

}  // namespace armv4t::test
