// The runtime trace ring, the instruction trace files and the IRQ log.
#include "runtime/core/runtime_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/core/dispatch_gate.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"

namespace {

// Exercises the event ring, the abort switches, the per-instruction trace and the interrupt log,
// all of which live in process-wide state. Records take their registers and cycle count from g_cpu
// and g_runtime_cycles, so the tests set those globals before recording. Environment switches are
// followed by runtime_trace_configure() to put them into effect. Dump files carry the process id
// in their names, so test processes running at once do not overwrite each other's.
std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/gbaostrel_trace_" +
           std::to_string(::getpid()) + "_" + name;
}

// Binary mode keeps the dump's bytes unchanged. A file that cannot be opened reads as an empty
// string, which the callers' assertions then reject.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class RuntimeTrace : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("GBAOSTREL_RUNTIME_TRACE");
        runtime_trace_configure();
        std::memset(&g_cpu, 0, sizeof g_cpu);
    }
    void TearDown() override {
        runtime_set_trace_on(0);
        runtime_set_insn_trace(0);
    }
};

// The first character alone decides: "0yes" is off just like "0", and an empty value is off too.
TEST_F(RuntimeTrace, SwitchValuesThatStartWithZeroKeepTracingOff) {
    const char* off_values[] = {"0", "", "0yes"};
    for (const char* v : off_values) {
        setenv("GBAOSTREL_RUNTIME_TRACE", v, 1);
        runtime_trace_configure();
        EXPECT_EQ(g_runtime_trace_on, 0) << '"' << v << '"';
    }
    setenv("GBAOSTREL_RUNTIME_TRACE", "1", 1);
    runtime_trace_configure();
    EXPECT_EQ(g_runtime_trace_on, 1);
    unsetenv("GBAOSTREL_RUNTIME_TRACE");
}

TEST_F(RuntimeTrace, RingKeepsTheNewest4096InOrder) {
    runtime_set_trace_on(1);
    // Event i gets sequence number i + 1, provided the count starts at 0. With 4100 events in 4096
    // slots the first four are overwritten, so the oldest left is i = 4: sequence 5, R0 4, cycles
    // 40.
    for (uint32_t i = 0; i < 4100; ++i) {
        g_cpu.R[0] = i;
        g_runtime_cycles = 10 * i;
        runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000000 + i, 0x02000000, i, 4);
    }
    static RuntimeTraceEntry out[RUNTIME_TRACE_RING_SIZE];
    ASSERT_EQ(runtime_trace_copy(out, RUNTIME_TRACE_RING_SIZE), RUNTIME_TRACE_RING_SIZE);
    EXPECT_EQ(out[0].seq, 5u);
    EXPECT_EQ(out[0].r0, 4u);
    EXPECT_EQ(out[0].cycles, 40u);
    EXPECT_EQ(out[4095].seq, 4100u);
    // A buffer smaller than the ring gets the newest entries, still oldest first: 4099, then 4100.
    RuntimeTraceEntry two[2];
    ASSERT_EQ(runtime_trace_copy(two, 2), 2u);
    EXPECT_EQ(two[0].seq, 4099u);
    EXPECT_EQ(two[1].pc, 0x08000000u + 4099);

    testing::internal::CaptureStderr();
    runtime_trace_dump(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("runtime_trace: last 1 event(s)\n  #4100 mem_w    pc=0x08001003"),
              std::string::npos)
        << err;

    // Switching off hides the ring from copying but keeps its count, and an event sent while off
    // must not advance it.
    runtime_set_trace_on(0);
    EXPECT_EQ(runtime_trace_copy(two, 2), 0u) << "nothing copied while tracing is off";
    runtime_trace_event(RUNTIME_TRACE_BRANCH, 0, 0, 0, 0);
    EXPECT_EQ(g_runtime_trace_ring.seq, 4100u);
}

TEST_F(RuntimeTrace, BranchCountdownAbortsAtTheFirstBranchForZero) {
    // The death test's statement runs in a child process, so the variable it sets does not reach
    // later tests. The memory write comes first to show that only branches use up the countdown.
    EXPECT_DEATH(
        {
            setenv("GBAOSTREL_ABORT_AFTER_BRANCHES", "0", 1);
            runtime_trace_configure();
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 1, 2, 3, 4);
            runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000010, 0x08000000, 0, 0);
        },
        "branch abort at pc=0x08000010 target=0x08000000");
}

TEST_F(RuntimeTrace, MemWriteAbortWaitsForTheMinimumFrame) {
    // The marker printed between the two writes must come before the abort message, which proves
    // that the write at vblank count 1 was let through. Value 2 in the message identifies the
    // second write.
    EXPECT_DEATH(
        {
            setenv("GBAOSTREL_ABORT_ON_MEM_WRITE_ADDR", "0x03000000", 1);
            setenv("GBAOSTREL_ABORT_ON_MEM_WRITE_MIN_FRAME", "2", 1);
            runtime_trace_configure();
            g_runtime_vblank_count = 1;
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000010, 0x03000000, 1, 4);
            std::fprintf(stderr, "survived frame 1\n");
            g_runtime_vblank_count = 2;
            runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000020, 0x03000000, 2, 4);
        },
        "survived frame 1\n(.|\n)*mem-write-addr abort pc=0x08000020 addr=0x03000000 "
        "value=0x00000002 width=4 \\(vblanks=2\\)");
}

TEST_F(RuntimeTrace, InstructionTraceFilesHoldTheRecordsOldestFirst) {
    runtime_set_insn_trace(1);
    for (uint32_t i = 0; i < 3; ++i) {
        g_cpu.R[15] = 0x08000000 + 2 * i;
        g_cpu.R[1] = i;
        g_runtime_cycles = 100 + i;
        runtime_insn_fp();
    }
    EXPECT_EQ(runtime_insn_fp_count(), 3u);
    uint64_t stamps[4];
    // Only the record for i = 1 has this pc, so a single stamp, 100 + 1, comes back although there
    // is room for four.
    EXPECT_EQ(runtime_insn_fp_cycles_at(0x08000002, 4, stamps), 1u);
    EXPECT_EQ(stamps[0], 101u);

    const std::string bin = temp_path("fp.bin");
    ASSERT_EQ(runtime_insn_fp_dump(bin.c_str()), 3u);
    const std::string data = read_file(bin);
    // A 16-byte header is followed by 80-byte records. The second record therefore starts at byte
    // 96, with its pc at offset 8 and its registers from offset 16, which puts R1 at byte 116. The
    // single-byte checks read the low byte of little-endian fields.
    ASSERT_EQ(data.size(), 16u + 3 * 80);
    EXPECT_EQ(data.substr(0, 4), "GFP1");
    EXPECT_EQ(static_cast<uint8_t>(data[4]), 80);
    EXPECT_EQ(static_cast<uint8_t>(data[8]), 3);
    EXPECT_EQ(static_cast<uint8_t>(data[16]), 100) << "cycles of the oldest record";
    EXPECT_EQ(static_cast<uint8_t>(data[16 + 80 + 8]), 0x02) << "pc of the second record";
    EXPECT_EQ(static_cast<uint8_t>(data[16 + 80 + 16 + 4]), 1) << "its R1";

    const std::string csv = temp_path("fp.csv");
    EXPECT_EQ(runtime_insn_fp_dump_csv(csv.c_str(), 10), 3u);
    const std::string text = read_file(csv);
    EXPECT_EQ(text.find("idx,cycles,pc,cpsr,r0,"), 0u);
    EXPECT_NE(text.find("\n2,102,0x08000004,0x00000000,0x00000000,0x00000002,"), std::string::npos)
        << text;
    // The limit keeps the newest rows and numbers them again from 0, so the record at cycle 102
    // moves from index 2 to index 0.
    EXPECT_EQ(runtime_insn_fp_dump_csv(csv.c_str(), 1), 1u);
    EXPECT_NE(read_file(csv).find("\n0,102,"), std::string::npos);
    std::remove(bin.c_str());
    std::remove(csv.c_str());

    runtime_insn_fp_reset();
    EXPECT_EQ(runtime_insn_fp_dump(bin.c_str()), 0u);
}

TEST_F(RuntimeTrace, IrqLogRowsUseTheirHexWidths) {
    g_runtime_cycles = 1234;
    // The row shows the source in four hex digits, the return address and CPSR in eight, and the
    // cycles in decimal.
    runtime_irq_log_record(0x1, 0x08000100, 0x1F);
    IrqLogEntry e[1];
    ASSERT_EQ(runtime_irq_log_copy(e, 1), 1u);
    EXPECT_EQ(e[0].ret, 0x08000100u);
    const std::string path = temp_path("irq.csv");
    // Earlier interrupts may already be in the log, so the row count is only a minimum and the
    // search below leaves out the sequence number.
    ASSERT_GE(runtime_irq_log_dump(path.c_str()), 1u);
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("seq,cycles,src,ret,cpsr,from_halt\n"), 0u);
    EXPECT_NE(text.find(",1234,0x0001,0x08000100,0x0000001f,0\n"), std::string::npos) << text;
    std::remove(path.c_str());
}

}  // namespace
