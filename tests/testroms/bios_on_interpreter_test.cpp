// Our BIOS on the reference interpreter: the reset hands over in the state
// the direct boot gives, and the BIOS cartridges reach a passing verdict.
// The bus is flat memory; the only devices are a vertical-blank interrupt that
// arrives whenever the CPU halts and a VCOUNT that moves on a line at each read
// (the reset path waits for line 126).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "ostrel_mailbox.h"

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so a missing image
// shows only in what the tests check later.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FlatBus final : public armv4t::Bus {
public:
    FlatBus(std::vector<uint8_t> bios, std::vector<uint8_t> rom)
        : bios_(std::move(bios)), rom_(std::move(rom)) {
        // Pads a short image with zeros, or cuts a long one, to exactly 16 KiB, so byte() may
        // index bios_ with any address below 0x4000.
        bios_.resize(0x4000);
    }

    uint8_t read8(uint32_t a) override {
        // The count runs 0 to 227 and wraps. A halfword read moves it on by one line only, because
        // read16 takes its high byte from 0x04000007, which is plain storage.
        if (a == kVcount) return static_cast<uint8_t>(vcount_reads_++ % 228);
        const uint8_t* p = byte(a);
        return p ? *p : 0;
    }
    uint16_t read16(uint32_t a) override {
        return static_cast<uint16_t>(read8(a) | read8(a + 1) << 8);
    }
    uint32_t read32(uint32_t a) override {
        return read16(a) | static_cast<uint32_t>(read16(a + 2)) << 16;
    }
    void write8(uint32_t a, uint8_t v) override {
        // Both bytes are caught here because write16 splits into two byte writes. Writing 0x0001
        // clears bit 0 of the low byte and leaves the high byte as it was.
        if (a == kIf || a == kIf + 1) {  // interrupt flags: writing 1 acknowledges
            io_[a & 0x3FF] &= static_cast<uint8_t>(~v);
            return;
        }
        // Any value halts. The CPU does not stop here: run() sees the flag before its next
        // instruction.
        if (a == kHaltCnt) halted = true;
        // byte() hands out writable pointers for the BIOS and the ROM too, so their writes must be
        // dropped before it is asked.
        if ((a >> 24) == 0x00 || (a >> 24) == 0x08) return;  // read only
        if (uint8_t* p = byte(a)) *p = v;
    }
    void write16(uint32_t a, uint16_t v) override {
        write8(a, static_cast<uint8_t>(v));
        write8(a + 1, static_cast<uint8_t>(v >> 8));
    }
    void write32(uint32_t a, uint32_t v) override {
        write16(a, static_cast<uint16_t>(v));
        write16(a + 2, static_cast<uint16_t>(v >> 16));
    }

    void raise_vblank() { io_[kIf & 0x3FF] |= 1; }
    bool interrupt_enabled() {
        // An interrupt needs its bit in both the enable register at 0x04000200 and the flags, and
        // the master enable at 0x04000208.
        return (read16(0x04000200) & read16(kIf) & 1) && (read16(0x04000208) & 1);
    }

    static constexpr uint32_t kVcount = 0x04000006;
    static constexpr uint32_t kIf = 0x04000202;
    static constexpr uint32_t kHaltCnt = 0x04000301;
    bool halted = false;

private:
    // Maps an address to its storage, or to null where nothing answers. Work RAM repeats through
    // its whole region: 0x03FFFFFC masks to 0x7FFC, the same byte as 0x03007FFC, which is where a
    // load from just below 0x04000000 finds the interrupt handler's address.
    uint8_t* byte(uint32_t a) {
        switch (a >> 24) {
            case 0x00:
                return a < 0x4000 ? &bios_[a] : nullptr;
            case 0x02:
                return &ewram_[a & 0x3FFFF];
            case 0x03:
                return &iwram_[a & 0x7FFF];
            case 0x04:
                return (a & 0xFFFFFF) < 0x400 ? &io_[a & 0x3FF] : nullptr;
            case 0x08:
                return (a & 0x1FFFFFF) < rom_.size() ? &rom_[a & 0x1FFFFFF] : nullptr;
            default:
                return nullptr;
        }
    }

    std::vector<uint8_t> bios_;
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> ewram_ = std::vector<uint8_t>(0x40000);
    // A non-zero fill lets the reset test tell memory the BIOS cleared from memory it did not
    // touch.
    std::vector<uint8_t> iwram_ = std::vector<uint8_t>(0x8000, 0xAA);
    std::vector<uint8_t> io_ = std::vector<uint8_t>(0x400);
    uint32_t vcount_reads_ = 0;
};

struct BiosMachine {
    // An empty name gives an empty ROM that reads as 0, enough for a run that stops before the
    // first cartridge instruction.
    explicit BiosMachine(const std::string& cartridge)
        : bus(read_file(OSTREL_BIOS_PATH), cartridge.empty()
                                               ? std::vector<uint8_t>{}
                                               : read_file(std::string(GBAOSTREL_BUILD_DIR) +
                                                           "/testroms/" + cartridge + ".gba")) {
        cpu.set_cpsr_bits(0xD3);  // power-on: Supervisor, interrupts off, ARM
        cpu.R[15] = 0;
    }

    // Runs until R15 reaches `stop_pc` or an instruction branches to itself.
    // Returns false when the step limit passes first or the CPU stops.
    bool run(uint32_t stop_pc, uint64_t max_steps = 2000000) {
        for (uint64_t step = 0; step < max_steps; ++step) {
            const uint32_t pc = cpu.R[15];
            // Tested before the fetch, so the instruction at `stop_pc` is not executed.
            if (pc == stop_pc) return true;
            if (bus.halted) {  // the vertical blank ends every halt
                bus.halted = false;
                bus.raise_vblank();
                // With the interrupt masked, the halt still ends and the program goes on at the
                // next instruction, with the flag left set for it to poll.
                if (bus.interrupt_enabled() && !(cpu.cpsr() & 0x80)) {
                    // `pc` has not been executed yet, so it is where the program resumes. The loop
                    // must then start over, as `pc` no longer names the next instruction.
                    cpu.enter_irq(pc);
                    continue;
                }
            }
            const armv4t::DecodedInstruction insn = cpu.thumb
                                                        ? armv4t::decode_thumb(bus.read16(pc), pc)
                                                        : armv4t::decode_arm(bus.read32(pc), pc);
            const armv4t::ExecResult result = cpu.execute(bus, insn, nullptr);
            if (result == armv4t::ExecResult::Swi) {
                // The call returns to the instruction after the SWI, 2 bytes on in Thumb state and
                // 4 in ARM state. `pc` was taken before execute(), so it still names the SWI
                // itself.
                cpu.enter_swi(pc + (cpu.thumb ? 2 : 4));
            } else if (result == armv4t::ExecResult::Undefined ||
                       result == armv4t::ExecResult::NotImplemented) {
                ADD_FAILURE() << "stopped at 0x" << std::hex << pc;
                return false;
            } else if (result == armv4t::ExecResult::Branch && cpu.R[15] == pc) {
                // Interrupts arrive only after a halt, so nothing could end such a loop; it counts
                // as the program's end. True says nothing of a pass, which callers read from the
                // mailbox.
                return true;
            }
        }
        return false;
    }

    uint32_t mailbox(uint32_t offset) { return bus.read32(OSTREL_MAILBOX_ADDRESS + offset); }

    FlatBus bus;
    armv4t::CpuState cpu;
};

TEST(OurBiosOnTheInterpreter, ResetHandsOverInTheDirectBootState) {
    BiosMachine m("");
    // Stops on arrival at the first ROM address, so the registers are as the BIOS left them.
    ASSERT_TRUE(m.run(0x08000000, 100000));
    for (int r = 0; r <= 12; ++r) EXPECT_EQ(m.cpu.R[r], 0u) << "r" << r;
    EXPECT_EQ(m.cpu.R[13], 0x03007F00u);
    EXPECT_EQ(m.cpu.R[14], 0u);
    // System mode (0x1F), ARM state, with IRQ and FIQ both unmasked.
    EXPECT_EQ(m.cpu.cpsr(), 0x1Fu);
    EXPECT_EQ(m.cpu.thumb, 0);
    EXPECT_EQ(m.cpu.banked_sp[2], 0x03007FA0u);  // IRQ
    EXPECT_EQ(m.cpu.banked_sp[3], 0x03007FE0u);  // Supervisor
    EXPECT_EQ(m.cpu.banked_lr[2], 0u);
    EXPECT_EQ(m.cpu.banked_lr[3], 0u);
    // The top 512 bytes of internal RAM must be zero; the word just below must still hold the
    // fill, which shows that the clearing stops at 0x03007E00.
    for (uint32_t a = 0x03007E00; a < 0x03008000; a += 4)
        ASSERT_EQ(m.bus.read32(a), 0u) << std::hex << a;
    EXPECT_EQ(m.bus.read32(0x03007DFC), 0xAAAAAAAAu);  // below the cleared area
}

TEST(OurBiosOnTheInterpreter, BiosCartridgesPass) {
    for (const char* name : {"bios_calls", "bios_intr"}) {
        BiosMachine m(name);
        // Instructions are aligned, so no fetch address equals 0xFFFFFFFF, and only a branch to
        // itself can make this true.
        ASSERT_TRUE(m.run(0xFFFFFFFF)) << name;
        EXPECT_EQ(m.mailbox(OSTREL_MAILBOX_MAGIC_OFFSET),
                  static_cast<uint32_t>(OSTREL_MAILBOX_MAGIC))
            << name;
        EXPECT_EQ(m.mailbox(OSTREL_MAILBOX_STATUS_OFFSET),
                  static_cast<uint32_t>(OSTREL_STATUS_PASSED))
            << name << ": case " << m.mailbox(OSTREL_MAILBOX_CASE_OFFSET) << " expected 0x"
            << std::hex << m.mailbox(OSTREL_MAILBOX_EXPECTED_OFFSET) << " got 0x"
            << m.mailbox(OSTREL_MAILBOX_GOT_OFFSET);
        // A program that reports a pass without running a case is still a failure.
        EXPECT_GT(m.mailbox(OSTREL_MAILBOX_CASES_RUN_OFFSET), 0u) << name;
    }
}

}  // namespace
