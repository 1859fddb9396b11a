// The miss reports built from kept pieces against the same reports built from
// nothing, after every change of the log: counts that move without a new pc,
// a pc healed by the run-time compiler and its native calls, runs that grow,
// merge, turn into jump-table candidates or change mode, a new identity, a
// reset. A kept piece that should have been formatted again shows as a
// difference.
#include "runtime/bridge/report_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/pending_services.h"
#include "runtime/recompiler/heal/heal_state.h"

namespace {

using gbaostrel::exec::ReportPieces;
using gbaostrel::exec::ReportTexts;

std::string coverage_of(const ReportTexts& texts, const char* phase) {
    gbaostrel::exec::CoverageParts parts = texts.coverage;
    parts.set_phase(phase);
    return parts.text(dispatch_miss_log().interpreted());
}

// Builds with the kept pieces and from nothing must agree byte for byte.
void expect_same_as_fresh(ReportPieces& kept, const std::string& step) {
    SCOPED_TRACE(step);
    const ReportTexts got = kept.build();
    ReportPieces fresh;
    const ReportTexts want = fresh.build();
    ASSERT_EQ(*got.proposal, *want.proposal);
    ASSERT_EQ(coverage_of(got, "running"), coverage_of(want, "running"));
    ASSERT_EQ(coverage_of(got, nullptr), coverage_of(want, nullptr));
}

void miss(uint32_t pc, uint8_t thumb) { dispatch_miss_log().record_miss(pc, thumb); }

void native_stand_in() {}

// pc gets a run-time compiled stand-in (no new miss, no new pc).
void heal(uint32_t pc, uint8_t thumb) {
    self_heal_state().active = true;
    SelfHealOverlay overlay;
    overlay.pc = pc;
    overlay.thumb = thumb;
    overlay.function = native_stand_in;
    self_heal_install(self_heal_key(pc, thumb != 0), overlay);
}

TEST(KeptReportPieces, AgreeWithABuildFromNothingAfterEveryChange) {
    struct Case {
        const char* what;
        std::vector<std::function<void()>> steps;
    };
    const Case cases[] = {
        {"a count moves with no new pc",
         {[] { miss(0x08000400, 0); }, [] { miss(0x08000400, 0); },
          [] { dispatch_miss_log().add_interpreted(9); }}},
        {"a third close miss makes a candidate of a run of two",
         {[] { miss(0x08000100, 1); }, [] { miss(0x08000140, 1); }, [] { miss(0x080001C0, 1); }}},
        {"a candidate grows at its end, then its start",
         {[] { miss(0x08000100, 1); }, [] { miss(0x08000140, 1); }, [] { miss(0x08000180, 1); },
          [] { miss(0x080001C0, 1); }, [] { miss(0x080000C0, 1); }}},
        {"a pc between two runs joins them",
         {[] { miss(0x08000100, 1); }, [] { miss(0x08000180, 1); }, [] { miss(0x08000300, 1); },
          [] { miss(0x08000380, 1); }, [] { miss(0x08000200, 1); }}},
        {"a pc changes mode and breaks its run",
         {[] { miss(0x08000100, 0); }, [] { miss(0x08000104, 0); }, [] { miss(0x08000108, 0); },
          [] { miss(0x08000104, 1); }}},
        {"a top-level entry lists a pc with count 0, then it misses",
         {[] {
              bool inserted = false;
              dispatch_miss_log().note_top_level_entry(0x03000010, 0, &inserted);
          },
          [] { miss(0x03000010, 0); }}},
        {"a pc turns healed and its native calls move",
         {[] { miss(0x08000400, 0); }, [] { heal(0x08000400, 0); },
          [] { self_heal_dispatch(0x08000400, 0); }, [] { self_heal_dispatch(0x08000400, 0); }}},
        {"a new identity",
         {[] { miss(0x08000100, 1); }, [] { miss_log_set_identity("Tarvolo", "ATVE", "ab"); },
          [] { miss_log_set_identity("Tarvolo \"EU\"", "ATVP", ""); }}},
        // A reset and new misses before the next build: no piece of the old
        // log may be taken for a new entry or run that merely resembles it.
        {"a reset, then the same pcs with other counts, another mode or another first or last pc",
         {[] { miss(0x08000100, 1); }, [] { miss(0x08000140, 1); }, [] { miss(0x08000180, 1); },
          [] { miss(0x08000400, 0); },
          [] {
              miss_log_reset();
              for (const uint32_t pc : {0x08000140u, 0x08000140u, 0x08000100u, 0x080001C0u})
                  miss(pc, 1);
              miss(0x08000400, 1);
          },
          [] {
              miss_log_reset();
              for (const uint32_t pc : {0x080000C0u, 0x08000140u, 0x080001C0u}) miss(pc, 1);
          },
          [] {
              miss_log_reset();
              for (const uint32_t pc : {0x080000C0u, 0x08000140u, 0x080001C0u}) miss(pc, 0);
          }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        miss_log_reset();
        miss_log_set_identity(nullptr, nullptr, nullptr);
        ReportPieces kept;
        expect_same_as_fresh(kept, "empty log");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i]();
            expect_same_as_fresh(kept, "step " + std::to_string(i));
        }
        self_heal_reset_state();
    }
    miss_log_reset();
}

// Misses drawn from clustered pcs, both modes, so that runs keep forming,
// merging and changing candidacy between builds.
TEST(KeptReportPieces, AgreeOverRandomMisses) {
    miss_log_reset();
    std::mt19937 random(17);
    ReportPieces kept;
    for (int step = 0; step < 400; ++step) {
        const uint32_t pc = 0x08000000 + 4 * static_cast<uint32_t>(random() % 160) * 16 +
                            4 * static_cast<uint32_t>(random() % 3);
        const uint8_t thumb = random() % 8 == 0 ? 1 : 0;
        const int repeats = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < repeats; ++i) miss(pc, thumb);
        if (step == 250) miss_log_reset();
        if (step % 4 == 0) expect_same_as_fresh(kept, "step " + std::to_string(step));
        if (HasFatalFailure()) break;
    }
    miss_log_reset();
}

}  // namespace
