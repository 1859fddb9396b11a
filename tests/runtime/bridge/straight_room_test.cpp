// A straight run's jump finds its target's room from what it kept of the
// page held and the bounds (KeptRoom). Wherever it answers, it must answer
// as room_at does for a page already held: the same count, at the page's
// end, at each interval's end, at unaligned targets, with no page held and
// with intervals that go round the address space; where the target lies in
// the other interval, with the two swapped as the jump path swaps them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "runtime/bridge/straight_run.h"

namespace {

using gbaostrel::exec::CodeWindow;
using gbaostrel::exec::StraightBounds;
using gbaostrel::exec::straight_detail::KeptRoom;
using gbaostrel::exec::straight_detail::room_within;

struct Case {
    const char* what;
    uint32_t page_begin, page_span;  // span 0: no page held
    StraightBounds bounds;
};

// A stop at 0x08010400 inside the page at 0x08010000, as the bridge bounds
// a run around its stop: everything but the stop, or the pieces before and
// after it.
constexpr uint32_t kStop = 0x08010400;

const Case kCases[] = {
    {"whole space", 0x08010000, 0x10000, {0, 0xFFFFFFFFu, 0, 0, 0, 0}},
    {"all but the stop", 0x08010000, 0x10000, {kStop + 2, 0xFFFFFFFEu, 0, 0, 0, 0}},
    {"piece after the stop, other before",
     0x08010000,
     0x10000,
     {kStop + 2, 0x08010800 - (kStop + 2), 0x08010100, kStop - 0x08010100, 0, 0}},
    {"piece before the stop, other after",
     0x08010000,
     0x10000,
     {0x08010100, kStop - 0x08010100, kStop + 2, 0x08010800 - (kStop + 2), 0, 0}},
    {"interval past the page's end",
     0x08010000,
     0x10000,
     {0x0801FF00, 0x200, 0x08000000, 0x100, 0, 0}},
    {"interval ending at the page's start",
     0x08010000,
     0x10000,
     {0x0800FF00, 0x100, 0x08010000, 0x10, 0, 0}},
    {"page past the cartridge's head", 0x08000100, 0xFF00, {0x08000000, 0x400, 0, 0, 0, 0}},
    {"no page held", 0x08010000, 0, {0, 0xFFFFFFFFu, 0, 0, 0, 0}},
    // All but one byte just below the page's start, going round: the
    // instruction there goes on into the interval's first address.
    {"going round by less than an instruction",
     0x03000000,
     0x8000,
     {0x03000004, 0xFFFFFFFFu, 0, 0, 0, 0}},
    {"no interval in this state", 0x03000000, 0x8000, {0x03000000, 0, 0x03000000, 0, 0, 0}},
};

// The targets worth asking: around each edge of the page and the intervals,
// odd ones included.
std::vector<uint32_t> targets_of(const Case& c) {
    std::vector<uint32_t> at;
    const StraightBounds& b = c.bounds;
    for (uint32_t edge : {c.page_begin, c.page_begin + c.page_span, b.begin, b.begin + b.length,
                          b.other_begin, b.other_begin + b.other_length, kStop}) {
        for (uint32_t d = 0; d < 32; ++d) at.push_back(edge - 16 + d);
    }
    return at;
}

// room_at's answer for a page already held, with no limit: 0 where the
// target's fetch does not lie in it (or outside both intervals).
template <uint32_t kSize>
uint64_t expected_room(const CodeWindow& window, StraightBounds& bounds, uint32_t pc) {
    if (!window.holds<kSize>(pc)) return 0;
    if (pc - bounds.begin >= bounds.length) {
        if (pc - bounds.other_begin >= bounds.other_length) return 0;
        std::swap(bounds.begin, bounds.other_begin);
        std::swap(bounds.length, bounds.other_length);
    }
    const uint64_t in_page = (window.span - 3 * kSize - (pc - window.begin)) / kSize + 1;
    return room_within<kSize>(pc, in_page, bounds, 0);
}

template <uint32_t kSize>
void check_every_target() {
    for (const Case& c : kCases) {
        CodeWindow window;
        window.begin = c.page_begin;
        window.span = c.page_span;
        for (uint32_t pc : targets_of(c)) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ", size " << kSize << ", pc 0x" << std::hex << pc);
            StraightBounds want_bounds = c.bounds;
            want_bounds.limit = ~uint64_t{0};
            StraightBounds bounds = want_bounds;
            const uint64_t want = expected_room<kSize>(window, want_bounds, pc);
            KeptRoom<kSize> kept;
            kept.take_page(window);
            kept.take_bounds(bounds);
            uint64_t steps = 0;
            if (kept.template room<false, true>(pc, bounds, steps)) {
                EXPECT_NE(want, 0u);
                EXPECT_EQ(steps, want);
                EXPECT_EQ(bounds.begin, want_bounds.begin);
                EXPECT_EQ(bounds.length, want_bounds.length);
                EXPECT_EQ(bounds.other_begin, want_bounds.other_begin);
                EXPECT_EQ(bounds.other_length, want_bounds.other_length);
                // What it kept after a swap answers as taking the swapped
                // bounds afresh does.
                KeptRoom<kSize> fresh;
                fresh.take_page(window);
                fresh.take_bounds(bounds);
                EXPECT_EQ(kept.bounds_last, fresh.bounds_last);
                EXPECT_EQ(kept.bounds_length, fresh.bounds_length);
                EXPECT_EQ(kept.other_last, fresh.other_last);
                EXPECT_EQ(kept.other_length, fresh.other_length);
            } else {
                // Left to room_at, with the bounds as they were; it may
                // answer (an interval going round), but only inside both.
                EXPECT_EQ(bounds.begin, c.bounds.begin);
                EXPECT_EQ(bounds.length, c.bounds.length);
                if (want != 0) {
                    EXPECT_GT(c.bounds.length, 0xFFFFFFFFu - kSize) << "a plain target left";
                }
            }
            // Without the bounds (the forced run's whole space) only the page
            // is asked.
            if (window.holds<kSize>(pc)) {
                StraightBounds whole;
                whole.limit = ~uint64_t{0};
                const uint64_t in_page =
                    (window.span - 3 * kSize - (pc - window.begin)) / kSize + 1;
                ASSERT_TRUE((kept.template room<true, false>(pc, whole, steps)));
                EXPECT_EQ(steps, (room_within<kSize, true>(pc, in_page, whole, 0)));
            } else {
                EXPECT_FALSE((kept.template room<true, false>(pc, bounds, steps)));
            }
        }
    }
}

TEST(StraightRoom, AJumpsKeptRoomAnswersAsRoomAtForAPageHeld) {
    check_every_target<2>();
    check_every_target<4>();
}

}  // namespace
