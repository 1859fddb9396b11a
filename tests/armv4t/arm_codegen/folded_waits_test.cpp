// The emitter folds the fetch wait and the pipeline refill of a constant
// address at translation time. Whatever text it writes must charge what the
// run-time rules (gba_fetch_waits, gba_refill_waits) give for that address,
// under every wait-state setting, in the regions the folding covers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "armv4t/arm_codegen/emit_text.h"
#include "codegen_test_support.h"
#include "gba/bus/runtime_waits.h"

namespace {

// The value of a folded text: empty, or terms joined by " + ", each a
// constant "<n>u" or a table entry "(uint32_t)g_runtime_waits.<t><w>[<r>]".
uint32_t evaluate(const std::string& text, const GbaRuntimeWaits& w) {
    uint32_t total = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(" + ", at);
        if (end == std::string::npos) end = text.size();
        const std::string term = text.substr(at, end - at);
        char kind = 0;
        unsigned width = 0, region = 0, constant = 0;
        char tail = 0;
        if (std::sscanf(term.c_str(), "(uint32_t)g_runtime_waits.%c%u[%u]", &kind, &width,
                        &region) == 3 &&
            region < 16) {
            const uint8_t* table =
                width == 16 ? (kind == 's' ? w.s16 : w.n16) : (kind == 's' ? w.s32 : w.n32);
            total += table[region];
        } else if (std::sscanf(term.c_str(), "%u%c", &constant, &tail) == 2 && tail == 'u') {
            total += constant;
        } else {
            ADD_FAILURE() << "unexpected term \"" << term << "\"";
        }
        at = end + 3;
    }
    return total;
}

gba::GbaWaitStates tables(uint16_t waitcnt, uint32_t memory_control) {
    gba::GbaWaitStates w = gba::make_reset_wait_states();
    w.set_waitcnt(waitcnt);
    w.set_memory_control(memory_control);
    return w;
}

TEST(FoldedWaits, ConstantFetchAndRefillTextsChargeTheRunTimeRules) {
    const gba::GbaWaitStates settings[] = {
        tables(0x0000, 0x0D000020),  // reset
        tables(0x4317, 0x0E000020),  // fast cartridge, EWRAM one wait
        tables(0x5FFF, 0x00000020),  // slowest cartridge and SRAM, EWRAM fifteen waits
    };
    const EmitContext ctx = codegen_test::context(0x08000000u, 0x08001000u, false);
    // Regions 0-14; the SRAM mirror (region 15) is not folded.
    for (uint32_t region = 0; region < 15; ++region) {
        const uint32_t address = region << 24 | 0x200u;
        for (const gba::GbaWaitStates& w : settings) {
            for (uint32_t thumb = 0; thumb < 2; ++thumb) {
                SCOPED_TRACE(testing::Message() << "region " << region << " thumb " << thumb);
                EXPECT_EQ(evaluate(arm_codegen::static_refill(ctx, address, thumb != 0), w),
                          gba_jump_waits(&w, address, thumb));
                for (uint32_t sequential = 0; sequential < 2; ++sequential) {
                    EXPECT_EQ(
                        evaluate(arm_codegen::wait_term(address, thumb != 0, sequential != 0), w),
                        gba_fetch_waits(&w, address, thumb, sequential));
                }
            }
        }
    }
    EXPECT_EQ(arm_codegen::static_refill(ctx, 0x10000000u, false), "");
    EXPECT_EQ(gba_jump_waits(&settings[0], 0x10000000u, 0), 0u);
}

}  // namespace
