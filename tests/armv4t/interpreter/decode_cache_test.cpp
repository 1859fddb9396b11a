// The decode cache answers every fetch with the decode of the opcode it was
// given at that address and in that state, whatever the slot held before:
// code written since, the other state at the same address, and addresses
// that share a slot all decode afresh.
#include "armv4t/interpreter/decode_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "armv4t/decoded_instruction.h"

namespace {

using armv4t::DecodeCache;

struct Fetch {
    uint32_t opcode;
    uint32_t pc;
    bool thumb;
};

struct Case {
    const char* name;
    Fetch fetches[4];
};

constexpr uint32_t kShared = 2 * DecodeCache::kSlots;  // the same slot, another address

// Each case runs its fetches in turn through one cache; every answer must be
// the decoder's own for that fetch. Branches show the address (their target
// is pc-relative), so a stale slot from another address shows as well.
const Case kCases[] = {
    {"same_fetch_again",
     {{0xEA000010, 0x08000100, false},
      {0xEA000010, 0x08000100, false},
      {0xE3A00001, 0x08000104, false},
      {0xEA000010, 0x08000100, false}}},
    {"code_written_since",
     {{0xEA000010, 0x03000000, false},
      {0xE3A00001, 0x03000000, false},
      {0xEAFFFFFE, 0x03000000, false},
      {0xEA000010, 0x03000000, false}}},
    {"other_state_same_address",
     {{0xE000, 0x08000200, true},
      {0x0000E000, 0x08000200, false},
      {0xE000, 0x08000200, true},
      {0x4770, 0x08000200, true}}},
    {"addresses_sharing_a_slot",
     {{0xEA000010, 0x08000000, false},
      {0xEA000010, 0x08000000 + kShared, false},
      {0xE7F0, 0x02000000 + kShared, true},
      {0xEA000010, 0x08000000, false}}},
    // Slots nothing was fetched into yet, at the addresses and opcodes
    // nearest to what marks them empty: each decodes.
    {"empty_slots",
     {{0xFFFF, 0x00000000, true},
      {0xFFFFFFFF, 0xFFFFFFFC, false},
      {0xFFFF, 0xFFFFFFFE, true},
      {0xFFFFFFFF, 0x00000004, false}}},
    {"thumb_long_branch_halves",
     {{0xF000, 0x08000300, true},
      {0xF800, 0x08000302, true},
      {0xF7FF, 0x08000300 + kShared, true},
      {0xF000, 0x08000300, true}}},
};

void expect_same(const armv4t::DecodedInstruction& got, const armv4t::DecodedInstruction& want) {
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.thumb, want.thumb);
    EXPECT_EQ(got.raw, want.raw);
    EXPECT_EQ(got.op, want.op);
    EXPECT_EQ(got.cond, want.cond);
    EXPECT_EQ(got.target, want.target);
    EXPECT_EQ(got.rd, want.rd);
    EXPECT_EQ(got.extra_imm, want.extra_imm);
    EXPECT_EQ(got.is_undefined, want.is_undefined);
}

TEST(DecodeCache, EveryFetchGetsTheDecodeOfItsOwnOpcodeAddressAndState) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_unique<DecodeCache>();
        for (const Fetch& f : c.fetches) {
            const armv4t::DecodedInstruction want =
                f.thumb ? armv4t::decode_thumb(static_cast<uint16_t>(f.opcode), f.pc)
                        : armv4t::decode_arm(f.opcode, f.pc);
            SCOPED_TRACE(testing::Message() << std::hex << f.opcode << " at " << f.pc);
            expect_same(cache->get(f.opcode, f.pc, f.thumb), want);
        }
    }
}

}  // namespace
