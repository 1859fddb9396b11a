// Two consoles made by the console owner in one process, run alternately
// with the execution context switched between every slice (the way the
// linked-machine session runs its machines), present at every vertical
// blank the same machine as each console run on its own: the demo (sound,
// save, interrupts, BIOS calls) and the picture cartridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exec_machine.h"
#include "gba/console/gba_console.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

namespace {

constexpr uint64_t kFrames = 120;
// Not a divisor of a line or a frame, so the switches fall everywhere.
constexpr uint64_t kSliceCycles = 3989;

// The machine at a vertical blank, with its picture.
uint64_t frame_digest(const gba::GbaConsole& c) {
    return exec_test::fnv(exec_test::machine_digest(c.bus), c.ppu.frame_buffer(),
                          gba::GbaPpu::kNativeFrameBytes);
}

// One console with its own execution context and clock, held here while
// another console runs.
struct Seat {
    const char* cartridge = "";
    exec_test::Boot boot = exec_test::Boot::Direct;
    std::vector<uint8_t> rom;
    std::unique_ptr<gba::GbaConsole> console;
    CpuContinuation context;
    RuntimeClockState clock{};
    std::vector<uint64_t> frames;
    uint64_t slices = 0;
};

class TwoConsoles : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/";
        const std::string bios = dir + "bios/ostrel_bios.bin";
        for (const char* name : {"demo", "picture"}) {
            if (access((dir + name + ".gba").c_str(), R_OK) != 0)
                GTEST_SKIP() << "our cartridges are not built";
        }
        if (access(bios.c_str(), R_OK) != 0) GTEST_SKIP() << "our BIOS is not built";
        std::string error;
        ASSERT_TRUE(bios_.load(bios, "", &error)) << error;
        // The demo from the BIOS reset (the BIOS intro, its interrupt
        // handler and its calls), the picture cartridge at its entry.
        seats_[0].cartridge = "demo";
        seats_[0].boot = exec_test::Boot::Bios;
        seats_[1].cartridge = "picture";
        seats_[1].boot = exec_test::Boot::Direct;
        for (Seat& s : seats_) s.rom = exec_test::read_file(dir + s.cartridge + ".gba");
        // The cartridges have no translated code here: forced interpretation
        // runs them, the BIOS calls go through the interpreter bridge.
        g_runtime_force_interp_all = 1;
        runtime_set_present_hook({});
        runtime_set_vblank_hook([this] {
            for (Seat& s : seats_) {
                if (s.console && &s.console->bus == runtime_active_bus())
                    s.frames.push_back(frame_digest(*s.console));
            }
        });
        testing::internal::CaptureStderr();
        capturing_ = true;
    }
    void TearDown() override {
        // A skipped set-up never started the capture.
        if (capturing_) testing::internal::GetCapturedStderr();
        runtime_set_vblank_hook({});
        g_runtime_force_interp_all = 0;
        runtime_set_session_context(nullptr);
        runtime_set_active_console(nullptr);
    }

    // A fresh console and a fresh context for it, as the session's machine
    // assembly and the BIOS (or its hand-over) leave them.
    void boot(Seat& s) {
        runtime_set_active_console(nullptr);
        s.console = std::make_unique<gba::GbaConsole>();
        s.console->set_bios(&bios_);
        s.console->load_cartridge({s.rom.data(), s.rom.size()});
        exec_test::set_up_save_media(s.console->bus, s.rom);
        // The clock on emulated cycles, as linked machines have it: the demo
        // shows the time, and the host's would differ between the runs.
        s.console->bus.rtc.use_cycle_clock(0, 0);
        s.frames.clear();
        s.slices = 0;
        runtime_set_active_console(s.console.get());
        runtime_reset_stacks_for_bus(&s.console->bus);
        runtime_execution_context_reset();
        exec_test::start_cpu(s.boot);
        s.context = CpuContinuation{};
        s.context.capture();
        runtime_clock_capture(&s.clock);
    }

    // What the linked-machine session does to give a machine the core,
    // except that no context is installed as the session's: with one
    // installed, the core refuses a dispatch miss (the linked session runs
    // translated code only), and these cartridges and our BIOS run through
    // the interpreter. Interrupt handlers therefore run nested within the
    // instruction they interrupt, and a slice never ends inside one.
    void switch_to(Seat& s) {
        s.context.restore();
        runtime_clock_restore_and_reset(&s.clock);
        runtime_set_active_console(s.console.get());
    }
    void switch_away(Seat& s) {
        s.context.capture();
        runtime_clock_capture(&s.clock);
    }

    // One slice: instructions (or halted stretches) until the machine's own
    // clock has run kSliceCycles more. The cut depends only on the machine
    // itself, so a console alone is cut at the same points.
    void run_slice(Seat& s) {
        const uint64_t end = g_runtime_cycles + kSliceCycles;
        try {
            while (g_runtime_cycles < end) {
                if (s.console->bus.io.halted) {
                    gbaostrel::exec::idle_while_halted(end - g_runtime_cycles);
                } else {
                    runtime_force_interp_step();
                }
            }
        } catch (const gbaostrel::RuntimeDispatchYield&) {
        }
        ++s.slices;
    }

    void run_alone(Seat& s) {
        boot(s);
        switch_to(s);
        while (s.frames.size() < kFrames) run_slice(s);
        switch_away(s);
    }

    gba::GbaBiosImage bios_;
    Seat seats_[2];
    bool capturing_ = false;
};

TEST_F(TwoConsoles, AlternatingSlicesGiveTheFramesOfSeparateRuns) {
    std::vector<uint64_t> alone[2];
    for (int i = 0; i < 2; ++i) {
        run_alone(seats_[i]);
        alone[i] = seats_[i].frames;
        alone[i].resize(kFrames);
    }
    ASSERT_NE(alone[0], alone[1]) << "the two consoles must run different machines";

    for (Seat& s : seats_) boot(s);
    uint64_t switches = 0;
    while (seats_[0].frames.size() < kFrames || seats_[1].frames.size() < kFrames) {
        for (Seat& s : seats_) {
            if (s.frames.size() >= kFrames) continue;
            switch_to(s);
            run_slice(s);
            switch_away(s);
            ++switches;
        }
    }
    EXPECT_GT(switches, 2 * kFrames * (gbaostrel::exec::kFrameCycles / kSliceCycles))
        << "switches all through every frame";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(seats_[i].cartridge);
        std::vector<uint64_t> together = seats_[i].frames;
        together.resize(kFrames);
        for (uint64_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(together[f], alone[i][f]) << "first different frame: " << f;
        }
    }
}

// Forced interpretation keeps the CPU's prefetched opcodes between two
// instructions. A switch to another console whose clock reads the same and
// whose CPU stands at the same address must fetch that console's own code.
TEST(ConsoleSwitch, AnotherConsoleNeverRunsTheOpcodesPrefetchedOnTheFirst) {
    auto make = [](uint32_t imm) {
        auto console = std::make_unique<gba::GbaConsole>();
        const uint32_t program[] = {0xE3A00000u | imm, 0xE3A01000u | imm, 0xE3A02000u | imm};
        std::memcpy(console->bus.iwram, program, sizeof program);  // mov r0-r2, #imm
        return console;
    };
    auto a = make(1);
    auto b = make(2);
    runtime_set_active_console(a.get());
    runtime_reset_stacks_for_bus(&a->bus);
    RuntimeClockState zero{};
    runtime_clock_restore_and_reset(&zero);
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x03000000;
    runtime_force_interp_step();  // a: mov r0, #1; r1's opcode is in the queue
    ASSERT_EQ(g_cpu.R[15], 0x03000004u);
    CpuContinuation on_b;
    on_b.capture();
    RuntimeClockState clock_b;
    runtime_clock_capture(&clock_b);  // b's clock stands where a's does

    on_b.restore();
    runtime_clock_restore_and_reset(&clock_b);
    runtime_set_active_console(b.get());
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[1], 2u) << "b runs its own mov r1, #2";
    runtime_force_interp_step();
    EXPECT_EQ(g_cpu.R[2], 2u);
    runtime_set_active_console(nullptr);
}

}  // namespace
