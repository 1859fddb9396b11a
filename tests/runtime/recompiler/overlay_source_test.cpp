// The overlay source unit: its fixed frame, and a unit compiled with the C
// compiler, loaded and run against a callback table of test doubles.
#include "runtime/recompiler/overlay_source.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "gba/bus/runtime_waits.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/recompiler/overlay_callbacks.h"

extern char** environ;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(OverlaySource, FrameAroundTheBody) {
    const std::string unit = overlay_unit_text(0x080001C4u, true, 0x080001F0u, "    BODY;\n");
    const std::vector<std::string> lines = lines_of(unit);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.");
    EXPECT_EQ(lines[1], "// function 0x080001C4 mode=thumb end=0x080001F0");
    EXPECT_EQ(lines[2], "#include \"overlay_runtime_arm.h\"");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[7], "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))");
    EXPECT_EQ(lines[10], "#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT");
    EXPECT_EQ(lines[15], "const GbaOverlayCallbacks* g_ovl = 0;");
    EXPECT_EQ(lines[16], "OVL_EXPORT uint32_t overlay_abi(void) { return 7u; }");
    EXPECT_EQ(lines[17],
              "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }");
    EXPECT_EQ(lines[19], "OVL_EXPORT void func_080001C4(void) {");
    EXPECT_EQ(lines[20], "    BODY;");
    EXPECT_EQ(lines[21], "}");
    EXPECT_EQ(unit.find('\r'), std::string::npos);
    EXPECT_EQ(lines_of(overlay_unit_text(0x08000000u, false, 0x08000004u, ""))[1],
              "// function 0x08000000 mode=arm end=0x08000004");
}

// Test doubles reached only through the table.
GuestCpuState cpu;
GbaRuntimeWaits waits;
int insn_trace = 0;
int trace_on = 0;
uint64_t cycles = 0;
uint32_t break_pc = 0;
void (*entry_hook)(uint32_t) = nullptr;
std::vector<std::string> calls;

extern "C" {
void fake_tick(uint32_t c) { cycles += c; }
uint32_t last_tail = 0;
void fake_tick_tail(uint32_t c, uint32_t tail) {
    cycles += c;
    last_tail = tail;
}
uint8_t fake_yield(void) { return 0; }
int fake_cond(uint32_t) { return 1; }
void fake_set_nzcv_add(uint32_t a, uint32_t b, uint32_t r) {
    uint32_t f = cpu.cpsr & 0x0FFFFFFFu;
    if (r & 0x80000000u) f |= CPSR_N_BIT;
    if (r == 0) f |= CPSR_Z_BIT;
    if (r < a) f |= CPSR_C_BIT;
    if (~(a ^ b) & (a ^ r) & 0x80000000u) f |= CPSR_V_BIT;
    cpu.cpsr = f;
}
void fake_set_nzc_logic(uint32_t r, uint32_t c) {
    uint32_t f = cpu.cpsr & 0x1FFFFFFFu & ~CPSR_C_BIT;
    if (r & 0x80000000u) f |= CPSR_N_BIT;
    if (r == 0) f |= CPSR_Z_BIT;
    if (c) f |= CPSR_C_BIT;
    cpu.cpsr = f | (cpu.cpsr & CPSR_V_BIT);
}
void fake_dispatch_exchange(uint32_t target) {
    calls.push_back("exchange " + std::to_string(target));
}
void fake_dispatch(uint32_t target) { calls.push_back("dispatch " + std::to_string(target)); }
int fake_should_return(uint32_t) { return 0; }
int fake_mod_hook(uint32_t pc, uint32_t thumb, GuestCpuState* state) {
    calls.push_back("mod " + std::to_string(pc) + " " + std::to_string(thumb) +
                    (state == &cpu ? " cpu" : " other"));
    return 0;
}
}

void hook_entry(uint32_t pc) { calls.push_back("entry " + std::to_string(pc)); }

bool compile_unit(const std::filesystem::path& source, const std::filesystem::path& object) {
    const std::string include_runtime = std::string("-I") + GBAOSTREL_SOURCE_DIR + "/src/runtime";
    const std::string include_armv4t = std::string("-I") + GBAOSTREL_SOURCE_DIR + "/src/armv4t";
    std::vector<std::string> args = {
        GBAOSTREL_TEST_C_COMPILER, "-std=c11",     "-shared",       "-fPIC", "-O1",
        include_runtime,           include_armv4t, source.string(), "-o",    object.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OverlaySource, CompiledOverlayRunsThroughTheCallbackTable) {
    // movs r0, #5; adds r0, r0, r1; bx lr at 0x03000000 (no wait states)
    const uint8_t code[] = {0x05, 0x20, 0x40, 0x18, 0x70, 0x47};
    FoundFunction fn;
    fn.address = 0x03000000u;
    fn.thumb = 1;
    fn.end = 0x03000006u;
    fn.entry_points = {0x03000002u, 0x03000004u};
    uint32_t end = 0;
    const std::string unit = overlay_source_for_function(fn, code, sizeof(code), 0x03000000u, &end);
    EXPECT_EQ(end, 0x03000006u);

    char dir_template[] = "/tmp/gbaostrel_overlay_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    const std::filesystem::path source = dir / "03000000_thumb.c";
    const std::filesystem::path object = dir / "03000000_thumb.so";
    std::ofstream(source) << unit;
    ASSERT_TRUE(compile_unit(source, object)) << unit;

    void* handle = dlopen(object.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto abi = reinterpret_cast<uint32_t (*)()>(dlsym(handle, "overlay_abi"));
    auto init =
        reinterpret_cast<void (*)(const GbaOverlayCallbacks*)>(dlsym(handle, "overlay_init"));
    auto run = reinterpret_cast<void (*)()>(dlsym(handle, "func_03000000"));
    ASSERT_TRUE(abi && init && run);
    EXPECT_EQ(abi(), GBA_OVERLAY_ABI_VERSION);

    GbaOverlayCallbacks table{};
    table.abi_version = GBA_OVERLAY_ABI_VERSION;
    table.cpu = &cpu;
    table.insn_trace = &insn_trace;
    table.cycles = &cycles;
    table.break_pc = &break_pc;
    table.arm_cond_passes = fake_cond;
    table.arm_set_nzc_logic = fake_set_nzc_logic;
    table.arm_set_nzcv_add = fake_set_nzcv_add;
    table.runtime_dispatch = fake_dispatch;
    table.runtime_dispatch_exchange = fake_dispatch_exchange;
    table.runtime_call_should_return = fake_should_return;
    table.runtime_tick = fake_tick;
    table.runtime_tick_tail = fake_tick_tail;
    table.should_yield = fake_yield;
    table.entry_hook = &entry_hook;
    table.native_pc_hooks_invoke = fake_mod_hook;
    table.trace_on = &trace_on;
    table.waits = &waits;
    init(&table);

    cpu = GuestCpuState{};
    cpu.R[1] = 0xFFFFFFFBu;  // 5 + r1 wraps to 0: Z and C
    cpu.R[14] = 0x08000123u;
    cpu.cpsr = 0x3Fu;
    entry_hook = hook_entry;
    calls.clear();
    run();
    EXPECT_EQ(cpu.R[0], 0u);
    EXPECT_EQ(cpu.cpsr & 0xF0000000u, CPSR_Z_BIT | CPSR_C_BIT);
    EXPECT_EQ(cpu.R[15], 0x08000122u);
    EXPECT_EQ(cycles, 1u + 1u + 3u);  // two ALU instructions and a bx with no refill waits
    EXPECT_EQ(last_tail, armv4t::kRefillTail);  // the bx's tick tells the clock of its refill
    const std::vector<std::string> expected = {"mod 50331648 1 cpu", "entry 50331648",
                                               "exchange 134218019"};
    EXPECT_EQ(calls, expected);
    std::filesystem::remove_all(dir);
}

}  // namespace
