// Differential test: each instruction of diff_cases.h runs once on the
// reference interpreter and once as emitted C against the execution core,
// from the same registers, flags, memory and wait states; registers, status
// words, banked registers, memory and cycles must agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "armv4t/interpreter/cpu_state.h"
#include "diff_cases.h"
#include "gba/bus/gba_bus.h"
#include "runtime/bridge/cpu_exchange.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"

// The generated unit and the hooks its harness header routes to.
extern "C" void (*const diff_case_functions[])(void);
extern "C" void (*const diff_function_functions[])(void);

namespace {

using codegen_diff::DiffCase;

uint64_t g_ticked = 0;
uint32_t g_tail = 0;  // the tail word of the last tick
uint32_t g_polls = 0;
constexpr uint32_t kPollLimit = 5000;

}  // namespace

extern "C" {
void diff_tick(uint32_t cycles) {
    g_ticked += cycles;
    g_tail = 0;
}
void diff_tick_tail(uint32_t cycles, uint32_t tail) {
    g_ticked += cycles;
    g_tail = tail;
}
uint8_t diff_should_yield(void) { return ++g_polls > kPollLimit; }
void diff_leave(uint32_t, uint32_t) {}
}

namespace {

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 11);
    }

private:
    uint64_t state_;
};

constexpr uint32_t kMemoryWindow = 0x1000;

struct Start {
    GuestCpuState cpu{};
    uint16_t waitcnt = 0;
    uint32_t prefetch_state = GBA_PREFETCH_STEADY;
    uint32_t memory_seed = 0;
};

Start make_start(const DiffCase& c, unsigned variant) {
    Random rng(variant * 1000003ull + c.encoding + c.address);
    static constexpr uint32_t kEdges[] = {0,           1,           2,           31,
                                          32,          33,          0x7FFFFFFFu, 0x80000000u,
                                          0xFFFFFFFFu, 0xFFFFFF80u, 0x000000FFu, 0x00FF0000u};
    Start s;
    GuestCpuState& cpu = s.cpu;
    auto value = [&]() -> uint32_t {
        switch (variant % 3) {
            case 0:
                return rng.next();
            case 1:
                return rng.next() % 41;
            default:
                return kEdges[rng.next() % (sizeof(kEdges) / sizeof(kEdges[0]))];
        }
    };
    auto ram_address = [&]() -> uint32_t {
        return ((rng.next() & 1) ? 0x02000200u : 0x03000200u) + (rng.next() & 0x7Fu);
    };
    for (int i = 0; i < 15; ++i) cpu.R[i] = value();
    for (int i = 0; i < 15; ++i) {
        if (c.ram & (1u << i)) cpu.R[i] = ram_address();
        if (c.small & (1u << i)) cpu.R[i] = rng.next() % 61;
        if (c.waitcnt & (1u << i)) cpu.R[i] = 0x04000204u;
    }
    if (c.lr != 0) cpu.R[14] = c.lr;
    cpu.R[15] = c.address;
    const uint32_t flags = static_cast<uint32_t>((variant * 5u) & 15u) << 28;
    cpu.cpsr = flags | c.mode | (c.thumb ? CPSR_T_BIT : 0u) | (c.mode == 0x1F ? 0u : 0x80u);
    for (int b = 0; b < 6; ++b) {
        cpu.banked_sp[b] = ram_address();
        cpu.banked_lr[b] = rng.next();
        cpu.spsr[b] = (rng.next() & 0xF0000000u) | ((rng.next() & 1) ? CPSR_T_BIT : 0u) | 0x1Fu;
    }
    for (int i = 0; i < 5; ++i) {
        cpu.usr_r8_r12[i] = rng.next();
        cpu.fiq_r8_r12[i] = rng.next();
    }
    // Odd variants turn the prefetch buffer on and change the cartridge waits
    // (a halfword read takes 2 cycles), and start it somewhere: empty, stopped,
    // or holding some halfwords with a read under way or not.
    s.waitcnt = (variant & 1) ? 0x4317 : 0x0000;
    if (variant & 1) {
        const uint32_t held = rng.next() % 10u;
        const uint32_t progress = held < 8u ? rng.next() & 1u : 0u;
        s.prefetch_state =
            held == 9u ? GBA_PREFETCH_STOPPED : held | (progress << GBA_PREFETCH_PROGRESS_SHIFT);
    }
    s.memory_seed = rng.next();
    return s;
}

// Gives a bus the start's memory window and wait-state control. The same two
// buses serve every variant of a case (a bus is costly to build); both sides
// ran the same instructions before, so they start from the same state.
void prepare_bus(gba::GbaBus& bus, const Start& s) {
    Random rng(s.memory_seed);
    for (uint32_t i = 0; i < kMemoryWindow; ++i) {
        bus.ewram[i] = static_cast<uint8_t>(rng.next());
        bus.iwram[i] = static_cast<uint8_t>(rng.next());
    }
    bus.write16(0x04000204u, s.waitcnt);
    bus.waits_in_use->prefetch_state = s.prefetch_state;
}

armv4t::CpuState to_interpreter(const GuestCpuState& g) {
    armv4t::CpuState cpu;
    runtime_cpu_to_interp(g, cpu);
    return cpu;
}

std::string describe(const DiffCase& c, unsigned variant) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s 0x%08X at 0x%08X, variant %u", c.thumb ? "thumb" : "arm",
                  c.encoding, c.address, variant);
    return text;
}

// Registers, status words, banks, cycles and memory of the two runs.
// An ARM single load into r15 clears bit 0 in translated code but bits 0 and
// 1 in the interpreter; both are their forms' stated rule, and the target's
// region (and so its refill) is the same: `pc_low_bits` compares r15 without
// bit 1 then.
void compare_outcome(const std::string& what, const armv4t::CpuState& reference,
                     uint64_t reference_cycles, const gba::GbaBus& reference_bus,
                     const gba::GbaBus& emitted_bus, bool pc_low_bits) {
    for (int i = 0; i < 15; ++i) EXPECT_EQ(g_cpu.R[i], reference.R[i]) << what << ": r" << i;
    EXPECT_EQ(pc_low_bits ? g_cpu.R[15] & ~3u : g_cpu.R[15], reference.R[15]) << what << ": r15";
    EXPECT_EQ(g_cpu.cpsr & 0xF00000FFu, reference.cpsr()) << what << ": cpsr";
    for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(g_cpu.banked_sp[b], reference.banked_sp[b]) << what << ": banked sp " << b;
        EXPECT_EQ(g_cpu.banked_lr[b], reference.banked_lr[b]) << what << ": banked lr " << b;
        EXPECT_EQ(g_cpu.spsr[b], reference.spsr[b]) << what << ": spsr " << b;
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_cpu.usr_r8_r12[i], reference.usr_r8_r12[i]) << what << ": usr r" << 8 + i;
        EXPECT_EQ(g_cpu.fiq_r8_r12[i], reference.fiq_r8_r12[i]) << what << ": fiq r" << 8 + i;
    }
    EXPECT_EQ(g_ticked, reference_cycles) << what << ": cycles";
    EXPECT_EQ(emitted_bus.waits_in_use->prefetch_state, reference_bus.waits_in_use->prefetch_state)
        << what << ": prefetch buffer";
    for (uint32_t i = 0; i < kMemoryWindow; ++i) {
        if (emitted_bus.ewram[i] != reference_bus.ewram[i] ||
            emitted_bus.iwram[i] != reference_bus.iwram[i]) {
            ADD_FAILURE() << what << ": memory differs at offset 0x" << std::hex << i;
            break;
        }
    }
}

void compare_case(unsigned index, unsigned variant, gba::GbaBus& reference_bus,
                  gba::GbaBus& emitted_bus) {
    const DiffCase& c = codegen_diff::kDiffCases[index];
    const std::string what = describe(c, variant);
    const Start start = make_start(c, variant);
    const armv4t::DecodedInstruction insn =
        c.thumb ? armv4t::decode_thumb(static_cast<uint16_t>(c.encoding), c.address)
                : armv4t::decode_arm(c.encoding, c.address);

    prepare_bus(reference_bus, start);
    armv4t::CpuState reference = to_interpreter(start.cpu);
    uint32_t reference_cycles = 0;
    const armv4t::ExecResult result = reference.execute(reference_bus, insn, &reference_cycles);
    ASSERT_NE(result, armv4t::ExecResult::NotImplemented) << what;

    prepare_bus(emitted_bus, start);
    runtime_set_active_bus(&emitted_bus);
    runtime_reset_stacks();
    g_cpu = start.cpu;
    g_ticked = 0;
    g_tail = 0;
    g_polls = 0;
    diff_case_functions[index]();
    runtime_set_active_bus(nullptr);

    const bool arm_load_into_pc = !insn.thumb && insn.rd == 15 && insn.op >= armv4t::Ldr &&
                                  insn.op <= armv4t::Ldrsh && insn.op != armv4t::Str &&
                                  insn.op != armv4t::Strb && insn.op != armv4t::Strh;
    compare_outcome(what, reference, reference_cycles, reference_bus, emitted_bus,
                    arm_load_into_pc);
    EXPECT_EQ(g_tail, reference.internal_tail) << what << ": the tail the tick hands over";
}

// Runs a whole function: the interpreter steps until the pc leaves the
// function's code; the emitted function runs from its start or, through the
// resume switch, from the entry in the middle.
void compare_function(unsigned index, unsigned variant, gba::GbaBus& reference_bus,
                      gba::GbaBus& emitted_bus) {
    const codegen_diff::DiffFunction& f = codegen_diff::kDiffFunctions[index];
    const uint32_t size = f.thumb ? 2u : 4u;
    // Where the code runs: its own address, or the RAM copy of a native-RAM function.
    const uint32_t run_base = f.native_base ? f.native_base : f.address;
    const uint32_t run_end = run_base + f.count * size;
    const uint32_t run_entry = run_base + (f.entry - f.address);
    const DiffCase as_case{f.thumb, f.code[0], run_entry, codegen_diff::kSys, f.ram, f.small, 0};
    Start start = make_start(as_case, variant);
    for (int i = 0; i < 15; ++i) {
        if (f.small & (1u << i)) start.cpu.R[i] = 1 + start.cpu.R[i] % 10;  // loop counts
    }
    char what[80];
    std::snprintf(what, sizeof(what), "function %u from 0x%08X, variant %u", index, run_entry,
                  variant);
    const auto place_code = [&](gba::GbaBus& bus) {
        prepare_bus(bus, start);
        if (!f.native_base) return;
        for (unsigned k = 0; k < f.count; ++k) {
            const uint32_t word = k == f.changed_slot ? ~f.code[k] : f.code[k];
            for (uint32_t b = 0; b < size; ++b) {
                bus.write8(run_base + k * size + b, static_cast<uint8_t>(word >> (8 * b)));
            }
        }
    };
    const uint32_t stop = f.changed_slot == 0xFF ? run_end : run_base + f.changed_slot * size;

    place_code(reference_bus);
    armv4t::CpuState reference = to_interpreter(start.cpu);
    uint64_t reference_cycles = 0;
    for (int step = 0; step < 1000; ++step) {
        const uint32_t pc = reference.R[15];
        if (pc < run_base || pc >= stop) break;
        const uint32_t word = f.code[(pc - run_base) / size];
        const armv4t::DecodedInstruction insn =
            f.thumb ? armv4t::decode_thumb(static_cast<uint16_t>(word), pc)
                    : armv4t::decode_arm(word, pc);
        uint32_t cycles = 0;
        reference.execute(reference_bus, insn, &cycles);
        reference_cycles += cycles;
    }

    place_code(emitted_bus);
    runtime_set_active_bus(&emitted_bus);
    runtime_reset_stacks();
    g_cpu = start.cpu;
    g_ticked = 0;
    g_polls = 0;
    g_runtime_native_ram_base = f.native_base;
    g_runtime_resume_pc = f.entry == f.address ? 0u : f.entry;
    diff_function_functions[index]();
    runtime_set_active_bus(nullptr);

    EXPECT_EQ(g_runtime_resume_pc, 0u) << what;
    EXPECT_LE(g_polls, kPollLimit) << what << ": the emitted function did not leave";
    compare_outcome(what, reference, reference_cycles, reference_bus, emitted_bus, false);
}

class CodegenFunctionDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(CodegenFunctionDifferential, EmittedFunctionMatchesTheInterpreter) {
    auto reference_bus = std::make_unique<gba::GbaBus>();
    auto emitted_bus = std::make_unique<gba::GbaBus>();
    for (unsigned variant = 0; variant < 8; ++variant) {
        compare_function(GetParam(), variant, *reference_bus, *emitted_bus);
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, CodegenFunctionDifferential,
                         ::testing::Range(0u, codegen_diff::kDiffFunctionCount));

class CodegenDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(CodegenDifferential, EmittedCodeMatchesTheInterpreter) {
    auto reference_bus = std::make_unique<gba::GbaBus>();
    auto emitted_bus = std::make_unique<gba::GbaBus>();
    for (unsigned variant = 0; variant < 8; ++variant) {
        compare_case(GetParam(), variant, *reference_bus, *emitted_bus);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CodegenDifferential,
                         ::testing::Range(0u, codegen_diff::kDiffCaseCount),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             const DiffCase& c = codegen_diff::kDiffCases[info.param];
                             char name[64];
                             std::snprintf(name, sizeof(name), "%03u_%s_%08X_at_%08X", info.param,
                                           c.thumb ? "thumb" : "arm", c.encoding, c.address);
                             return std::string(name);
                         });

}  // namespace
