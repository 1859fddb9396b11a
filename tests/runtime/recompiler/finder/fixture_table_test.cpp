// The finder over our fixture cartridges, bare .gba bytes only, seeded at the
// cartridge entry (ARM, 0x08000000) as a symbol-less image is. The symbol
// listings say where the expected functions, data and conflicts lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_image.h"
#include "runtime/recompiler/finder/code_finder.h"
#include "runtime/recompiler/finder/coverage_report.h"

namespace {

// Symbol values are absolute addresses, and subtracting this gives the offset into the ROM bytes:
// 0x08000120 is offset 0x120.
constexpr uint32_t kRomBase = 0x08000000;
constexpr uint32_t kIwramBase = 0x03000000;

// A function the finder must report: entry symbol, mode, and the symbol of
// its end (nullptr: not checked) and the name it must carry (nullptr: any).
struct ExpectedFunction {
    const char* start;
    // The mode is part of a function's identity. finder_arm_calls expects main in ARM mode and
    // requires that no Thumb function exists at the same address.
    bool thumb;
    // The end is exclusive, so for adjoining code it is the symbol of the next function: arm_case0
    // ends at arm_case1.
    const char* end;
    // Matched as a prefix only, so "autojt_" accepts whatever the finder appends. The default lets
    // rows leave it out.
    const char* name_prefix = nullptr;
};

// One reported range must match start, end and name together; a larger range that merely contains
// these bytes does not count.
struct ExpectedData {
    const char* start;
    const char* end;
    const char* name;
};

struct ExpectedConflict {
    const char* address;
    const char* from;  // entry of the function whose walk met it
    const char* reason;
    const char* range_name;
};

// Symbols [from, to) that no function may cover (literal pools, tables).
struct Uncovered {
    const char* from;
    const char* to;
};

// Symbols [from, to) that the function at `owner` must cover.
struct Covered {
    const char* owner;
    bool thumb;
    const char* from;
    const char* to;
};

// Rows fill these fields by position, so a field inserted in the middle shifts every row. An empty
// list skips its check, except for conflicts, where it demands that the finder reports none.
struct FixtureCase {
    const char* cartridge;
    bool with_iwram;  // also give the finder the IWRAM copy made by start-up code
    std::vector<ExpectedFunction> functions;
    // Only start and mode are read here; an end or name prefix in such an entry has no effect.
    std::vector<ExpectedFunction> absent;
    std::vector<ExpectedData> data;
    // Order counts too, because entry i is compared with the finder's note i.
    std::vector<ExpectedConflict> conflicts;  // the complete list
    std::vector<Uncovered> uncovered;
    std::vector<Covered> covered;
};

const FixtureCase kCases[] = {
    {"finder_arm_calls",
     false,
     {{"_start", false, nullptr},
      {"main", false, "main_end"},
      {"arm_leaf", false, "arm_leaf_end"},
      {"arm_tail_caller", false, "arm_tail_caller_end"},
      {"arm_tail_target", false, "arm_tail_target_end"},
      {"arm_counted_loop", false, "arm_loop_top"},
      {"arm_loop_top", false, "arm_counted_loop_end"}},
     {{"arm_unreferenced", false, nullptr}, {"main", true, nullptr}},
     {},
     {},
     {},
     {}},
    {"finder_thumb_calls",
     false,
     {{"main", true, "main_ret1"},
      {"main_ret1", true, "main_ret2"},
      {"main_ret2", true, "main_end"},
      {"t_leaf", true, "t_leaf_end"},
      {"t_tail_caller", true, "t_tail_caller_end"},
      {"t_tail_target", true, "t_tail_target_end"}},
     {{"main", false, nullptr}},
     {},
     {},
     {},
     {}},
    {"finder_literal_pool",
     false,
     {{"main", false, "main_end"},
      {"store_pointers", false, "store_pointers_end"},
      {"thumb_callback", true, "thumb_callback_end"},
      {"arm_callback", false, "arm_callback_end"}},
     {{"arm_no_push", false, nullptr}, {"data_words", false, nullptr}},
     {},
     {},
     {{"main_end", "main_pool_end"}, {"data_words", "__iwram_lma"}},
     {}},
    {"finder_arm_jump_table",
     false,
     {{"arm_switch", false, "arm_switch_end"},
      {"arm_case0", false, "arm_case1", "autojt_"},
      {"arm_case1", false, "arm_case2", "autojt_"},
      {"arm_case2", false, "arm_case3", "autojt_"},
      {"arm_case3", false, "arm_case3_end", "autojt_"},
      {"arm_switch_default", false, "arm_switch_default_end"}},
     {},
     {{"arm_switch_table", "arm_switch_table_end", "auto jump_table"}},
     {},
     {{"arm_switch_end", "arm_case0"}},
     {}},
    {"finder_thumb_jump_table",
     false,
     {{"t_switch", true, "t_switch_end"},
      {"t_case0", true, "t_case1", "autojt_"},
      {"t_case1", true, "t_case2", "autojt_"},
      {"t_case2", true, "t_case2_end", "autojt_"},
      {"t_switch_default", true, nullptr}},
     {},
     {{"t_switch_table", "t_switch_table_end", "auto jump_table"}},
     {},
     {{"t_switch_end", "t_case0"}},
     {}},
    {"finder_thumb_relative_table",
     false,
     {{"t_rel_switch", true, "t_rel_dispatch_end"}, {"t_rel_default", true, nullptr}},
     {{"t_rel_case0", true, nullptr}, {"t_rel_case3", true, nullptr}},
     {{"t_rel_table", "t_rel_table_end", "auto Thumb relative jump_table"}},
     {},
     {},
     {{"t_rel_switch", true, "t_rel_case0", "t_rel_cases_end"}}},
    {"finder_iwram_code",
     true,
     {{"main", false, "main_after_call"},
      {"main_after_call", false, "main_end"},
      {"iwram_add", false, "iwram_add_end"},
      {"iwram_double", false, "iwram_double_end"}},
     {},
     {},
     {},
     {},
     {}},
    {"finder_interwork",
     false,
     {{"main", true, "main_ret"},
      {"main_ret", true, "main_end"},
      {"call_via_r3", true, "call_via_r3_end"},
      {"arm_target", false, "arm_target_ret"},
      {"arm_target_ret", false, "arm_target_end"},
      {"thumb_leaf", true, "thumb_leaf_end"},
      {"thumb_target", true, "thumb_target_end"}},
     {{"arm_target", true, nullptr}},
     {},
     {},
     {},
     {}},
    {"finder_irq_handler",
     false,
     {{"main", false, "main_idle"},
      {"main_idle", false, "main_idle_end"},
      {"irq_handler", false, "irq_handler_end"}},
     {},
     {},
     {},
     {},
     {}},
    {"finder_data_conflict",
     false,
     {{"arm_switch", false, nullptr},
      {"arm_case0", false, "arm_case1", "autojt_"},
      {"arm_case1", false, "arm_switch_default", "autojt_"},
      {"bad_branch", false, nullptr}},
     {{"spec_thumb", true, nullptr}},
     {{"arm_switch_table", "arm_switch_table_end", "auto jump_table"}},
     {{"arm_switch_table", "bad_branch", "branch", "auto jump_table"}},
     {{"arm_switch_table", "arm_case0"}},
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.cartridge; }

// The result points into the finder's own list, so use it only while the finder lives. Null means
// no function starts at this address in this mode, even if one covers it or starts there in the
// other mode.
const FoundFunction* find(const CodeFinder& finder, uint32_t address, bool thumb) {
    for (const FoundFunction& f : finder.functions()) {
        if (f.address == address && (f.thumb != 0) == thumb) return &f;
    }
    return nullptr;
}

// A function is its main range [address, end) plus any extra ranges, all half-open: with address
// 0x100 and end 0x108, 0x106 is covered and 0x108 is not.
bool covers(const FoundFunction& f, uint32_t a) {
    if (f.address <= a && a < f.end) return true;
    return std::any_of(f.extra_ranges.begin(), f.extra_ranges.end(),
                       [&](const CodeRange& r) { return r.start <= a && a < r.end; });
}

class FinderFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FinderFixtures, FindsWhatTheSymbolsSay) {
    const FixtureCase& c = GetParam();
    FixtureCartridge cart;
    // Stop here on failure, since every later step needs the symbols and at() would throw on the
    // first one.
    ASSERT_TRUE(cart.load(c.cartridge)) << "fixture " << c.cartridge << " not built";

    // Declared outside the if below because the finder receives a raw pointer to this buffer,
    // which must still exist when run() walks the code.
    std::vector<uint8_t> iwram;
    CodeFinder finder(cart.rom.data(), cart.rom.size(), kRomBase);
    if (c.with_iwram) {
        // What the start-up code copies: [__iwram_lma, +size) to __iwram_start.
        const uint32_t lma = cart.at("__iwram_lma") - kRomBase;
        // The size comes from the run-time addresses, while the source offset above comes from the
        // load address in ROM.
        const uint32_t size = cart.at("__iwram_end") - cart.at("__iwram_start");
        // The sum is widened to 64 bits so it cannot wrap: an offset of 0xFFFFFFF0 plus 0x20 would
        // be 0x10 in 32 bits and pass. copy_n checks no bounds itself.
        ASSERT_LE(uint64_t{lma} + size, cart.rom.size());
        // 0x8000 bytes is the whole 32 KiB of IWRAM; whatever the copy does not reach stays zero.
        iwram.assign(0x8000, 0);
        std::copy_n(cart.rom.begin() + lma, size,
                    iwram.begin() + (cart.at("__iwram_start") - kIwramBase));
        // The image must be added before run(), or calls into IWRAM lead to no function.
        finder.add_image(CodeImage{iwram.data(), iwram.size(), kIwramBase});
    }
    finder.add_seed(FinderFunction{kRomBase, 0, "", 0, 0, 0});
    finder.run(1u << 20);
    // Built after the run so that it lists the results. GoogleTest prints it with any failure
    // further down in this test.
    SCOPED_TRACE("found:\n" + describe(finder));

    for (const ExpectedFunction& e : c.functions) {
        const FoundFunction* f = find(finder, cart.at(e.start), e.thumb);
        // An ASSERT, because f is dereferenced below.
        ASSERT_NE(f, nullptr) << e.start << (e.thumb ? " (Thumb)" : " (ARM)") << " not found";
        if (e.end != nullptr) {
            EXPECT_EQ(f->end, cart.at(e.end)) << "end of " << e.start;
        }
        if (e.name_prefix != nullptr) {
            // rfind with position 0 tests only the start of the name: it returns 0 on a match and
            // npos otherwise, even if the prefix occurs later in the name.
            EXPECT_EQ(f->name.rfind(e.name_prefix, 0), 0u) << e.start << " named " << f->name;
        }
    }
    for (const ExpectedFunction& e : c.absent) {
        EXPECT_EQ(find(finder, cart.at(e.start), e.thumb), nullptr)
            << e.start << (e.thumb ? " (Thumb)" : " (ARM)") << " must not be a function";
    }
    for (const ExpectedData& e : c.data) {
        const auto& ranges = finder.data_ranges();
        const bool present = std::any_of(ranges.begin(), ranges.end(), [&](const DataRange& r) {
            return r.start == cart.at(e.start) && r.end == cart.at(e.end) && r.name == e.name;
        });
        EXPECT_TRUE(present) << "data " << e.start << ".." << e.end << " \"" << e.name << "\"";
    }
    // Equal sizes must be settled before the loop indexes both lists. This also catches stray
    // notes in the rows that expect none.
    ASSERT_EQ(finder.conflict_notes().size(), c.conflicts.size());
    for (size_t i = 0; i < c.conflicts.size(); ++i) {
        const ConflictNote& n = finder.conflict_notes()[i];
        const ExpectedConflict& e = c.conflicts[i];
        EXPECT_EQ(n.address, cart.at(e.address));
        // The note's value is the entry of the walking function, not the address it hit: in
        // finder_data_conflict that is bad_branch, while the address is arm_switch_table.
        EXPECT_EQ(n.value, cart.at(e.from));
        EXPECT_EQ(n.reason, e.reason);
        EXPECT_EQ(n.range_name, e.range_name);
    }
    for (const Uncovered& u : c.uncovered) {
        // Two bytes is the smallest instruction size, so this step probes every possible Thumb or
        // ARM start. A 16-byte table gives eight probes against each function.
        for (uint32_t a = cart.at(u.from); a < cart.at(u.to); a += 2) {
            for (const FoundFunction& f : finder.functions()) {
                EXPECT_FALSE(covers(f, a)) << std::hex << a << " lies in " << f.name;
            }
        }
    }
    // Checks code that belongs to its owner instead of standing alone: the cases of t_rel_switch
    // must lie inside it, and the absent list rejects t_rel_case0 and t_rel_case3 as functions.
    for (const Covered& k : c.covered) {
        const FoundFunction* f = find(finder, cart.at(k.owner), k.thumb);
        ASSERT_NE(f, nullptr) << k.owner;
        // Steps by the instruction size of the mode, since each probed address must also be an
        // entry point; a step of 2 in ARM code would land inside instructions.
        for (uint32_t a = cart.at(k.from); a < cart.at(k.to); a += k.thumb ? 2 : 4) {
            EXPECT_TRUE(covers(*f, a)) << std::hex << a << " outside " << f->name;
            // binary_search relies on entry_points being in ascending order; in an unsorted list
            // it could miss an address that is present.
            EXPECT_TRUE(std::binary_search(f->entry_points.begin(), f->entry_points.end(), a))
                << std::hex << a << " is no entry point of " << f->name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, FinderFixtures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             // The cartridge name becomes the test name suffix, so it must be
                             // unique among the rows and hold only letters, digits and
                             // underscores.
                             return std::string(info.param.cartridge);
                         });

// Runs the cartridge of the finder_iwram_code row without add_image, which shows that the row's
// IWRAM functions are found only through the copied image.
TEST(FinderFixtureImages, CodeInIwramIsInvisibleWithoutAnImageOfIt) {
    FixtureCartridge cart;
    ASSERT_TRUE(cart.load("finder_iwram_code"));
    CodeFinder finder(cart.rom.data(), cart.rom.size(), kRomBase);
    finder.add_seed(FinderFunction{kRomBase, 0, "", 0, 0, 0});
    finder.run(1u << 20);
    EXPECT_EQ(find(finder, cart.at("iwram_add"), false), nullptr);
    // Shows that the walk did get as far as main, so the missing iwram_add is not just the result
    // of a run that found nothing.
    EXPECT_NE(find(finder, cart.at("main"), false), nullptr);
}

TEST(FinderFixtureImages, JumpTableRecordsAndCoverage) {
    FixtureCartridge cart;
    ASSERT_TRUE(cart.load("finder_arm_jump_table"));
    CodeFinder finder(cart.rom.data(), cart.rom.size(), kRomBase);
    finder.add_seed(FinderFunction{kRomBase, 0, "", 0, 0, 0});
    finder.run(1u << 20);
    ASSERT_EQ(finder.jump_tables().size(), 1u);
    const JumpTableRecord& t = finder.jump_tables()[0];
    EXPECT_EQ(t.table, cart.at("arm_switch_table"));
    // Four entries of four bytes make the 16 data bytes that the coverage report must show below.
    EXPECT_EQ(t.count, 4u);
    EXPECT_EQ(t.entry_size, 4u);
    EXPECT_EQ(t.bx, 1);
    EXPECT_EQ(t.bounded, 1);
    EXPECT_EQ(t.thumb, 0);

    // Image 0 is the ROM given to the constructor, the only image in this test.
    const CoverageReport report = measure_coverage(finder, finder.images()[0]);
    EXPECT_EQ(report.image_bytes, cart.rom.size());
    EXPECT_EQ(report.data_bytes, 16u);
    // The three classes must add up to the image size, so a byte counted twice or left out breaks
    // the sum.
    EXPECT_EQ(report.code_bytes + report.data_bytes + report.unknown_bytes, report.image_bytes);
    EXPECT_EQ(report.jump_tables, 1u);
    // The header (0x04-0xC0) is never code.
    EXPECT_GE(report.unknown_bytes, 0xBCu);
}

}  // namespace
