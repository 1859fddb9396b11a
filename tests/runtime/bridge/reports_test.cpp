// The miss reports: jump-table regions, the proposal and coverage files
// written for a run with misses (golden texts, with hostile identity texts),
// the exit summary, file replacement failures, and the fatal stops with
// their crash log and abort-time reports.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "gba/bus/gba_bus.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/exec_services.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes as written, which the golden comparisons rely on.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns one fresh directory and deletes it with its contents on destruction. A death-test child
// ends by abort, which runs no destructors, so the files it leaves are still there for the parent
// to read.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/gbaostrel_reports_XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("cannot create a temporary directory");
        path_ = name;
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    // Builds a path and creates nothing, so a test may name a file or folder that is meant not to
    // exist.
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Gives each entry the same last value, 1, so the region cases differ just in pc and mode.
std::vector<MissListEntry> list_of(std::initializer_list<std::pair<uint32_t, uint8_t>> items) {
    std::vector<MissListEntry> out;
    for (const auto& [pc, thumb] : items) out.push_back({pc, thumb, 1});
    return out;
}

// A top-level entry lists its pc once and gives its notice once, however
// often the bridge enters there, until the log is reset; pcs that share a
// place in the log's memory of handled notices keep their own answers. A miss
// answers the count its pc had before it, which a reset starts again.
TEST(MissLogTopLevel, ANoticeIsDueOncePerPcUntilAReset) {
    // One table drives three calls: 'n' checks notice and inserted, 'm' checks before, and 'r'
    // checks nothing. The steps build on each other's log state, so their order matters.
    struct Step {
        const char* what;
        char action;  // 'n': note a top-level entry, 'm': record a miss, 'r': reset
        uint32_t pc;
        bool notice;
        bool inserted;
        uint64_t before = 0;  // 'm': the pc's miss count before it
    } const steps[] = {
        {"first entry", 'n', 0x03000100, true, true},
        {"again", 'n', 0x03000100, false, false},
        {"another pc in the same place", 'n', 0x03000120, true, true},
        {"the first again", 'n', 0x03000100, false, false},
        {"the other again", 'n', 0x03000120, false, false},
        {"reset", 'r', 0, false, false},
        {"the other after the reset", 'n', 0x03000120, true, true},
        {"a missed pc", 'm', 0x03000200, false, false},
        {"its first entry", 'n', 0x03000200, true, false},
        {"its entry again", 'n', 0x03000200, false, false},
        {"a second miss there", 'm', 0x03000200, false, false, 1},
        {"another pc's miss", 'm', 0x03000220, false, false, 0},
        {"the first pc's third", 'm', 0x03000200, false, false, 2},
        {"reset again", 'r', 0, false, false},
        {"a miss there after the reset", 'm', 0x03000200, false, false, 0},
        {"and its second", 'm', 0x03000200, false, false, 1},
    };
    // The log is shared by the whole process. Resetting it on entry drops what an earlier test
    // logged, and resetting it on exit keeps these pcs out of later tests.
    miss_log_reset();
    DispatchMissLog& log = dispatch_miss_log();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.action == 'r') {
            miss_log_reset();
        } else if (step.action == 'm') {
            // For 0x03000200 the answers run 0, 1, 2 and start again at 0 after the reset. The
            // top-level entries noted there in between do not raise the count, and neither does
            // the miss at 0x03000220.
            EXPECT_EQ(log.record_miss(step.pc, 0), step.before);
        } else {
            // Starts as the opposite of the expected answer, so a call that leaves the flag
            // unwritten fails the check below.
            bool inserted = !step.inserted;
            // The notice and the insertion are separate answers: 0x03000200 is already listed by
            // its miss when it is first entered, so its notice is due while inserted is false.
            EXPECT_EQ(log.note_top_level_entry(step.pc, 0, &inserted), step.notice);
            EXPECT_EQ(inserted, step.inserted);
        }
    }
    miss_log_reset();
}

// Regions are half-open index ranges into the list, with a candidate flag: {0, 3, 1} covers
// entries 0, 1 and 2. In these cases a lone entry still gets a region of its own, such as {1, 2,
// 0}, so the regions cover the whole list.
TEST(JumpTableRegions, RunsOfCloseSameModeMisses) {
    struct Case {
        const char* what;
        std::vector<MissListEntry> list;
        std::vector<JumpTableRegion> regions;
    };
    const Case cases[] = {
        {"three Thumb misses form a candidate",
         list_of({{0x08000100, 1}, {0x08000140, 1}, {0x080001C0, 1}}),
         {{0, 3, 1}}},
        {"a fourth at a gap of 64 joins it",
         list_of({{0x08000100, 1}, {0x08000140, 1}, {0x080001C0, 1}, {0x08000200, 1}}),
         {{0, 4, 1}}},
        {"a gap of 128 still joins", list_of({{0x08000100, 1}, {0x08000180, 1}}), {{0, 2, 0}}},
        {"a gap of 130 does not",
         list_of({{0x08000100, 1}, {0x08000182, 1}}),
         {{0, 1, 0}, {1, 2, 0}}},
        {"alternating modes never run",
         list_of({{0x08000100, 1}, {0x08000104, 0}, {0x08000108, 1}}),
         {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 128 is the widest gap in bytes that still joins two misses, and 3 is the shortest run
        // that becomes a candidate. From 0x08000140 to 0x080001C0 is 0x80, or 128, and joins; from
        // 0x08000100 to 0x08000182 is 130 and splits. Two joined misses stay below the candidate
        // length.
        const std::vector<JumpTableRegion> got = miss_log_jump_table_regions(c.list, 128, 3);
        // Has to stop the test on a mismatch, because the loop below indexes both vectors by the
        // size of one.
        ASSERT_EQ(got.size(), c.regions.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.regions[i].first);
            EXPECT_EQ(got[i].end, c.regions[i].end);
            EXPECT_EQ(got[i].candidate, c.regions[i].candidate);
        }
    }
}

// Misses of one session: a Thumb jump-table candidate and a lone ARM pc.
void record_session_misses() {
    // The golden texts below depend on these exact calls: four distinct pcs, nine misses in all
    // and 1234 interpreted instructions. A change here needs the same change in both goldens and
    // in the summary and crash log texts.
    miss_log_reset();
    // The quotes and the backslash come out escaped in the reports, while the newline and the
    // escape byte are dropped, so the name ends in a plain [2J.
    miss_log_set_identity("Tarvolo \"USA\"\n\x1b[2J", "ATVE", "ab\\cd");
    DispatchMissLog& log = dispatch_miss_log();
    // The three Thumb pcs lie 64 and 128 bytes apart and form the candidate. The pc at 0x08000400
    // is ARM and 576 bytes past the last of them, so it stays outside.
    log.record_miss(0x08000100, 1);
    log.record_miss(0x08000140, 1);
    log.record_miss(0x08000140, 1);
    log.record_miss(0x080001C0, 1);
    for (int i = 0; i < 5; ++i) log.record_miss(0x08000400, 0);
    log.add_interpreted(1234);
}

// The proposal from its identity lines on, without the fixed header. The range in the candidate
// line names the first and the last missed pc, both included, unlike the half-open end of a
// JumpTableRegion. Just the three Thumb entries carry the candidate remark in their note.
const char* const kProposalBody =
    "#\n# game:  Tarvolo \\\"USA\\\"[2J\n# code:  ATVE\n# sha1:  ab\\\\cd\n\n"
    "# \u2500\u2500 JUMP-TABLE CANDIDATE: 3 consecutive thumb misses in [0x08000100, 0x080001C0] "
    "\u2500\u2500\n"
    "# Likely the case targets of a computed-jump switch the finder\n"
    "# could not size. PREFER one sized [[jump_table]] over the 3\n"
    "# [[extra_func]] below: find the abs32 table base (the\n"
    "# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n"
    "# add `[[jump_table]] addr=<base> stride=4 count=<CMP bound> format=\"abs32\" "
    "entries_mode=\"auto\"`.\n"
    "[[extra_func]]\naddr = 0x08000100\nmode = \"thumb\"\nnote = \"proposed from self-heal "
    "miss-log; bridged x1; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])\"\n\n"
    "[[extra_func]]\naddr = 0x08000140\nmode = \"thumb\"\nnote = \"proposed from self-heal "
    "miss-log; bridged x2; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])\"\n\n"
    "[[extra_func]]\naddr = 0x080001C0\nmode = \"thumb\"\nnote = \"proposed from self-heal "
    "miss-log; bridged x1; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])\"\n\n"
    "[[extra_func]]\naddr = 0x08000400\nmode = \"arm\"\nnote = \"proposed from self-heal "
    "miss-log; bridged x5\"\n\n";

// The coverage file for the session above with the given phase. distinct_misses counts pcs, not
// misses, so it is 4 although the bridged counts add up to 9. The closing newline belongs to the
// file; miss_log_coverage_json returns the text without it.
std::string coverage_golden(const char* phase) {
    return std::string(
               "{\"ok\":true,\"program\":\"Tarvolo \\\"USA\\\"[2J\",\"code\":\"ATVE\",\"sha1\":"
               "\"ab\\\\cd\",\"coverage\":\"NOT_STATIC\",\"enabled\":false,\"distinct_misses\":4,"
               "\"interpreted_insns\":1234,\"healed_native\":0,\"native_calls\":0,\"inflight\":0,"
               "\"failed\":0,\"jump_table_candidate_regions\":1,\"phase\":\"") +
           phase +
           "\",\"misses\":["
           "{\"pc\":\"0x08000100\",\"mode\":\"thumb\",\"bridged\":1,\"healed\":false,"
           "\"native_calls\":0,\"jump_table_candidate\":true},"
           "{\"pc\":\"0x08000140\",\"mode\":\"thumb\",\"bridged\":2,\"healed\":false,"
           "\"native_calls\":0,\"jump_table_candidate\":true},"
           "{\"pc\":\"0x080001C0\",\"mode\":\"thumb\",\"bridged\":1,\"healed\":false,"
           "\"native_calls\":0,\"jump_table_candidate\":true},"
           "{\"pc\":\"0x08000400\",\"mode\":\"arm\",\"bridged\":5,\"healed\":false,"
           "\"native_calls\":0,\"jump_table_candidate\":false}]}\n";
}

TEST(MissReports, FilesWrittenForARunWithMisses) {
    TempDir dir;
    record_session_misses();
    const std::string proposal = dir.file("misses.toml.frag");
    const std::string coverage = dir.file("coverage.json");
    // The misses are already logged here, and configuring the paths writes both files at once with
    // the phase "running"; the reads below rely on that.
    miss_log_configure(proposal.c_str(), coverage.c_str());

    const std::string text = slurp(proposal);
    // The header is checked by its first line and its length, the rest against the golden text.
    // The length is in bytes, so rewording the header changes 792 here and in the abort test,
    // which skips the same number.
    const size_t body = text.find("#\n# game:");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(body, 792u) << "the fixed header";
    // rfind with position 0 can match just at the start, which makes it a prefix test.
    EXPECT_EQ(text.rfind("# ostrel_master_misses.toml.frag \u2014 AUTO-GENERATED proposal.\n", 0),
              0u);
    EXPECT_EQ(text.substr(body), kProposalBody);
    EXPECT_EQ(slurp(coverage), coverage_golden("running"));

    EXPECT_TRUE(miss_log_write_exit_coverage(coverage.c_str()));
    EXPECT_EQ(slurp(coverage), coverage_golden("exit"));
    // Without a phase the JSON has no phase member at all. The golden text for an empty phase
    // holds "phase":"", including its comma, which is 11 characters, and cutting them gives the
    // expected text.
    EXPECT_EQ(miss_log_coverage_json() + "\n",
              coverage_golden("").replace(coverage_golden("").find("\"phase\":\"\","), 11, ""));
    // Clears the paths before the directory goes away, so that a later abort in this process has
    // no report to write there.
    miss_log_configure(nullptr, nullptr);
}

TEST(MissReports, FullyStaticSummaryAndForcedInterpretationAlone) {
    miss_log_reset();
    testing::internal::CaptureStdout();
    miss_log_print_summary("never-written.toml.frag");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 "
              "healed_native=0\n");
    EXPECT_NE(access("never-written.toml.frag", F_OK), 0) << "no proposal without misses";

    // Interpreted instructions alone are enough for NOT_STATIC: the list of misses stays empty and
    // the distinct count stays 0.
    dispatch_miss_log().add_interpreted(3);
    const std::string json = miss_log_coverage_text(nullptr);
    EXPECT_NE(json.find("\"coverage\":\"NOT_STATIC\""), std::string::npos);
    EXPECT_NE(json.find("\"distinct_misses\":0,\"interpreted_insns\":3,"), std::string::npos);
    EXPECT_NE(json.find("\"misses\":[]}"), std::string::npos);
    miss_log_reset();
}

TEST(MissReports, SummaryListsEveryBridgedPc) {
    record_session_misses();
    testing::internal::CaptureStdout();
    // A null proposal path is printed as (none) in the line that points to the proposal.
    miss_log_print_summary(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("self_heal_coverage=NOT_STATIC dispatch_misses=4 interpreted_insns=1234 "
                        "healed_native=0 native_calls=0 inflight=0 failed=0\n",
                        0),
              0u);
    EXPECT_NE(out.find("see (none) for"), std::string::npos);
    EXPECT_NE(out.find("  1 jump-table candidate region(s) flagged"), std::string::npos);
    EXPECT_NE(out.find("    bridged 0x08000140 (thumb) x2\n"), std::string::npos);
    EXPECT_NE(out.find("    bridged 0x08000400 (arm) x5\n"), std::string::npos);
    miss_log_reset();
}

TEST(MissReports, AFileThatCannotBeWrittenKeepsThePreviousOne) {
    TempDir dir;
    testing::internal::CaptureStderr();
    // The folder "missing" does not exist, so opening the temporary file beside the target fails.
    // The message names the target, a part this test leaves open, and the ending .tmp.
    EXPECT_FALSE(miss_log_write_file(dir.file("missing/x.json"), "{}", "coverage summary"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("self_heal: could not open " + dir.file("missing/x.json") + ".", 0), 0u)
        << err;
    EXPECT_NE(err.find(".tmp for the coverage summary\n"), std::string::npos) << err;

    const std::string target = dir.file("kept.json");
    ASSERT_TRUE(miss_log_write_file(target, "old\n", "coverage summary"));
    ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
    EXPECT_TRUE(miss_log_write_file(target, "new\n", "coverage summary"));
    EXPECT_EQ(slurp(target), "new\n");
}

TEST(MissReports, ReportTextsAreEscaped) {
    using gbaostrel::exec::escape_report_text;
    // A quote and a backslash gain a backslash; newline, carriage return, tab and 0x7F are
    // dropped. The literal is split before d because a hex escape takes in all the hex digits that
    // follow it.
    EXPECT_EQ(escape_report_text("a\"b\\c\n\r\t\x7f"
                                 "d"),
              "a\\\"b\\\\cd");
    // The crash log goes beside the executable, with either kind of slash. A bare name has no
    // folder and gives an empty path, which is why other tests pass "no-folder".
    EXPECT_EQ(gbaostrel::exec::crash_log_path_for("/opt/game/gbaostrel"), "/opt/game/crash.log");
    EXPECT_EQ(gbaostrel::exec::crash_log_path_for("C:\\games\\x.exe"), "C:\\games\\crash.log");
    EXPECT_EQ(gbaostrel::exec::crash_log_path_for("gbaostrel"), "");
}

// "fast" death tests: the child is a fork and writes into the parent's
// temporary folder.
class FatalStops : public ::testing::Test {
protected:
    // The "threadsafe" style would run the test again in a new process, which would make a
    // directory of its own, and the parent would then look in the wrong one.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// The executable path is just a name used to place crash.log; no such file is created. The child's
// log and paths are its own copy, so the parent has nothing to reset afterwards.
TEST_F(FatalStops, RuntimeFatalAppendsTheMissListAndWritesAbortReports) {
    TempDir dir;
    const std::string exe = dir.file("gbaostrel");
    const std::string proposal = dir.file("p.toml.frag");
    const std::string coverage = dir.file("c.json");
    EXPECT_DEATH(
        {
            record_session_misses();
            gbaostrel::exec::set_crash_log_executable_for_testing(exe.c_str());
            miss_log_configure(proposal.c_str(), coverage.c_str());
            dispatch_miss_log().add_interpreted(1);
            runtime_fatal("runtime_arm: test stop %d\n", 7);
        },
        "runtime_arm: test stop 7");
    EXPECT_EQ(slurp(dir.file("crash.log")),
              "runtime_arm: test stop 7\n"
              "session dispatch misses: 4 distinct PCs\n"
              "  pc=0x08000100 (thumb) count=1\n"
              "  pc=0x08000140 (thumb) count=2\n"
              "  pc=0x080001C0 (thumb) count=1\n"
              "  pc=0x08000400 (arm) count=5\n"
              "\n");
    // One instruction is added after the paths are configured, so 1235 shows that the stop wrote
    // the coverage again and did not leave the earlier "running" file.
    std::string abort_coverage = coverage_golden("abort");
    abort_coverage.replace(abort_coverage.find("1234"), 4, "1235");
    EXPECT_EQ(slurp(coverage), abort_coverage);
    EXPECT_EQ(slurp(proposal).substr(792), kProposalBody);
}

// No runtime_fatal is involved here: a plain abort must also bring the coverage file up to date.
// The six instructions added after configuring turn 1234 into 1240.
TEST_F(FatalStops, AnAbortOutsideTheFatalStopStillWritesTheReports) {
    TempDir dir;
    const std::string coverage = dir.file("c.json");
    EXPECT_DEATH(
        {
            record_session_misses();
            miss_log_configure(nullptr, coverage.c_str());
            dispatch_miss_log().add_interpreted(6);
            std::abort();
        },
        "");
    std::string expected = coverage_golden("abort");
    expected.replace(expected.find("1234"), 4, "1240");
    EXPECT_EQ(slurp(coverage), expected) << "the live instruction count is spliced in";
}

TEST_F(FatalStops, AnAbortAfterTheReportPathsAreClearedWritesNothing) {
    TempDir dir;
    const std::string coverage = dir.file("c.json");
    // The first configure call already writes the file, so the child deletes it after clearing the
    // paths. A file found afterwards can then come just from the abort.
    EXPECT_DEATH(
        {
            record_session_misses();
            miss_log_configure(nullptr, coverage.c_str());
            miss_log_configure(nullptr, nullptr);
            ::unlink(coverage.c_str());
            std::abort();
        },
        "");
    EXPECT_NE(access(coverage.c_str(), F_OK), 0) << "the cleared path was written at the abort";
}

TEST_F(FatalStops, UnimplementedOpAndStrictStatic) {
    EXPECT_DEATH(
        {
            gbaostrel::exec::set_crash_log_executable_for_testing("no-folder");
            runtime_install_exec_services();
            runtime_unimplemented_op(nullptr, 0x08001234);
        },
        "runtime_arm: unimplemented op \\(null\\) at pc=0x08001234 \\(a CODEGEN gap");
    // The pc is reported with bit 0 cleared, 0x08000101 as 0x08000100, and the set bit does not
    // make the miss Thumb. The variable is set in the child, so the parent's environment stays as
    // it was.
    EXPECT_DEATH(
        {
            setenv("GBAOSTREL_STRICT_STATIC", "yes", 1);
            gbaostrel::exec::set_crash_log_executable_for_testing("no-folder");
            runtime_install_exec_services();
            runtime_dispatch_miss(0x08000101);
        },
        "STRICT_STATIC dispatch miss for pc=0x08000100 \\(arm\\)");
}

// A miss in a RAM whose copy was asked for writes that RAM whole before
// anything else can stop the run, each RAM by its own variable.
TEST_F(FatalStops, AMissInRamWritesTheCopyAskedFor) {
    struct Case {
        const char* variable;
        uint32_t pc;
        size_t size;
    };
    const Case cases[] = {
        {"GBAOSTREL_MISS_EWRAM_DUMP", 0x02000101, gba::GbaBus::kEwramSize},
        {"GBAOSTREL_MISS_IWRAM_DUMP", 0x03000101, gba::GbaBus::kIwramSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // A new directory for each case, so the second cannot pass on a file left by the first.
        TempDir dir;
        const std::string copy = dir.file("ram.bin");
        // Each RAM gets its own marker at offset 0x100, so a copy taken from the wrong one shows.
        // Strict mode ends the run at this same miss, so the copy must be written before that
        // stop.
        EXPECT_DEATH(
            {
                auto bus = std::make_unique<gba::GbaBus>();
                bus->ewram[0x100] = 0x5A;
                bus->iwram[0x100] = 0xA5;
                setenv(c.variable, copy.c_str(), 1);
                setenv("GBAOSTREL_STRICT_STATIC", "yes", 1);
                gbaostrel::exec::set_crash_log_executable_for_testing("no-folder");
                runtime_set_active_bus(bus.get());
                runtime_install_exec_services();
                runtime_dispatch_miss(c.pc);
            },
            "STRICT_STATIC dispatch miss");
        const std::string bytes = slurp(copy);
        ASSERT_EQ(bytes.size(), c.size);
        // The cast matters where char is signed: 0xA5 would otherwise compare as a negative
        // number.
        EXPECT_EQ(static_cast<uint8_t>(bytes[0x100]), c.pc < 0x03000000 ? 0x5A : 0xA5);
    }
}

}  // namespace

namespace {

// The debug server builds the coverage JSON on its own thread while the
// guest thread keeps logging misses.
TEST(MissLogThreads, CoverageIsReadWhileMissesAreRecorded) {
    miss_log_reset();
    std::atomic<bool> done{false};
    // A failed ASSERT in the lambda returns from the lambda alone, so it ends the reader while the
    // recording loop goes on and the join below still completes.
    std::thread reader([&] {
        while (!done.load()) {
            const std::string json = miss_log_coverage_json();
            ASSERT_EQ(json.back(), '}');
        }
    });
    // The first 5000 rounds each add a pc, so the list grows under the reader; the other 15000
    // just raise counts. Each pc ends with 20000 / 5000 = 4 misses.
    for (uint32_t i = 0; i < 20000; ++i)
        dispatch_miss_log().record_miss(0x08000000 + 4 * (i % 5000), 0);
    done.store(true);
    // The reader is joined before the final checks, so they look at a log that no other thread of
    // this test is using.
    reader.join();
    EXPECT_EQ(miss_log_distinct_count(), 5000u);
    EXPECT_EQ(miss_log_entries()[4999].count, 4u);
    miss_log_reset();
}

}  // namespace
