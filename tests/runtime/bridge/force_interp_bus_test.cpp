// The data bus of the bridge and forced interpretation answers the
// interpreter's timing questions as the console's own bus does: it reads the
// same wait tables through the same rules, inline, instead of asking the
// console bus through a virtual call. Its EWRAM and IWRAM accesses, inline
// too, leave what the memory entry points leave.
#include "runtime/bridge/force_interp_bus.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "../exceptions/exec_fixture.h"
#include "armv4t/interpreter/decode_cache.h"
#include "armv4t/interpreter/execute_on.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/memory_bus.h"
#include "gba/bus/plain_rom_bytes.h"
#include "runtime/core/memory_entry.h"

namespace {

constexpr uint32_t kAddresses[] = {0x00000100u, 0x02000000u, 0x0203FFFEu, 0x03000000u, 0x04000000u,
                                   0x05000000u, 0x06000000u, 0x07000000u, 0x08000000u, 0x09FFFFFEu,
                                   0x0A000000u, 0x0C000000u, 0x0D000000u, 0x0E000000u, 0x0F000000u,
                                   0x10000000u, 0xFFFFFFFCu};

// WAITCNT values: reset, every cartridge and SRAM wait changed, the slowest
// settings, each with and without the prefetch buffer.
constexpr uint16_t kWaitcnts[] = {0x0000, 0x4317, 0x0317, 0x5B5A, 0x4003, 0x471F};

TEST(ForceInterpBus, TimingAnswersEqualTheConsoleBusInEveryRegionAndSetting) {
    gba::GbaBus console;
    ForceInterpBus data(&console);
    armv4t::Bus& reference = console;
    for (const uint16_t waitcnt : kWaitcnts) {
        console.waits_in_use->set_waitcnt(waitcnt);
        SCOPED_TRACE(testing::Message() << "WAITCNT 0x" << std::hex << waitcnt);
        for (const uint32_t a : kAddresses) {
            for (const bool seq : {false, true}) {
                for (const uint8_t width : {uint8_t{1}, uint8_t{2}, uint8_t{4}}) {
                    EXPECT_EQ(data.mem_cycles(a, width, seq), reference.mem_cycles(a, width, seq))
                        << std::hex << a << " width " << unsigned{width} << " seq " << seq;
                }
                for (const bool thumb : {false, true}) {
                    EXPECT_EQ(data.fetch_waits(a, thumb, seq), reference.fetch_waits(a, thumb, seq))
                        << std::hex << a << " thumb " << thumb << " seq " << seq;
                }
            }
        }
    }
}

// The prefetch buffer keeps state: the same calls through either bus give the
// same answers and leave the buffer at the same place, for every query the
// interpreter makes of it.
TEST(ForceInterpBus, PrefetchQueriesMoveTheBufferAsTheConsoleBusDoes) {
    enum class Kind { kAdjust, kCartridgeAccess, kFetch, kRefill };
    struct Call {
        Kind kind;
        uint32_t cycles;
        uint32_t pc;
        bool thumb;
    };
    constexpr Call kCalls[] = {
        {Kind::kAdjust, 6, 0x08000100, true},  {Kind::kFetch, 0, 0x08000100, true},
        {Kind::kAdjust, 1, 0x08000102, true},  {Kind::kAdjust, 20, 0x08000104, true},
        {Kind::kFetch, 0, 0x08000104, true},   {Kind::kCartridgeAccess, 0, 0x08000106, true},
        {Kind::kFetch, 1, 0x08000106, true},   {Kind::kAdjust, 3, 0x08000200, false},
        {Kind::kRefill, 0, 0x08000300, false}, {Kind::kAdjust, 2, 0x03000000, true},
        {Kind::kFetch, 0, 0x08000304, false},  {Kind::kAdjust, 9, 0x0800010C, true},
        {Kind::kRefill, 0, 0x0800010E, true},
    };
    gba::GbaBus through_data;
    gba::GbaBus through_console;
    through_data.waits_in_use->set_waitcnt(0x4014);
    through_console.waits_in_use->set_waitcnt(0x4014);
    ForceInterpBus data(&through_data);
    armv4t::Bus& reference = through_console;
    for (const Call& c : kCalls) {
        int64_t got = 0, want = 0;
        switch (c.kind) {
            case Kind::kAdjust:
                got = data.prefetch_adjust(c.cycles, c.pc, c.thumb);
                want = reference.prefetch_adjust(c.cycles, c.pc, c.thumb);
                break;
            case Kind::kCartridgeAccess:
                got = data.prefetch_cartridge_access(c.pc);
                want = reference.prefetch_cartridge_access(c.pc);
                break;
            case Kind::kFetch:
                got = data.prefetch_fetch_waits(c.pc, c.thumb, c.cycles != 0);
                want = reference.prefetch_fetch_waits(c.pc, c.thumb, c.cycles != 0);
                break;
            case Kind::kRefill:
                got = data.refill_waits(c.pc, c.thumb);
                want = reference.refill_waits(c.pc, c.thumb);
                break;
        }
        EXPECT_EQ(got, want) << std::hex << c.pc;
        EXPECT_EQ(through_data.waits_in_use->prefetch_state,
                  through_console.waits_in_use->prefetch_state);
    }
}

// A B or BL asks the buffer's whole rule only outside its inline case: in
// every state the buffer can be in, the data bus gives the answer the
// console bus gives and leaves the buffer where it leaves it, for targets
// at, beside and far from the halfword the buffer reads next.
// Every kind of state the buffer can be in.
constexpr uint32_t kBufferStates[] = {
    GBA_PREFETCH_STEADY,
    GBA_PREFETCH_READING,
    GBA_PREFETCH_READING | (1u << GBA_PREFETCH_READING_AREA_SHIFT),
    GBA_PREFETCH_READING | (2u << GBA_PREFETCH_READING_AREA_SHIFT),
    3u,                                        // three halfwords held
    2u | (1u << GBA_PREFETCH_PROGRESS_SHIFT),  // two held, a read under way
    0u | (2u << GBA_PREFETCH_PROGRESS_SHIFT),  // none held, a read under way
    GBA_PREFETCH_STOPPED,
    GBA_PREFETCH_PAUSED | 8u,
};

TEST(ForceInterpBus, BranchesMoveTheBufferAsTheConsoleBusDoes) {
    struct Branch {
        uint32_t pc;
        bool thumb;
        uint32_t target;
    };
    constexpr Branch kBranches[] = {
        {0x08000100, true, 0x08000106},   // the halfword read next
        {0x08000100, true, 0x08000107},   // beside it (odd: a Thumb target)
        {0x08000100, true, 0x08000108},   // held or read after it
        {0x08000100, true, 0x08000104},   // behind the buffer
        {0x08000100, true, 0x08000F00},   // far ahead in the cartridge
        {0x08000100, true, 0x03000000},   // into IWRAM
        {0x08000200, false, 0x0800020C},  // ARM: the word read next
        {0x08000200, false, 0x08000210},  // ARM: the word after it
        {0x08000200, false, 0x02000000},  // ARM: into EWRAM
        {0x03000100, true, 0x03000106},   // from IWRAM, where the buffer does not apply
        {0x0A000100, true, 0x0A000180},   // the second wait-state area
    };
    for (const uint16_t waitcnt : {uint16_t{0x4014}, uint16_t{0x0014}, uint16_t{0x471F}}) {
        for (const uint32_t state : kBufferStates) {
            for (const Branch& b : kBranches) {
                gba::GbaBus through_data;
                gba::GbaBus through_console;
                through_data.waits_in_use->set_waitcnt(waitcnt);
                through_console.waits_in_use->set_waitcnt(waitcnt);
                through_data.waits_in_use->prefetch_state = state;
                through_console.waits_in_use->prefetch_state = state;
                ForceInterpBus data(&through_data);
                armv4t::Bus& reference = through_console;
                SCOPED_TRACE(testing::Message()
                             << std::hex << "WAITCNT 0x" << waitcnt << " state 0x" << state
                             << " pc 0x" << b.pc << " target 0x" << b.target);
                EXPECT_EQ(data.branch_waits(b.pc, b.thumb, b.target, b.thumb),
                          reference.branch_waits(b.pc, b.thumb, b.target, b.thumb));
                EXPECT_EQ(through_data.waits_in_use->prefetch_state,
                          through_console.waits_in_use->prefetch_state);
            }
        }
    }
}

// A bus read through the interpreter's data bus and one through the
// console's, alike in WAITCNT and buffer state, each on its own clock.
struct BusPair {
    gba::GbaBus through_data;
    gba::GbaBus through_console;
    uint64_t data_clock = 1000;
    uint64_t console_clock = 1000;
    ForceInterpBus data{&through_data};
    BusPair(uint16_t waitcnt, uint32_t state) {
        for (gba::GbaBus* console : {&through_data, &through_console}) {
            console->waits_in_use->set_waitcnt(waitcnt);
            console->waits_in_use->prefetch_state = state;
        }
        through_data.waits_in_use->clock = &data_clock;
        through_console.waits_in_use->clock = &console_clock;
    }
    armv4t::Bus& reference() { return through_console; }
    void pass(uint64_t cycles) {
        data_clock += cycles;
        console_clock += cycles;
    }
    // The buffer, and the one it left reading away, alike on both.
    void expect_same_buffer() const {
        const gba::GbaWaitStates& got = *through_data.waits_in_use;
        const gba::GbaWaitStates& want = *through_console.waits_in_use;
        EXPECT_EQ(got.prefetch_state, want.prefetch_state);
        EXPECT_EQ(got.away_head, want.away_head);
        EXPECT_EQ(got.away_state, want.away_state);
        EXPECT_EQ(got.away_since, want.away_since);
    }
};

// The second half of a Thumb BL and a Thumb BX within Thumb state share an
// inline case (a target in the cartridge, the buffer steady or reading, not
// its head), and a write to R15 takes the jump rule inline: in every state, with and without a
// buffer left away behind an earlier branch out of the cartridge (there at the target, to be
// rejoined, or elsewhere), they give the console bus's answers and leave the buffer where it leaves
// it.
TEST(ForceInterpBus, BlSecondHalvesExchangesAndRefillsMoveTheBufferAsTheConsoleBusDoes) {
    struct Jump {
        uint32_t pc;
        uint32_t target;
    };
    constexpr Jump kJumps[] = {
        {0x08000100, 0x08000106},  // the buffer's head
        {0x08000100, 0x08000108},  // the halfword after it
        {0x08000100, 0x080000F0},  // behind the buffer
        {0x08000100, 0x08300000},  // far ahead
        {0x08FFFF00, 0x09000010},  // into the next region
        {0x0C000100, 0x0C000400},  // the third wait-state area
        {0x03000100, 0x03000400},  // in IWRAM, where the buffer does not apply
        {0x03000100, 0x08000400},  // from IWRAM into the cartridge
    };
    enum class Kind { kBlSecondHalf, kExchange, kRefill };
    for (const uint16_t waitcnt : {uint16_t{0x4014}, uint16_t{0x0014}, uint16_t{0x471F}}) {
        for (const uint32_t state : kBufferStates) {
            for (const Jump& j : kJumps) {
                for (const uint32_t away : {0u, j.target, 0x08000200u}) {
                    for (const Kind kind : {Kind::kBlSecondHalf, Kind::kExchange, Kind::kRefill}) {
                        BusPair buses(waitcnt, state);
                        for (gba::GbaBus* console : {&buses.through_data, &buses.through_console}) {
                            console->waits_in_use->away_head = away;
                            console->waits_in_use->away_state = 1u;
                            console->waits_in_use->away_since = 990;
                        }
                        ForceInterpBus& data = buses.data;
                        armv4t::Bus& reference = buses.reference();
                        SCOPED_TRACE(testing::Message()
                                     << (kind == Kind::kExchange ? "BX"
                                         : kind == Kind::kRefill ? "write to R15"
                                                                 : "BL second half")
                                     << std::hex << ": WAITCNT 0x" << waitcnt << " state 0x"
                                     << state << " pc 0x" << j.pc << " target 0x" << j.target
                                     << " away 0x" << away);
                        if (kind == Kind::kExchange) {
                            EXPECT_EQ(data.exchange_waits(j.pc, true, j.target, true),
                                      reference.exchange_waits(j.pc, true, j.target, true));
                        } else if (kind == Kind::kRefill) {
                            EXPECT_EQ(data.refill_waits(j.target, true),
                                      reference.refill_waits(j.target, true));
                        } else {
                            EXPECT_EQ(data.bl_second_half_waits(j.pc, j.target),
                                      reference.bl_second_half_waits(j.pc, j.target));
                        }
                        buses.expect_same_buffer();
                    }
                }
            }
        }
    }
}

// A BX asks the buffer's whole rule only outside its inline case (a target
// in the cartridge, the buffer steady or reading, another halfword than the
// one it reads next). A BX out of the cartridge leaves the buffer reading
// on, noted with the clock (away_head, away_state, away_since), and a BX
// back to the halfword it was left reading is answered from it: so each
// row is a BX out and one back, some cycles later, through either bus,
// with the answers and everything the buffer keeps compared after each.
TEST(ForceInterpBus, ExchangesMoveTheBufferAsTheConsoleBusDoes) {
    constexpr uint32_t kStates[] = {
        GBA_PREFETCH_STEADY,
        GBA_PREFETCH_READING,
        GBA_PREFETCH_READING | (2u << GBA_PREFETCH_READING_AREA_SHIFT),
        3u,  // three halfwords held
        GBA_PREFETCH_STOPPED,
    };
    struct Exchange {
        const char* what;
        uint32_t pc;
        bool from_thumb;
        uint32_t target;
        bool thumb;
        uint32_t back_to;  // the BX back, from the target, in from_thumb's state
        bool leaves;       // whether the buffer is left running away (on, not stopped)
    };
    constexpr Exchange kExchanges[] = {
        {"Thumb out to IWRAM and back to the halfword read next", 0x08000100, true, 0x03000000,
         true, 0x08000106, true},
        {"Thumb out to IWRAM in ARM state and back", 0x08000100, true, 0x03000010, false,
         0x08000106, true},
        {"Thumb out to EWRAM and back beside the halfword read next", 0x08000100, true, 0x02000000,
         true, 0x08000108, true},
        {"Thumb out to IWRAM and back elsewhere in the cartridge", 0x08000100, true, 0x03000000,
         true, 0x08000400, true},
        {"ARM out to IWRAM and back to the word read next", 0x08000200, false, 0x03000000, false,
         0x0800020C, true},
        {"ARM out to IWRAM from the third wait-state area and back", 0x0C000200, false, 0x03000000,
         true, 0x0C00020C, true},
        {"within the cartridge, far, and back", 0x08000100, true, 0x08000F00, true, 0x08000106,
         false},
        {"within the cartridge to the halfword read next", 0x08000100, true, 0x08000106, true,
         0x08000100, false},
        {"within the cartridge into ARM state", 0x08000100, true, 0x08000180, false, 0x08000106,
         false},
        {"from IWRAM, where the buffer does not apply, into the cartridge", 0x03000100, true,
         0x08000100, true, 0x03000106, false},
    };
    for (const uint16_t waitcnt : {uint16_t{0x4014}, uint16_t{0x0014}, uint16_t{0x471F}}) {
        for (const uint32_t state : kStates) {
            for (const Exchange& x : kExchanges) {
                BusPair buses(waitcnt, state);
                ForceInterpBus& data = buses.data;
                armv4t::Bus& reference = buses.reference();
                SCOPED_TRACE(testing::Message() << x.what << std::hex << ": WAITCNT 0x" << waitcnt
                                                << " state 0x" << state);
                EXPECT_EQ(data.exchange_waits(x.pc, x.from_thumb, x.target, x.thumb),
                          reference.exchange_waits(x.pc, x.from_thumb, x.target, x.thumb));
                buses.expect_same_buffer();
                // The rows that leave the buffer running do leave it so.
                const bool left =
                    x.leaves && (waitcnt & 0x4000u) != 0 && (state & GBA_PREFETCH_STOPPED) == 0;
                EXPECT_EQ(buses.through_console.waits_in_use->away_head != 0u, left);
                buses.pass(30);
                EXPECT_EQ(data.exchange_waits(x.target, x.thumb, x.back_to, x.from_thumb),
                          reference.exchange_waits(x.target, x.thumb, x.back_to, x.from_thumb));
                buses.expect_same_buffer();
            }
        }
    }
}

}  // namespace

namespace {

// A read hook that replaces every word read at 0x02000100 and 0x08000200.
int replace_at_0x100(uint32_t, uint32_t addr, uint32_t, uint32_t, uint32_t* out) {
    if (addr != 0x02000100 && addr != 0x08000200) return 0;
    *out = 0xABCD1234;
    return 1;
}

// An observer that consumes every write.
class Swallow : public gba::GbaBusObserver {
public:
    bool on_write(uint32_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override {
        return true;
    }
};

// What an access left behind besides its value.
struct Traces {
    uint32_t value = 0;
    uint32_t word_read = 0;
    uint64_t accesses = 0;
    uint32_t exec_pc = 0;
    uint8_t exec_thumb = 0;
    uint8_t bios_readable = 0;
    uint32_t memory = 0;  // the word at the access afterwards

    bool operator==(const Traces&) const = default;
};

// What a transfer left behind.
struct TransferTraces {
    armv4t::ExecResult result = armv4t::ExecResult::Continue;
    uint32_t cycles = 0;
    uint32_t R[16] = {};
    uint32_t word_read = 0;
    uint64_t accesses = 0;
    uint32_t exec_pc = 0;
    uint8_t exec_thumb = 0;
    uint8_t bios_readable = 0;
    uint32_t prefetch_state = 0;
    uint32_t memory[24] = {};  // the words from the base - 0x20 afterwards

    bool operator==(const TransferTraces&) const = default;
};

// One transfer run the three ways the interpreter runs it on the data bus:
// through the abstract bus (word by word, the bus's own accesses), by
// execute_on, and by the handler the decode is given (compiled for its form).
// Each way starts from the same memory, registers, wait states and prefetch
// buffer, and leaves what it left in TransferTraces.
class ForceInterpBusData : public ExecMachineTest {
protected:
    enum class Extra { None, ReadHook, Observer };
    enum Way { WordByWord, ExecuteOn, DecodedStep, kWays };
    struct Setup {
        uint32_t base;  // R0, R4 and R13
        Extra extra;
        uint32_t pc = 0x08000124;
        uint16_t waitcnt = 0x4317;
        uint32_t prefetch_state = GBA_PREFETCH_STEADY;
    };

    void SetUp() override {
        ExecMachineTest::SetUp();
        static uint8_t image[0x400];
        for (uint32_t a = 0; a < sizeof image; ++a)
            image[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
        bus().load_rom(image, sizeof image);
    }

    TransferTraces run(Way way, const armv4t::DecodedInstruction& insn, const Setup& c) {
        for (uint32_t a = 0; a < 0x400; a += 4) {
            bus_write_u32(0x02000000 + a, 0x01020304u * (a + 1));
            bus_write_u32(0x03000000 + a, 0x05060708u * (a + 1));
            bus_write_u32(0x03007C00 + a, 0x090A0B0Cu * (a + 1));
            bus_write_u32(0x06000000 + a, 0x0D0E0F10u * (a + 1));
        }
        bus().waits_in_use->set_waitcnt(c.waitcnt);
        bus().waits_in_use->prefetch_state = c.prefetch_state;
        g_runtime_last_word_read = 0x5A5A5A5A;
        g_cpu.R[15] = c.pc;
        g_cpu.cpsr = insn.thumb ? 0x3F : 0x1F;
        bus().exec_pc = 0;
        bus().exec_thumb = 0;
        bus().bios_readable = 1;
        armv4t::CpuState cpu;
        cpu.load_cpsr(g_cpu.cpsr);
        for (uint32_t r = 0; r < 15; ++r) cpu.R[r] = 0x1000 * r + 0x11;
        cpu.R[0] = cpu.R[4] = cpu.R[13] = c.base;
        cpu.R[15] = c.pc;
        if (c.extra == Extra::ReadHook) g_runtime_read_hook = replace_at_0x100;
        if (c.extra == Extra::Observer) bus().observer = &swallow_;
        const uint64_t accesses = g_runtime_access_count;
        ForceInterpBus data(&bus());
        TransferTraces t;
        if (way == WordByWord) {
            t.result = cpu.execute(static_cast<armv4t::Bus&>(data), insn, &t.cycles);
        } else if (way == ExecuteOn) {
            t.result = cpu.execute_on(data, insn, &t.cycles);
        } else {
            const armv4t::Stepped stepped =
                armv4t::DecodedStep<ForceInterpBus>::make(insn)(cpu, data);
            t.result = stepped.result;
            t.cycles = stepped.cycles;
        }
        for (int r = 0; r < 16; ++r) t.R[r] = cpu.R[r];
        t.word_read = g_runtime_last_word_read;
        t.accesses = g_runtime_access_count - accesses;
        t.exec_pc = bus().exec_pc;
        t.exec_thumb = bus().exec_thumb;
        t.bios_readable = bus().bios_readable;
        t.prefetch_state = bus().waits_in_use->prefetch_state;
        g_runtime_read_hook = nullptr;
        bus().observer = nullptr;
        for (uint32_t i = 0; i < 24; ++i) t.memory[i] = bus().read32(c.base - 0x20 + 4 * i);
        return t;
    }

    // execute_on and the decode's handler leave what the word-by-word run leaves.
    void expect_the_ways_agree(const armv4t::DecodedInstruction& insn, const Setup& c) {
        TransferTraces seen[kWays];
        for (int way = 0; way < kWays; ++way) seen[way] = run(static_cast<Way>(way), insn, c);
        for (int way = ExecuteOn; way < kWays; ++way) {
            SCOPED_TRACE(way == ExecuteOn ? "execute_on" : "the decode's handler");
            const TransferTraces& got = seen[way];
            const TransferTraces& want = seen[WordByWord];
            EXPECT_EQ(got.result, want.result);
            EXPECT_EQ(got.cycles, want.cycles);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(got.R[r], want.R[r]) << "r" << r;
            EXPECT_EQ(got.word_read, want.word_read);
            EXPECT_EQ(got.accesses, want.accesses);
            EXPECT_EQ(got.exec_pc, want.exec_pc);
            EXPECT_EQ(got.exec_thumb, want.exec_thumb);
            EXPECT_EQ(got.bios_readable, want.bios_readable);
            EXPECT_EQ(got.prefetch_state, want.prefetch_state);
            for (uint32_t i = 0; i < 24; ++i)
                EXPECT_EQ(got.memory[i], want.memory[i]) << "word " << i;
        }
    }

private:
    Swallow swallow_;
};

// The data bus serves EWRAM and IWRAM inline: every access must leave what
// the memory entry points leave (the value, the last word read, the access
// count, the pc published to the bus, the bytes written), also where it
// hands the access to them (the end of an array, a read hook, an observer).
TEST_F(ForceInterpBusData, AccessesLeaveWhatTheEntryPointsLeave) {
    enum class Extra { None, ReadHook, Observer };
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t width;
        bool write;
        Extra extra;
    } const cases[] = {
        {"EWRAM word read", 0x02000100, 4, false, Extra::None},
        {"EWRAM halfword read", 0x02000102, 2, false, Extra::None},
        {"IWRAM byte read", 0x03007FFF, 1, false, Extra::None},
        {"IWRAM mirror word read", 0x03FFFFF0, 4, false, Extra::None},
        {"EWRAM word read at the array's end", 0x0203FFFE, 4, false, Extra::None},
        {"palette word read", 0x05000010, 4, false, Extra::None},
        {"cartridge word read (a literal pool)", 0x08000200, 4, false, Extra::None},
        {"cartridge halfword read", 0x08000202, 2, false, Extra::None},
        {"cartridge byte read in a mirror", 0x0A000203, 1, false, Extra::None},
        {"cartridge word read in the header", 0x080000C4, 4, false, Extra::None},
        {"cartridge word read past the image", 0x08000400, 4, false, Extra::None},
        {"cartridge word read with a read hook", 0x08000200, 4, false, Extra::ReadHook},
        {"EWRAM word read with a read hook", 0x02000100, 4, false, Extra::ReadHook},
        {"EWRAM word write", 0x02000200, 4, true, Extra::None},
        {"IWRAM halfword write", 0x03000202, 2, true, Extra::None},
        {"IWRAM byte write in a mirror", 0x03808203, 1, true, Extra::None},
        {"IWRAM word write at the array's end", 0x03007FFE, 4, true, Extra::None},
        {"EWRAM word write with an observer", 0x02000200, 4, true, Extra::Observer},
        {"VRAM halfword write", 0x06000040, 2, true, Extra::None},
    };
    // A 1 KiB image of distinct words.
    static uint8_t image[0x400];
    for (uint32_t a = 0; a < sizeof image; ++a) image[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    bus().load_rom(image, sizeof image);
    Swallow swallow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Traces seen[2];
        for (int through_data_bus = 0; through_data_bus < 2; ++through_data_bus) {
            for (uint32_t a = 0; a < 0x400; a += 4) {
                bus_write_u32(0x02000000 + a, 0x01020304u * (a + 1));
                bus_write_u32(0x03000000 + a, 0x05060708u * (a + 1));
                bus_write_u32(0x03007C00 + a, 0x090A0B0Cu * (a + 1));
            }
            bus_write_u32(0x0203FFFC, 0x11223344);
            bus_write_u32(0x05000010, 0x7FFF001F);
            g_runtime_last_word_read = 0x5A5A5A5A;
            g_cpu.R[15] = 0x08000124;
            g_cpu.cpsr = 0x3F;  // Thumb
            bus().exec_pc = 0;
            bus().exec_thumb = 0;
            bus().bios_readable = 1;
            if (c.extra == Extra::ReadHook) g_runtime_read_hook = replace_at_0x100;
            if (c.extra == Extra::Observer) bus().observer = &swallow;
            const uint64_t accesses = g_runtime_access_count;
            ForceInterpBus data(&bus());
            Traces& t = seen[through_data_bus];
            const uint32_t value = 0xCAFEF00D;
            if (c.write) {
                if (through_data_bus) {
                    if (c.width == 1) data.write8(c.address, static_cast<uint8_t>(value));
                    if (c.width == 2) data.write16(c.address, static_cast<uint16_t>(value));
                    if (c.width == 4) data.write32(c.address, value);
                } else {
                    if (c.width == 1) bus_write_u8(c.address, value & 0xFF);
                    if (c.width == 2) bus_write_u16(c.address, value & 0xFFFF);
                    if (c.width == 4) bus_write_u32(c.address, value);
                }
            } else if (through_data_bus) {
                t.value = c.width == 1   ? data.read8(c.address)
                          : c.width == 2 ? data.read16(c.address)
                                         : data.read32(c.address);
            } else {
                t.value = c.width == 1   ? bus_read_u8(c.address)
                          : c.width == 2 ? bus_read_u16(c.address)
                                         : bus_read_u32(c.address);
            }
            t.word_read = g_runtime_last_word_read;
            t.accesses = g_runtime_access_count - accesses;
            t.exec_pc = bus().exec_pc;
            t.exec_thumb = bus().exec_thumb;
            t.bios_readable = bus().bios_readable;
            g_runtime_read_hook = nullptr;
            bus().observer = nullptr;
            t.memory = bus().read32(c.address & ~3u);
        }
        EXPECT_EQ(seen[0].value, seen[1].value);
        EXPECT_EQ(seen[0].word_read, seen[1].word_read);
        EXPECT_EQ(seen[0].accesses, seen[1].accesses);
        EXPECT_EQ(seen[0].exec_pc, seen[1].exec_pc);
        EXPECT_EQ(seen[0].exec_thumb, seen[1].exec_thumb);
        EXPECT_EQ(seen[0].bios_readable, seen[1].bios_readable);
        EXPECT_EQ(seen[0].memory, seen[1].memory);
    }
}

int replace_every_word(uint32_t, uint32_t value, uint32_t* out) {
    *out = ~value;
    return 1;
}
int replace_every_halfword(uint32_t, uint32_t value, uint16_t* out) {
    *out = static_cast<uint16_t>(value ^ 0x5AA5u);
    return 1;
}

// The data bus keeps its answer to which cartridge bytes are plain while
// nothing that decides it changes; one data bus living through such changes
// (a read hook set and cleared, a shorter and a longer image loaded) must
// read what the console's reads give after each of them.
TEST_F(ForceInterpBusData, CartridgeReadsFollowHooksAndImagesSetWhileTheBusLives) {
    static uint8_t image[0x400];
    for (uint32_t a = 0; a < sizeof image; ++a) image[a] = static_cast<uint8_t>(a * 5 + 3);
    bus().load_rom(image, sizeof image);
    g_cpu.R[15] = 0x08000124;
    g_cpu.cpsr = 0x3F;  // Thumb
    ForceInterpBus data(&bus());
    enum class Change { None, WordHook, HalfwordHook, NoHooks, Shorter, Longer };
    const struct Step {
        const char* what;
        Change change;
    } steps[] = {
        {"the image as loaded", Change::None},
        {"a word read hook set", Change::WordHook},
        {"a halfword read hook set", Change::HalfwordHook},
        {"the hooks cleared", Change::NoHooks},
        {"a shorter image", Change::Shorter},
        {"the longer image again", Change::Longer},
    };
    constexpr uint32_t kAddresses[] = {0x08000100, 0x080001FC, 0x08000200, 0x0A0003FC};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.change) {
            case Change::None:
                break;
            case Change::WordHook:
                gba::set_rom_read_hooks(nullptr, replace_every_word);
                break;
            case Change::HalfwordHook:
                gba::set_rom_read_hooks(replace_every_halfword, nullptr);
                break;
            case Change::NoHooks:
                gba::set_rom_read_hooks(nullptr, nullptr);
                break;
            case Change::Shorter:
                bus().load_rom(image, 0x200);
                break;
            case Change::Longer:
                bus().load_rom(image, sizeof image);
                break;
        }
        for (const uint32_t a : kAddresses) {
            SCOPED_TRACE(a);
            g_runtime_last_word_read = 0x5A5A5A5A;
            const uint32_t want32 = bus_read_u32(a);
            const uint32_t want_last = g_runtime_last_word_read;
            g_runtime_last_word_read = 0x5A5A5A5A;
            EXPECT_EQ(data.read32(a), want32);
            EXPECT_EQ(g_runtime_last_word_read, want_last);
            EXPECT_EQ(data.read16(a + 2), bus_read_u16(a + 2));
        }
    }
    gba::set_rom_read_hooks(nullptr, nullptr);
}

}  // namespace

namespace {

// The data bus hands a block transfer its words as plain bytes where every
// word access would read or write them as they are (EWRAM, IWRAM, the plain
// cartridge image for loads): the transfer must leave what the same transfer
// leaves word by word through the bus's own accesses (the abstract bus,
// which hands out no plain bytes), also where the bytes are not plain (the
// cartridge header, the image's end, an array's end, a read hook, an
// observer, VRAM, a store into the cartridge); run by execute_on and by the
// handler the decode is given, compiled for its addressing form. From code
// in IWRAM (and from the cartridge with the buffer off) that handler runs a
// quiet block itself, with R15 in a load's list too; a buffer that counts
// for the next fetch and an empty list run as execute does.
TEST_F(ForceInterpBusData, BlockTransfersLeaveWhatWordByWordTransfersLeave) {
    constexpr uint32_t kPc = 0x08000124;
    constexpr uint32_t kIwramPc = 0x03000500;
    // Halfwords held: a buffer that counts for the next fetch.
    constexpr uint32_t kHeld = 3;
    struct Case {
        const char* what;
        uint32_t opcode;
        bool thumb;
        Setup setup;
    } const cases[] = {
        {"EWRAM ldmia with writeback", 0xE8B0000E, false, {0x02000100, Extra::None}},
        {"IWRAM ldmdb with writeback", 0xE930000E, false, {0x03000040, Extra::None}},
        {"IWRAM ldmib, base in the list", 0xE9900013, false, {0x03000080, Extra::None}},
        {"IWRAM stmia, base stored after the first", 0xE8A40032, false, {0x03000100, Extra::None}},
        {"IWRAM stmia, base stored first", 0xE8A40070, false, {0x03000100, Extra::None}},
        {"IWRAM stmdb sp! with lr", 0xE92D4070, false, {0x03007F00, Extra::None}},
        {"EWRAM stmia with pc", 0xE880800E, false, {0x02000140, Extra::None}},
        {"cartridge ldmia (a table)", 0xE890001E, false, {0x08000200, Extra::None}},
        {"cartridge ldmda in a mirror", 0xE810001E, false, {0x0A000300, Extra::None}},
        {"cartridge ldmia across the header's end", 0xE890001E, false, {0x080000F8, Extra::None}},
        {"cartridge ldmia past the image", 0xE890001E, false, {0x080003F8, Extra::None}},
        {"cartridge ldmia with a read hook", 0xE890001E, false, {0x080001F8, Extra::ReadHook}},
        {"cartridge ldm with pc", 0xE8908006, false, {0x08000200, Extra::None}},
        {"cartridge stmia", 0xE880001E, false, {0x08000200, Extra::None}},
        {"EWRAM ldmia with a read hook", 0xE890001E, false, {0x020000F8, Extra::ReadHook}},
        {"EWRAM stmia with an observer", 0xE880001E, false, {0x02000200, Extra::Observer}},
        {"IWRAM ldmia past the array's end", 0xE890001E, false, {0x03007FF8, Extra::None}},
        {"EWRAM ldmia past the array's end", 0xE890001E, false, {0x0203FFF8, Extra::None}},
        {"VRAM stmia", 0xE880001E, false, {0x06000040, Extra::None}},
        {"thumb pop", 0xBCF0, true, {0x03007E00, Extra::None}},
        {"thumb push with lr", 0xB5F0, true, {0x03007E00, Extra::None}},
        {"thumb ldmia from the cartridge", 0xC8F0, true, {0x08000300, Extra::None}},
        {"thumb ldmia from the cartridge with a read hook",
         0xC8F0,
         true,
         {0x080001FC, Extra::ReadHook}},
        // Code in IWRAM, where the buffer does not work for it: a quiet
        // block runs in the handler itself.
        {"IWRAM code: thumb pop", 0xBCF0, true, {0x03007E00, Extra::None, kIwramPc}},
        {"IWRAM code: thumb pop with pc", 0xBD30, true, {0x03007E00, Extra::None, kIwramPc}},
        // A load of R15 takes a path of its own: quiet where the words are,
        // apart where they are not.
        {"IWRAM code: thumb pop of pc alone", 0xBD00, true, {0x03007E00, Extra::None, kIwramPc}},
        {"IWRAM code: thumb pop with pc from EWRAM",
         0xBD30,
         true,
         {0x02000100, Extra::None, kIwramPc}},
        {"IWRAM code: thumb pop with pc past the array's end",
         0xBD30,
         true,
         {0x03007FF8, Extra::None, kIwramPc}},
        {"IWRAM code: thumb pop with pc and a read hook",
         0xBD30,
         true,
         {0x03007E00, Extra::ReadHook, kIwramPc}},
        {"IWRAM code: ldmia with writeback, base and pc in the list",
         0xE8B08011,
         false,
         {0x03000100, Extra::None, kIwramPc}},
        {"IWRAM code: ldmia with writeback and pc, base not in the list",
         0xE8B48006,
         false,
         {0x03000100, Extra::None, kIwramPc}},
        {"IWRAM code: thumb push with lr", 0xB5F0, true, {0x03007E00, Extra::None, kIwramPc}},
        {"IWRAM code: thumb ldmia of one register from EWRAM",
         0xC804,
         true,
         {0x02000100, Extra::None, kIwramPc}},
        {"IWRAM code: thumb ldmia from EWRAM past the array's end",
         0xC8F0,
         true,
         {0x0203FFF8, Extra::None, kIwramPc}},
        {"IWRAM code: thumb stmia, base stored first",
         0xC031,
         true,
         {0x02000100, Extra::None, kIwramPc}},
        {"IWRAM code: thumb ldmia from the cartridge",
         0xC8F0,
         true,
         {0x08000300, Extra::None, kIwramPc}},
        {"IWRAM code: ldmdb with writeback",
         0xE930000E,
         false,
         {0x03000040, Extra::None, kIwramPc}},
        {"IWRAM code: ldmib, base in the list",
         0xE9900013,
         false,
         {0x03000080, Extra::None, kIwramPc}},
        {"IWRAM code: stmia, base stored after the first",
         0xE8A40032,
         false,
         {0x03000100, Extra::None, kIwramPc}},
        {"IWRAM code: stmda with pc", 0xE800800E, false, {0x02000140, Extra::None, kIwramPc}},
        {"IWRAM code: ldm with pc from the cartridge",
         0xE8908006,
         false,
         {0x08000200, Extra::None, kIwramPc}},
        {"IWRAM code: ldmia, empty list", 0xE8900000, false, {0x03000100, Extra::None, kIwramPc}},
        {"IWRAM code: stmia into the cartridge",
         0xE880001E,
         false,
         {0x08000200, Extra::None, kIwramPc}},
        {"IWRAM code: ldmia past the array's end",
         0xE890001E,
         false,
         {0x03007FF8, Extra::None, kIwramPc}},
        {"IWRAM code: ldmia from the cartridge header",
         0xE890001E,
         false,
         {0x080000F8, Extra::None, kIwramPc}},
        {"IWRAM code: ldmia with a read hook",
         0xE890001E,
         false,
         {0x020000F8, Extra::ReadHook, kIwramPc}},
        {"IWRAM code: stmia with an observer",
         0xE880001E,
         false,
         {0x02000200, Extra::Observer, kIwramPc}},
        {"IWRAM code: thumb pop, buffer holding",
         0xBD30,
         true,
         {0x03007E00, Extra::None, kIwramPc, 0x4317, kHeld}},
        {"IWRAM code: thumb push, buffer holding",
         0xB5F0,
         true,
         {0x03007E00, Extra::None, kIwramPc, 0x4317, kHeld}},
        // Code in the cartridge with the buffer off.
        {"buffer off: thumb pop with pc", 0xBD30, true, {0x03007E00, Extra::None, kPc, 0x0317}},
        {"buffer off, holding: thumb push",
         0xB5F0,
         true,
         {0x03007E00, Extra::None, kPc, 0x0317, kHeld}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const armv4t::DecodedInstruction insn = armv4t::decode_fetch(c.opcode, c.setup.pc, c.thumb);
        ASSERT_TRUE(insn.op == armv4t::Ldm || insn.op == armv4t::Stm);
        expect_the_ways_agree(insn, c.setup);
    }
}

// The handler compiled for a single transfer's form runs a quiet access
// (RAM or the plain cartridge, nothing watching, the prefetch buffer idle
// for the code) with no call, and any other as execute does: each must leave
// what the transfer leaves through the bus's own accesses. The cases take
// every width and sign, the rotated word and the odd halfword, and each
// reason an access is not quiet: the code in the cartridge with the buffer
// on, a buffer that counts for the next fetch, a read hook, an observer,
// VRAM, the array's end, a store into the cartridge.
TEST_F(ForceInterpBusData, SingleTransfersLeaveWhatTheBusOwnAccessesLeave) {
    constexpr uint32_t kIwramPc = 0x03000500;
    constexpr uint32_t kRomPc = 0x08000124;
    // Halfwords held: a buffer that counts for the next fetch.
    constexpr uint32_t kHeld = 3;
    struct Case {
        const char* what;
        uint32_t opcode;
        bool thumb;
        Setup setup;
    } const cases[] = {
        {"thumb ldr imm, IWRAM", 0x6841, true, {0x03000100, Extra::None, kIwramPc}},
        {"thumb ldr imm, EWRAM, code in EWRAM",
         0x6841,
         true,
         {0x02000100, Extra::None, 0x02000300}},
        {"thumb ldr pc-relative from IWRAM code",
         0x4902,
         true,
         {0x03000100, Extra::None, kIwramPc}},
        {"thumb ldr imm from the cartridge, IWRAM code",
         0x6841,
         true,
         {0x08000200, Extra::None, kIwramPc}},
        {"thumb ldr pc-relative in the cartridge, buffer on",
         0x4902,
         true,
         {0x03000100, Extra::None, kRomPc}},
        {"thumb ldr pc-relative in the cartridge, buffer off",
         0x4902,
         true,
         {0x03000100, Extra::None, kRomPc, 0x0317}},
        {"thumb ldr pc-relative in the cartridge, buffer off and holding",
         0x4902,
         true,
         {0x03000100, Extra::None, kRomPc, 0x0317, kHeld}},
        {"thumb ldr imm, IWRAM, buffer holding",
         0x6841,
         true,
         {0x03000100, Extra::None, kIwramPc, 0x4317, kHeld}},
        {"thumb ldr imm, IWRAM, a read hook",
         0x6841,
         true,
         {0x020000FC, Extra::ReadHook, kIwramPc}},
        {"thumb ldr imm from the cartridge header",
         0x6841,
         true,
         {0x080000C0, Extra::None, kIwramPc}},
        {"thumb ldr imm past the image", 0x6841, true, {0x08000400, Extra::None, kIwramPc}},
        {"thumb ldr imm, palette", 0x6841, true, {0x05000000, Extra::None, kIwramPc}},
        {"thumb str imm, IWRAM", 0x6041, true, {0x03000100, Extra::None, kIwramPc}},
        {"thumb str imm, EWRAM, an observer",
         0x6041,
         true,
         {0x02000100, Extra::Observer, kIwramPc}},
        {"thumb str imm, EWRAM, a read hook",
         0x6041,
         true,
         {0x02000100, Extra::ReadHook, kIwramPc}},
        {"thumb str imm, VRAM", 0x6041, true, {0x06000040, Extra::None, kIwramPc}},
        {"thumb str imm into the cartridge", 0x6041, true, {0x08000200, Extra::None, kIwramPc}},
        {"thumb str imm at the array's end", 0x6041, true, {0x03007FFC, Extra::None, kIwramPc}},
        {"thumb str imm in the cartridge, buffer on",
         0x6041,
         true,
         {0x03000100, Extra::None, kRomPc}},
        {"thumb ldrb imm", 0x78C1, true, {0x03000100, Extra::None, kIwramPc}},
        {"thumb strb imm", 0x70C1, true, {0x03000100, Extra::None, kIwramPc}},
        {"thumb ldrh imm", 0x8841, true, {0x03000100, Extra::None, kIwramPc}},
        {"thumb strh imm", 0x8041, true, {0x02000100, Extra::None, kIwramPc}},
        {"thumb ldrsh register, odd address", 0x5E81, true, {0x03000100, Extra::None, kIwramPc}},
        {"thumb ldrsb register", 0x5681, true, {0x03000100, Extra::None, kIwramPc}},
        {"arm ldr imm, rotated word", 0xE5901005, false, {0x03000100, Extra::None, kIwramPc}},
        {"arm ldrh imm, odd address", 0xE1D010B1, false, {0x03000100, Extra::None, kIwramPc}},
        {"arm ldrsh imm, odd address", 0xE1D010F3, false, {0x02000100, Extra::None, kIwramPc}},
        {"arm strb imm", 0xE5C01007, false, {0x03000100, Extra::None, kIwramPc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const armv4t::DecodedInstruction insn = armv4t::decode_fetch(c.opcode, c.setup.pc, c.thumb);
        ASSERT_TRUE(insn.op >= armv4t::Ldr && insn.op <= armv4t::Ldrsh);
        ASSERT_EQ(armv4t::form_of(insn).plain, 1);
        expect_the_ways_agree(insn, c.setup);
    }
}

// The decode's handler is compiled for the region its code lies in where the
// bus has handlers of their own for it (IWRAM, the cartridge's first wait
// region): every other instruction too must leave what the word-by-word run
// leaves, for code in each region and in every state of the prefetch buffer.
TEST_F(ForceInterpBusData, OtherInstructionsLeaveWhatTheAbstractBusLeavesInEveryCodeRegion) {
    // Halfwords held: a buffer that counts for the next fetch.
    constexpr uint32_t kHeld = 3;
    struct Place {
        const char* what;
        uint32_t pc;
        uint16_t waitcnt;
        uint32_t prefetch_state;
    } const places[] = {
        {"IWRAM", 0x03000500, 0x4317, GBA_PREFETCH_STEADY},
        {"IWRAM, buffer holding", 0x03000500, 0x4317, kHeld},
        {"EWRAM", 0x02000300, 0x4317, GBA_PREFETCH_STEADY},
        {"cartridge, buffer on", 0x08000124, 0x4317, GBA_PREFETCH_STEADY},
        {"cartridge, buffer on and holding", 0x08000124, 0x4317, kHeld},
        {"cartridge, buffer off", 0x08000124, 0x0317, GBA_PREFETCH_STEADY},
        {"cartridge, buffer off and holding", 0x08000124, 0x0317, kHeld},
        {"cartridge, other waits", 0x08000124, 0x0004, GBA_PREFETCH_STEADY},
        {"cartridge's second wait region", 0x0A000124, 0x4317, GBA_PREFETCH_STEADY},
        {"cartridge's second wait region, buffer off and holding", 0x0A000124, 0x0317, kHeld},
    };
    struct Case {
        const char* what;
        uint32_t opcode;
        bool thumb;
    } const cases[] = {
        {"thumb lsls imm", 0x00C1, true},
        {"thumb adds imm", 0x1D41, true},
        {"thumb cmp imm", 0x2820, true},
        {"thumb beq, not taken", 0xD002, true},
        {"thumb bne, taken", 0xD102, true},
        {"thumb b", 0xE002, true},
        {"thumb bl, first half", 0xF000, true},
        {"arm add imm", 0xE2801005, false},
        {"arm movs, lsl imm", 0xE1B01180, false},
        {"arm mov, lsl by register", 0xE1A01210, false},
        {"arm addeq, not taken", 0x02801005, false},
        {"arm b", 0xEA000000, false},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const armv4t::DecodedInstruction insn =
                armv4t::decode_fetch(c.opcode, place.pc, c.thumb);
            expect_the_ways_agree(
                insn, {0x03000100, Extra::None, place.pc, place.waitcnt, place.prefetch_state});
        }
    }
}

class ForceInterpBusLateStore : public ExecMachineTest {};

// A stop written by a store whose opcode was the non-sequential fetch that
// waited for the prefetch buffer running empty reaches the timer a cycle
// late, and the timer counts that cycle: through the interpreter's data bus
// and the runtime's I/O store path. The fetch that closes the instruction
// before the store (at kPc, Thumb) waits for a read one cycle under way.
TEST_F(ForceInterpBusLateStore, AStopBehindANonSequentialWaitingFetchCountsOneMoreCycle) {
    constexpr uint32_t kPc = 0x08000100u;
    struct Case {
        const char* what;
        uint32_t fetch_sequential;
        uint32_t store_pc;  // the instruction whose access stops the timer
        uint16_t counted;   // the timer's count after the stop
    };
    const Case cases[] = {
        {"behind a non-sequential fetch", 0u, kPc + 2, 0x1236},
        {"behind a sequential fetch", 1u, kPc + 2, 0x1235},
        {"an instruction after the fetched one", 0u, kPc + 4, 0x1235},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gba::GbaWaitStates& w = *bus().waits_in_use;
        w.set_waitcnt(0x4014);
        w.prefetch_state = GBA_PREFETCH_STEADY;
        bus_write_u32(0x04000100, 0x00800000u);  // timer 0 on, every cycle
        bus().io.advance_timers(gba::GbaIo::kTimerStartDelay);
        bus().io.timer_counter[0] = 0x1234;
        gba_prefetch_data(&w, 1u, 0x03000000u, kPc - 2);
        gba_prefetch_fetch(&w, kPc, 1u, c.fetch_sequential);
        ForceInterpBus data(&bus());
        data.prefetch_adjust(1, c.store_pc, true);
        data.write16(0x04000102, 0x0000);
        EXPECT_EQ(bus().io.timer_counter[0], c.counted);
        EXPECT_EQ(bus().io.cpu_store_late, 0);
    }
}

}  // namespace
