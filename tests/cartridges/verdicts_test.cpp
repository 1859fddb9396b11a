// The timing cartridge's verdicts on a run whose memory is a small map: the
// table word a row names, and the I/O read-back judged by the read rules.
#include "verdicts.h"

#include <gtest/gtest.h>

#include <map>

#include "gba/io/io_read_rules.h"
#include "timing_table.h"

namespace cartridge_test {
namespace {

constexpr uint32_t kMailbox = 0x0203FF00;

struct FinishedRun {
    std::map<uint32_t, uint32_t> words;

    FinishedRun() {
        words[kMailbox] = 0x4D54534F;  // "OSTM"
        words[kMailbox + 4] = 1;       // passed
        words[kMailbox + 20] = TIMING_CASE_COUNT;
    }
    // Every I/O halfword written with all ones and read back as the rules
    // say the hardware answers (0xFFFF where the bus answers).
    void io_as_the_rules_say() {
        for (uint32_t o = 0; o <= TIMING_IO_LAST_OFFSET; o += 2) {
            const gba::IoReadRule rule = gba::io_read_rule(o);
            set_io(o, 0xFFFF, rule.open_bus ? 0xFFFF : rule.mask);
        }
    }
    void set_io(uint32_t offset, uint32_t written, uint32_t read) {
        words[TIMING_IO_READS_ADDRESS + 2 * offset] = (written << 16) | read;
    }
    RunSummary summary() const {
        RunSummary run;
        run.self_branch = true;
        run.peek32 = [this](uint32_t address) {
            const auto it = words.find(address);
            return it == words.end() ? 0u : it->second;
        };
        return run;
    }
};

TEST(TimingVerdicts, TableWordDecidesOnceTheCartridgeFinished) {
    FinishedRun run;
    run.words[TIMING_TABLE_ADDRESS + 4 * TIMING_CASE_IE_CLEARED_2] = 1;
    EXPECT_TRUE(timing_table_verdict(run.summary(), TIMING_CASE_IE_CLEARED_2, 1).passed);
    const Verdict wrong = timing_table_verdict(run.summary(), TIMING_CASE_IE_CLEARED_2, 0);
    EXPECT_FALSE(wrong.passed);
    EXPECT_NE(wrong.detail.find("expected 0"), std::string::npos) << wrong.detail;
    EXPECT_FALSE(timing_table_verdict(run.summary(), TIMING_CASE_COUNT, 0).passed);

    run.words[kMailbox + 4] = 0;  // still running: no value counts yet
    EXPECT_FALSE(timing_table_verdict(run.summary(), TIMING_CASE_IE_CLEARED_2, 1).passed);
}

TEST(TimingVerdicts, IoReadBackIsJudgedByTheReadRules) {
    FinishedRun run;
    run.io_as_the_rules_say();
    const Verdict good = timing_io_reads_verdict(run.summary());
    EXPECT_TRUE(good.passed) << good.detail;

    // A halfword the bus answers, and a counter a device produces, say
    // nothing about the register's readable bits.
    run.set_io(0x010, 0xFFFF, 0x1234);  // BG0HOFS, write-only
    run.set_io(0x100, 0xFFFF, 0x0042);  // timer 0's count
    EXPECT_TRUE(timing_io_reads_verdict(run.summary()).passed);

    // BG0CNT's bit 13 reads 0; a DMA control written without its enable bit
    // reads what the rule lets through of that value.
    run.set_io(0x008, 0xFFFF, 0xFFFF);
    run.set_io(0x0BA, 0x7FFF, 0x7FFF);
    const Verdict bad = timing_io_reads_verdict(run.summary());
    EXPECT_FALSE(bad.passed);
    EXPECT_NE(bad.detail.find("0x008: wrote 0xFFFF, read 0xFFFF, expected 0xDFFF"),
              std::string::npos)
        << bad.detail;
    EXPECT_NE(bad.detail.find("0x0BA: wrote 0x7FFF, read 0x7FFF, expected 0x77E0"),
              std::string::npos)
        << bad.detail;
    EXPECT_NE(bad.detail.find("2 wrong"), std::string::npos) << bad.detail;
}

TEST(TimingVerdicts, IoReadBackWithNothingWrittenFails) {
    FinishedRun run;
    EXPECT_FALSE(timing_io_reads_verdict(run.summary()).passed);
}

}  // namespace
}  // namespace cartridge_test
