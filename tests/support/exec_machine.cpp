/*
 * Runs a cartridge on a complete emulated console and turns its final state into a pass or fail
 * verdict. boot() builds the console and makes it the active machine, and has to come before
 * run(), which steps the guest through dispatch or forced interpretation. The steps have no end of
 * their own: the vertical blank hook that run() installs records each frame and throws to finish.
 * Guest registers and clock live in globals, so the digest and verdict functions describe
 * whichever machine ran last.
 */
#include "exec_machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "armv4t/decoded_instruction.h"
#include "gba/cartridge/save_config.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/exec_services.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/runtime_support.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

namespace exec_test {

namespace {

// Thrown by the vertical blank hook from inside a step and caught in run(), the way out of its
// endless loop.
struct StopRun {};

// Condition 0xE means always, so a conditional branch to its own address, which could still fall
// through, does not count.
bool branches_to_itself(gba::GbaBus& bus, uint32_t pc, bool thumb) {
    armv4t::Bus& b = bus;
    const armv4t::DecodedInstruction d =
        thumb ? armv4t::decode_thumb(b.read16(pc), pc) : armv4t::decode_arm(b.read32(pc), pc);
    return d.op == armv4t::B && d.cond == 0xE && d.target == pc;
}

}  // namespace

// The whole state is in h, so hashing two blocks in turn equals hashing them joined, and the order
// of the blocks matters.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// The CPU and clock come from globals, not from bus, so bus must belong to the active console. The
// CPU state is hashed as raw bytes, which ties a digest to the build's struct layout.
uint64_t machine_digest(const gba::GbaBus& bus) {
    uint64_t h = 0xCBF29CE484222325ull;
    h = fnv(h, bus.ewram, sizeof bus.ewram);
    h = fnv(h, bus.iwram, sizeof bus.iwram);
    h = fnv(h, bus.vram, sizeof bus.vram);
    h = fnv(h, bus.palette, sizeof bus.palette);
    h = fnv(h, bus.oam, sizeof bus.oam);
    h = fnv(h, bus.io.regs, sizeof bus.io.regs);
    h = fnv(h, &g_cpu, sizeof g_cpu);
    return fnv(h, &g_runtime_cycles, sizeof g_runtime_cycles);
}

// Both flash types share one initialiser and differ only in size; with no signature found,
// bus.save is left as it was.
void set_up_save_media(gba::GbaBus& bus, const std::vector<uint8_t>& rom) {
    uint32_t offset = 0;
    std::string text;
    const SaveType type = scan_save_signature(rom.data(), rom.size(), &offset, &text);
    const uint64_t size = default_save_size(type);
    switch (type) {
        case SaveType::Sram:
            bus.save.init_sram(size);
            break;
        case SaveType::Flash512:
        case SaveType::Flash1M:
            bus.save.init_flash(size);
            break;
        case SaveType::Eeprom:
            bus.save.init_eeprom(size);
            break;
        case SaveType::None:
            break;
    }
}

namespace {

// The game pak's three wait-state mirrors, where a cartridge's own code runs.
bool in_cartridge(uint32_t pc) { return pc >= 0x08000000 && pc < 0x0E000000; }

// Catches the BIOS's hand-over to the cartridge entry on the interpreter
// paths, which may run the hand-over and much of the cartridge within one
// step of the run loop; it observes only (returns 0: not handled).
constexpr const char* kEntryWatch = "exec_test.entry_watch";
bool g_entry_seen = false;

// Switches itself off at the first hit, so later passes through the entry address cost nothing.
int watch_entry(uint32_t, uint32_t, GuestCpuState*) {
    g_entry_seen = true;
    native_pc_hooks_enable(kEntryWatch, 0);
    return 0;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The BIOS image is loaded once and lent to each console that boot() creates. It is declared
// before console_, so it is destroyed after it.
ExecMachine::ExecMachine(std::vector<uint8_t> rom, const std::string& bios_path)
    : rom_(std::move(rom)), bios_(std::make_unique<gba::GbaBiosImage>()) {
    std::string error;
    if (!bios_->load(bios_path, "", &error)) throw std::runtime_error(error);
}

// The globals must let go of this machine before its members are destroyed.
ExecMachine::~ExecMachine() {
    runtime_set_vblank_hook({});
    runtime_set_active_console(nullptr);
}

void ExecMachine::boot(Boot how) {
    // Replacing console_ destroys the previous console, so the active pointer is cleared first.
    runtime_set_active_console(nullptr);
    console_ = std::make_unique<gba::GbaConsole>();
    console_->set_bios(bios_.get());
    console_->load_cartridge({rom_.data(), rom_.size()});
    set_up_save_media(console_->bus, rom_);
    // Must precede start_cpu, whose direct start writes guest memory through the active machine.
    runtime_set_active_console(console_.get());
    runtime_reset_stacks_for_bus(&console_->bus);
    runtime_execution_context_reset();
    g_runtime_force_interp_all = 0;
    miss_log_reset();
    runtime_set_present_hook({});
    start_cpu(how);
}

void start_cpu(Boot how) {
    if (how == Boot::Bios) {
        // Supervisor mode in ARM state with IRQ and FIQ masked, as after a hardware reset.
        g_cpu.cpsr = 0xD3;
        g_cpu.R[15] = 0;
        return;
    }
    // System mode shares the User stack pointer, so R13 and banked_sp[0] get the same value.
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_sp[0] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.banked_sp[3] = 0x03007FE0;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000000;
    // The BIOS interrupt dispatcher takes the handler's address from this word.
    bus_write_u32(0x03007FFC, 0);
}

RunResult ExecMachine::run(CpuMode mode, uint64_t max_frames) {
    RunResult result;
    g_runtime_force_interp_all = mode == CpuMode::Interp ? 1 : 0;
    g_entry_seen = false;
    native_pc_hook_register(kEntryWatch, 0x08000000, 0, watch_entry);
    native_pc_hooks_enable(kEntryWatch, 1);
    const auto note_entry = [&] {
        result.entry_frame = result.frame_digests.size();
        native_pc_hooks_enable(kEntryWatch, 0);
    };
    runtime_set_vblank_hook([&] {
        // Runs before this frame's digest is added, so the count excludes the frame in progress:
        // with 200 digests recorded, an entry seen since then gives entry_frame 200.
        if (!result.entry_frame && g_entry_seen) note_entry();
        result.frame_digests.push_back(digest_frames ? machine_digest(console_->bus) : 0);
        // The callback sees the new frame count, but pc and self_branch still hold the previous
        // blank's values. The pc is read afterwards, so a change the callback makes to it is
        // respected.
        const bool go_on = !on_frame || on_frame(result.frame_digests.size(), result);
        const uint32_t pc = g_cpu.R[15];
        result.self_branch = branches_to_itself(console_->bus, pc, (g_cpu.cpsr & CPSR_T_BIT) != 0);
        result.pc = pc;
        if (!go_on) throw StopRun{};
        if (result.self_branch && stop_at_self_branch) throw StopRun{};
        // Tested after the frame is recorded, so a max_frames of 0 still runs one frame.
        if (result.frame_digests.size() >= max_frames) throw StopRun{};
    });
    // The run loop in either mode, the mode's test taken out of it (the bench
    // measures this loop).
    const auto steps = [&](auto interp) {
        const auto step = [&] {
            if (console_->bus.io.halted) {
                gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
            } else if constexpr (decltype(interp)::value) {
                runtime_force_interp_step();
            } else {
                runtime_dispatch(g_cpu.R[15]);
            }
        };
        // Until the entry is noted every step looks for it; then it stays.
        while (!result.entry_frame) {
            // Looks before stepping, so a direct start notes entry frame 0 before any guest code
            // runs.
            if (in_cartridge(g_cpu.R[15])) note_entry();
            step();
        }
        for (;;) step();
    };
    try {
        if (mode == CpuMode::Interp)
            steps(std::true_type{});
        else
            steps(std::false_type{});
    } catch (const StopRun&) {
    }
    native_pc_hooks_enable(kEntryWatch, 0);
    if (!result.entry_frame && g_entry_seen) note_entry();
    // The hook captures locals of this call by reference and must not outlive it.
    runtime_set_vblank_hook({});
    g_runtime_force_interp_all = 0;
    return result;
}

// Reads the live guest register, so call it before another boot or run; reg must be a valid index
// into R.
bool register_verdict(const RunResult& r, uint32_t reg, std::string& detail) {
    if (!r.self_branch) {
        detail = "no branch to itself within the frame limit";
        return false;
    }
    // Formatted rather than joined with std::string's operator+, which GCC 12
    // at -O3 flags here with a false -Wrestrict.
    char text[64];
    std::snprintf(text, sizeof text, "r%u = %u at pc %u", static_cast<unsigned>(reg),
                  static_cast<unsigned>(g_cpu.R[reg]), static_cast<unsigned>(r.pc));
    detail = text;
    return g_cpu.R[reg] == 0;
}

bool mailbox_verdict(ExecMachine& m, const RunResult& r, std::string& detail) {
    const auto word = [&](uint32_t o) {
        uint32_t v;
        std::memcpy(&v, m.bus().ewram + 0x3FF00 + o, 4);
        return v;
    };
    detail = "status " + std::to_string(word(4)) + " case " + std::to_string(word(8)) +
             " expected " + std::to_string(word(12)) + " got " + std::to_string(word(16)) +
             " cases " + std::to_string(word(20)) + (r.self_branch ? "" : " (no self branch)");
    // The detail text leaves out the first word, so a failure with status 1 and a self branch
    // means that word did not match.
    return word(0) == 0x4D54534F && word(4) == 1 && r.self_branch;
}

}  // namespace exec_test
