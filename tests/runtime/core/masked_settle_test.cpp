// The settle of a tick whose work is a masked interrupt request, as the
// bridge makes it without handing its registers over: where it takes the
// tick it must leave the clock, the attention byte, the poll gate and the
// interrupts exactly as the full settle leaves them, and where anything else
// may be due it must leave everything alone for the full settle.
#include "runtime/core/masked_settle.h"

#include <gtest/gtest.h>

#include <memory>

#include "armv4t/decoded_instruction.h"
#include "machine_fixture.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/yield_poll.h"

namespace {

struct Case {
    const char* name;
    bool masked;        // CPSR.I as the instruction ends
    uint16_t raised;    // the request raised (IE enables VBlank only)
    bool acknowledged;  // the request was cleared again before the tick
    bool mask_lag;      // the instruction has just set CPSR.I
    bool halted;
    bool dma_armed;
    bool budget_used_up;
    bool taken;  // the masked settle takes the tick
    // R15 and the tail word the instruction leaves (a branch that refilled
    // from the cartridge holds the interrupt pipeline for its fetches).
    uint32_t r15 = 0x03000100;
    uint32_t tail = 0;
    uint32_t cycles = 2;  // the instruction's count
};

constexpr Case kCases[] = {
    {"MaskedRequest", true, 1, false, false, false, false, false, true},
    {"AcknowledgedSinceTheRequest", true, 1, true, false, false, false, false, true},
    {"RequestNotEnabled", true, 2, false, false, false, false, false, true},
    {"InterruptsEnabled", false, 1, false, false, false, false, false, false},
    {"MaskLag", true, 1, false, true, false, false, false, false},
    // With the mask lag and nothing requested the full settle ends at its
    // first test: only the lag is cleared.
    {"MaskLagNothingRequested", true, 0, false, true, false, false, false, true},
    {"MaskLagRequestNotEnabled", true, 2, false, true, false, false, false, true},
    // The line that has just fallen is still sampled high: the full settle
    // may take it.
    {"MaskLagAcknowledgedSinceTheRequest", true, 1, true, true, false, false, false, false},
    {"Halted", true, 1, false, false, true, false, false, false},
    {"DmaArmed", true, 1, false, false, false, true, false, false},
    {"BudgetUsedUp", true, 1, false, false, false, false, true, false},
    {"BranchRefilledFromTheCartridge", true, 1, false, false, false, false, false, true, 0x08000100,
     armv4t::kRefillTail, 11},
};

// What a settle leaves that the bridge's next steps read.
struct Left {
    uint8_t attention = 0;
    int64_t budget = 0;
    uint32_t poll_gate = 0;
    uint64_t cycles = 0;
    uint64_t pending = 0;
    uint8_t halted = 0;
    size_t interrupts = 0;
    uint32_t r0 = 0;
    uint64_t line_rise = 0;
    uint8_t mask_lag = 0;
    bool operator==(const Left&) const = default;
};

size_t g_interrupts = 0;

// The register file an instruction leaves: CPSR.I, R15 and its tail word.
armv4t::CpuState file_of(bool masked, uint32_t r15, uint32_t tail) {
    armv4t::CpuState cpu;
    cpu.psr = static_cast<uint16_t>((0x1Fu << armv4t::psr_bits::kModeShift) |
                                    (masked ? armv4t::psr_bits::kI : 0u));
    cpu.R[15] = r15;
    cpu.internal_tail = tail;
    return cpu;
}

class MaskedSettle : public ActiveMachine, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ActiveMachine::SetUp();
        g_interrupts = 0;
        g_runtime_irq_entry = [](uint32_t) { ++g_interrupts; };
    }
    void TearDown() override {
        g_runtime_irq_entry = nullptr;
        ActiveMachine::TearDown();
    }
    // The active machine as the tick in place finds it: VBlank requests
    // enabled, the case's request raised (the attention byte set), its
    // conditions, and the tick's cycles counted.
    void prepare(const Case& c) {
        g_cpu.cpsr = 0x1F | (c.masked ? CPSR_I_BIT : 0u);
        g_cpu.R[0] = 0x12345678;
        g_cpu.R[15] = c.r15;
        // A settle (the budget from the devices' next event) past a branch's
        // refill cycles.
        runtime_tick(40);
        gba::GbaBus& b = *runtime_active_bus();
        bus_write_u16(0x04000200, 0x0001);  // IE VBlank
        bus_write_u16(0x04000208, 0x0001);  // IME
        b.io.raise_irq(c.raised);
        if (c.acknowledged) bus_write_u16(0x04000202, c.raised);
        if (c.mask_lag) {
            g_runtime_irq_mask_lag = 1;
            runtime_tick_attend();
        }
        if (c.halted) b.io.halted = 1;
        if (c.dma_armed) b.io.dma_armed = 1;
        EXPECT_EQ(runtime_tick_in_place(c.cycles), 1);
        if (c.budget_used_up)
            g_runtime_event_budget -= runtime_budget_unfolded(g_runtime_event_budget);
    }
    Left left() const {
        return Left{g_runtime_tick_attention,
                    g_runtime_event_budget,
                    g_runtime_poll_gate,
                    g_runtime_cycles,
                    g_runtime_pending_cycles,
                    runtime_active_bus()->io.halted,
                    g_interrupts,
                    g_cpu.R[0],
                    runtime_active_bus()->io.irq_line_rise,
                    g_runtime_irq_mask_lag};
    }
};

TEST_P(MaskedSettle, TakesTheTickOnlyWhereTheFullSettleTakesNothingElse) {
    const Case& c = GetParam();
    prepare(c);
    const Left before = left();
    const bool taken = runtime_tick_settle_masked(file_of(c.masked, c.r15, c.tail));
    const Left masked = left();
    ASSERT_EQ(taken, c.taken);
    if (!taken) {
        EXPECT_EQ(masked, before) << "refused: nothing done";
        return;
    }
    // The same machine state on a second console, settled in full.
    auto other = std::make_unique<gba::GbaConsole>();
    runtime_set_active_console(other.get());
    runtime_execution_context_reset();
    g_interrupts = 0;
    prepare(c);
    EXPECT_EQ(left(), before);
    runtime_tick_finish_tail(c.cycles, 1, c.tail);
    EXPECT_EQ(left(), masked);
    EXPECT_EQ(g_interrupts, 0u);
    runtime_set_active_console(console_.get());
}

INSTANTIATE_TEST_SUITE_P(Table, MaskedSettle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A standing masked request lets the ticks after it be answered from the
// budget alone only where the next settles would do nothing new: with the
// prefetch buffer on, an opcode fetch may hold the interrupt pipeline at any
// of them, and while the line still moves a later branch's refill may, so
// each must settle.
struct StandingCase {
    const char* name;
    uint16_t raised;
    bool buffer_on;
    uint32_t cycles_since;  // cycles counted between the request and the tick
    ::MaskedSettle how;
};

constexpr StandingCase kStandingCases[] = {
    {"EnabledRequestBufferOff", 1, false, 8, ::MaskedSettle::Standing},
    {"EnabledRequestLineStillMoving", 1, false, 0, ::MaskedSettle::Rearmed},
    {"EnabledRequestBufferOn", 1, true, 8, ::MaskedSettle::Rearmed},
    {"RequestNotEnabled", 2, false, 0, ::MaskedSettle::Rearmed},
};

TEST_F(ActiveMachine, MaskedSettleStandsOnlyWhereLaterSettlesDoNothingNew) {
    for (const StandingCase& c : kStandingCases) {
        SCOPED_TRACE(c.name);
        auto console = std::make_unique<gba::GbaConsole>();
        runtime_set_active_console(console.get());
        runtime_execution_context_reset();
        g_cpu.cpsr = 0x1F | CPSR_I_BIT;
        runtime_tick(4);
        if (c.buffer_on) bus_write_u16(0x04000204, 0x4000);
        bus_write_u16(0x04000200, 0x0001);
        bus_write_u16(0x04000208, 0x0001);
        runtime_active_bus()->io.raise_irq(c.raised);
        if (c.cycles_since != 0) runtime_tick(c.cycles_since);
        ASSERT_EQ(runtime_tick_in_place(2), 1);
        EXPECT_EQ(runtime_tick_settle_masked_how(file_of(true, 0x03000100, 0)), c.how);
    }
    runtime_set_active_console(console_.get());
}

}  // namespace
