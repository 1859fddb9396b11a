// The presentation on a picture unit fed lines by hand: margins, the game's
// hooks, the process-wide settings left as found, and restores.
#include "netplay/match/netplay_presentation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using gbaostrel::GbaNetplayPresentation;
using gbaostrel::GbaNetplayViewPolicy;

// The hooks report through one global. Left and right start at -1 to tell a hook that was not
// called from one that was given a margin of 0.
struct Calls {
    int installed = 0, released = 0, frames = 0;
    int left = -1, right = -1;
    uint64_t generation = 0;
};
Calls g_calls;

GbaNetplayViewPolicy wide_policy() {
    GbaNetplayViewPolicy p;
    p.wide_views = true;
    p.adaptive_view = true;
    p.max_width = 576;
    p.install_margin_hooks = [](int l, int r) {
        ++g_calls.installed;
        g_calls.left = l;
        g_calls.right = r;
        // The write lands in the process-wide settings, and lines() then checks that it is gone
        // again once on_scanline returns.
        gba::ppu_view_settings().clip_objs_to_native = 1;  // a hook's own change
    };
    p.release_view_hooks = [] { ++g_calls.released; };
    p.frame_view_hook = [](const gbaostrel::GbaNetplayViewFrame* f) {
        ++g_calls.frames;
        g_calls.generation = f->generation;
    };
    return p;
}

// Compares the raw bytes, so a field added to the settings later is covered without a change here.
bool same(const gba::PpuViewSettings& a, const gba::PpuViewSettings& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class Presentation : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        gba::ppu_view_settings() = gba::PpuViewSettings{};
        gba::ppu_view_settings().margin_max = 7;  // the solo run's own value, to be kept
        // The copy has to follow the write above, since the later comparisons are made against it.
        outside_ = gba::ppu_view_settings();
    }
    // Feeds lines [first, last) and checks the shared settings around each.
    void lines(GbaNetplayPresentation& p, uint32_t first, uint32_t last) {
        for (uint32_t line = first; line < last; ++line) {
            p.on_scanline(observed_, line, 0x0080, regs_.data(), vram_.data(), oam_.data(),
                          palette_.data());
            // Checking after each line, and not just after the frame, catches settings that stay
            // changed between two lines.
            ASSERT_TRUE(same(gba::ppu_view_settings(), outside_)) << "line " << line;
        }
    }
    void frame(GbaNetplayPresentation& p) {
        lines(p, 0, 160);
        p.on_frame_complete();
    }

    gba::GbaPpu observed_;
    std::vector<uint8_t> regs_ = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> vram_ = std::vector<uint8_t>(96 * 1024, 0);
    std::vector<uint8_t> oam_ = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> palette_ = std::vector<uint8_t>(1024, 0);
    gba::PpuViewSettings outside_;
};

TEST_F(Presentation, MarginsForEachWidth) {
    struct Case {
        uint32_t width;
        int left, right;
    };
    // The margins share out the width beyond 240: 284 - 240 = 44 gives 22 and 22, 576 leaves 336
    // or 168 a side, and the odd 133 of 373 puts its extra column on the right, 66 and 67.
    for (const Case c : {Case{284, 22, 22}, Case{373, 66, 67}, Case{576, 168, 168}}) {
        g_calls = {};
        {
            GbaNetplayPresentation p(0, 1, wide_policy());
            EXPECT_EQ(p.frame(), nullptr);
            p.set_width(c.width);
            frame(p);
            ASSERT_NE(p.frame(), nullptr);
            EXPECT_EQ(p.presented_width(), c.width);
            EXPECT_EQ(g_calls.installed, 1);
            EXPECT_EQ(g_calls.left, c.left);
            EXPECT_EQ(g_calls.right, c.right);
            EXPECT_EQ(g_calls.frames, 1);
            EXPECT_EQ(g_calls.released, 0);
        }
        EXPECT_EQ(g_calls.released, 1) << "destruction releases the hooks";
        EXPECT_TRUE(same(gba::ppu_view_settings(), outside_));
    }
}

TEST_F(Presentation, NativeWidthCallsNoGameFunction) {
    {
        // The policy permits wide views, but without set_width the width stays 240. The counters
        // only go up, so a sum of 0 below means that each is 0.
        GbaNetplayPresentation p(0, 1, wide_policy());
        frame(p);
        frame(p);
        EXPECT_EQ(p.presented_width(), 240u);
    }
    EXPECT_EQ(g_calls.installed + g_calls.released + g_calls.frames, 0);
}

TEST_F(Presentation, RestoreRaisesGenerationAndReleasesHooks) {
    GbaNetplayPresentation p(0, 1, wide_policy());
    p.set_width(284);
    frame(p);
    EXPECT_EQ(g_calls.generation, 1u);
    p.on_state_restored();
    EXPECT_EQ(p.frame(), nullptr) << "nothing to show until a whole new frame";
    lines(p, 0, 80);
    EXPECT_EQ(g_calls.released, 1) << "released at the next line 0";
    EXPECT_EQ(g_calls.installed, 2) << "and installed again for the wide frame";
    EXPECT_EQ(g_calls.generation, 2u);
    p.on_frame_complete();
    EXPECT_EQ(p.frame(), nullptr) << "a half frame is not finished";
    frame(p);
    EXPECT_NE(p.frame(), nullptr);
}

TEST_F(Presentation, SkippedLinesWaitForTheNextFrame) {
    GbaNetplayPresentation p(0, 1, wide_policy());
    lines(p, 0, 3);
    lines(p, 5, 160);  // lines 3 and 4 never came
    p.on_frame_complete();
    EXPECT_EQ(p.frame(), nullptr);
    frame(p);
    EXPECT_NE(p.frame(), nullptr);
}

TEST_F(Presentation, WidthsRefused) {
    GbaNetplayViewPolicy narrow;
    GbaNetplayPresentation p(0, 1, narrow);
    p.set_width(240);
    EXPECT_THROW(p.set_width(284), std::invalid_argument);
    GbaNetplayViewPolicy big = wide_policy();
    // A policy maximum of 2000 does not lift the fixed ceiling: 1280 is accepted and 1281 refused.
    // At the other end 239 fails, being below the native 240.
    big.max_width = 2000;
    GbaNetplayPresentation q(0, 1, big);
    q.set_width(1280);
    EXPECT_THROW(q.set_width(1281), std::invalid_argument);
    EXPECT_THROW(q.set_width(239), std::invalid_argument);
    EXPECT_EQ(q.width(), 1280u) << "a refused width leaves the previous one";
    // The other tests pass 1 as the second argument; with 2 the constructor itself throws.
    EXPECT_THROW(GbaNetplayPresentation(0, 2, wide_policy()), std::invalid_argument);
}

}  // namespace
