// A bare console made the active machine, the instruments' process-wide
// records cleared and every knob of theirs unset, so each case arms afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../exceptions/exec_fixture.h"
#include "gba/ppu/view_settings.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/debug_server/ws_state.h"

// Gives each test a machine from ExecMachineTest plus a clean slate for the state that outlives a
// test: knobs, probe and sidecar records, the function-entry hook and the view settings. A test
// sets its knobs first, then arms an instrument, which reads them, then feeds it draws through
// observed_draw and reads the report back from its own directory.
class WsTest : public ExecMachineTest {
protected:
    void SetUp() override {
        ExecMachineTest::SetUp();
        for (const char* name : kKnobs) unsetenv(name);
        // A fresh state also disarms the probe; arming one that is already armed changes nothing.
        ws_probe_state() = WsProbeState{};
        ws_sidecar_state() = WsSidecarState{};
        g_runtime_fn_entry_hook = nullptr;
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        // The process id and test name keep parallel runs out of each other's files.
        dir_ = ::testing::TempDir() + "ws-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string cmd = "mkdir -p '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        for (const char* name : kKnobs) unsetenv(name);
        g_runtime_fn_entry_hook = nullptr;
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
        ExecMachineTest::TearDown();
    }
    static void knob(const char* name, const char* value) { setenv(name, value, 1); }
    // One call of the draw routine as the function-entry hook sees it.
    static void observed_draw(uint32_t pc, uint32_t off, int32_t bx, int32_t by) {
        g_cpu.R[1] = off;
        // Negative block positions travel as two's complement: -3 becomes 0xFFFFFFFD.
        g_cpu.R[2] = static_cast<uint32_t>(bx);
        g_cpu.R[3] = static_cast<uint32_t>(by);
        ASSERT_NE(g_runtime_fn_entry_hook, nullptr);
        g_runtime_fn_entry_hook(pc);
    }
    void set_bg_scroll(int bg, uint16_t h, uint16_t v) {
        // Each background has a pair of scroll registers 4 bytes apart from the next, so
        // background 2 uses 0x18 and 0x1A.
        bus().io.store16(0x10 + 4 * bg, h);
        bus().io.store16(0x12 + 4 * bg, v);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static std::string read(const std::string& p) {
        std::ifstream in(p);
        // A missing file reads as "", which tests use to show that no report was written.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool has(const std::string& text, const std::string& line) {
        return text.find(line) != std::string::npos;
    }

    // A new knob has to be listed here, or a value set by one test leaks into the next one in the
    // process.
    static constexpr const char* kKnobs[] = {
        "GBAOSTREL_WS_PROBE_QUILLROW",  "GBAOSTREL_WS_PROBE_PEXLOR", "GBAOSTREL_WS_PROBE_DORVANE",
        "GBAOSTREL_WS_PROBE_HALVISE",   "GBAOSTREL_WS_SIDECAR",      "GBAOSTREL_WS_SC_QUILLROW",
        "GBAOSTREL_WS_SC_TILEMAP_PTRS", "GBAOSTREL_WS_SC_BRELLOC",   "GBAOSTREL_WS_SC_DORVANE",
        "GBAOSTREL_WS_SC_HALVISE",      "GBAOSTREL_WS_SC_ACTIVE",    "GBAOSTREL_WS_SC_LOGDM",
        "GBAOSTREL_WS_SC_ZORVET",       "GBAOSTREL_WS_SC_CENTERX",   "GBAOSTREL_WS_SC_CENTERY",
        "GBAOSTREL_WS_SC_C2X",          "GBAOSTREL_WS_SC_C2Y"};
    std::string dir_;
};
