/*
 * Runs guest code on the interpreter by copying the register file out of g_cpu into a local
 * CpuState, stepping that copy, and storing it back at the end. The two copy helpers mirror each
 * other, so a register bank added to one belongs in the other too. Inside the loop just R15 and
 * the status word are mirrored to g_cpu; the other registers there are brought up to date by the
 * final store.
 */
#include "runtime/session/guest_step.h"

#include <cstdio>
#include <cstring>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "gba/bus/gba_bus.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"

namespace gbaostrel {

namespace {

void load_interpreter(armv4t::CpuState& cpu) {
    std::memcpy(cpu.R, g_cpu.R, sizeof cpu.R);
    cpu.set_cpsr_bits(g_cpu.cpsr);
    std::memcpy(cpu.banked_sp, g_cpu.banked_sp, sizeof cpu.banked_sp);
    std::memcpy(cpu.banked_lr, g_cpu.banked_lr, sizeof cpu.banked_lr);
    std::memcpy(cpu.spsr, g_cpu.spsr, sizeof cpu.spsr);
    std::memcpy(cpu.usr_r8_r12, g_cpu.usr_r8_r12, sizeof cpu.usr_r8_r12);
    std::memcpy(cpu.fiq_r8_r12, g_cpu.fiq_r8_r12, sizeof cpu.fiq_r8_r12);
}

void store_interpreter(const armv4t::CpuState& cpu) {
    std::memcpy(g_cpu.R, cpu.R, sizeof cpu.R);
    g_cpu.cpsr = cpu.cpsr();
    std::memcpy(g_cpu.banked_sp, cpu.banked_sp, sizeof cpu.banked_sp);
    std::memcpy(g_cpu.banked_lr, cpu.banked_lr, sizeof cpu.banked_lr);
    std::memcpy(g_cpu.spsr, cpu.spsr, sizeof cpu.spsr);
    std::memcpy(g_cpu.usr_r8_r12, cpu.usr_r8_r12, sizeof cpu.usr_r8_r12);
    std::memcpy(g_cpu.fiq_r8_r12, cpu.fiq_r8_r12, sizeof cpu.fiq_r8_r12);
}

}  // namespace

bool interpret_guest(gba::GbaBus& bus, uint32_t max_steps) {
    armv4t::CpuState cpu;
    load_interpreter(cpu);
    const uint64_t vblanks = g_runtime_vblank_count;
    bool ok = true;
    for (uint32_t step = 0; step < max_steps; ++step) {
        // The count is compared with the one taken on entry, so the first tick that moves it ends
        // the run even with steps left.
        if (bus.io.halted || g_runtime_vblank_count != vblanks) break;
        const uint32_t pc = cpu.R[15];
        // Interrupt entry uses up a step without running an instruction or charging a cycle.
        if (bus.io.irq_pending() && !cpu.flag(armv4t::psr_bits::kI)) {
            cpu.enter_irq(pc);
            continue;
        }
        bus.exec_pc = pc;
        bus.exec_thumb = cpu.thumb;
        const armv4t::DecodedInstruction insn =
            cpu.thumb ? armv4t::decode_thumb(bus.read16(pc), pc) : armv4t::decode_arm(bus.read32(pc), pc);
        uint32_t cycles = 0;
        const armv4t::ExecResult result = cpu.execute(bus, insn, &cycles);
        if (result == armv4t::ExecResult::Swi) {
            // The return address is the instruction after the SWI: one at 0x08000100 passes
            // 0x08000102 in Thumb state, 0x08000104 in ARM state.
            cpu.enter_swi(pc + (cpu.thumb ? 2 : 4));
        } else if (result == armv4t::ExecResult::Undefined ||
                   result == armv4t::ExecResult::NotImplemented) {
            std::fprintf(stderr, "[gbaostrel:runtime] interpreter stopped at 0x%08x (%s instruction)\n",
                         pc, result == armv4t::ExecResult::Undefined ? "undefined" : "unsupported");
            // Breaking, not returning, lets the registers reached so far still be stored back.
            ok = false;
            break;
        }
        // The tick reads R15 and the status word (interrupt mask).
        g_cpu.R[15] = cpu.R[15];
        g_cpu.cpsr = cpu.cpsr();
        // An instruction that reports no cycles is charged one, so time still advances.
        runtime_tick(cycles == 0 ? 1 : cycles);
    }
    store_interpreter(cpu);
    return ok;
}

void guest_direct_boot() {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007F00;
    g_cpu.cpsr = 0x1F;
    // System mode shares the User bank, so slot 0 repeats R13; slots 2 and 3 are the IRQ and
    // Supervisor stacks.
    g_cpu.banked_sp[0] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.banked_sp[3] = 0x03007FE0;
    g_cpu.R[15] = 0x08000000;
}

}  // namespace gbaostrel
