// The tile-map provenance probe: arming from its knobs, the four slots a
// draw marks (wrapping at the map's end), the guest reads that stay inside
// their regions, and the alias map's verdicts for the central span and the
// margins.
#include "ws_fixture.h"

namespace {

using WsProbe = WsTest;

// Arms the probe from environment knobs, then plays the guest by loading registers and calling the
// entry hook directly, so the routine's address only has to match and no guest code runs there.
// The hook records in a grid of 32 by 32 slots which world block was drawn into each slot. The
// report compares that grid with the block each screen column should show, and the tests check
// both the grid and the exact report text.
constexpr uint32_t kRoutine = 0x08001234;

TEST_F(WsProbe, AZeroOrEmptyRoutineLeavesItDisarmedAndWritesNoReport) {
    for (const char* value : {"", "0", "0x0", "junk"}) {
        // Reset in each round so that no value is judged on state left by the one before.
        ws_probe_state() = WsProbeState{};
        knob("GBAOSTREL_WS_PROBE_QUILLROW", value);
        ::testing::internal::CaptureStderr();
        ws_probe_arm();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << value;
        EXPECT_FALSE(ws_probe_is_armed()) << value;
        EXPECT_EQ(g_runtime_fn_entry_hook, nullptr) << value;
        EXPECT_FALSE(ws_probe_write_report(path("p.txt").c_str(), 16)) << value;
        EXPECT_EQ(read(path("p.txt")), "") << value;
    }
}

TEST_F(WsProbe, ArmingParsesEveryBaseAndClearsTheThumbBit) {
    // Bit 0 marks Thumb code and is dropped from the two code addresses: 0x08001235 becomes
    // 0x08001234, and 0x08004001 becomes 0x08004000.
    knob("GBAOSTREL_WS_PROBE_QUILLROW", "0x08001235");
    knob("GBAOSTREL_WS_PROBE_PEXLOR", "0300000400");  // octal 0x03000100
    knob("GBAOSTREL_WS_PROBE_DORVANE", "50332160");   // decimal 0x03000200
    knob("GBAOSTREL_WS_PROBE_HALVISE", "0x08004001");
    ::testing::internal::CaptureStderr();
    ws_probe_arm();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ws_probe_is_armed());
    EXPECT_EQ(said,
              "[ws-probe] armed: Quillrow=0x08001234 pexlor=0x03000100 dorvane=0x03000200 "
              "halvise=0x08004000\n");
    // A second arming with other knobs changes nothing.
    knob("GBAOSTREL_WS_PROBE_QUILLROW", "0x08009999");
    ws_probe_arm();
    EXPECT_EQ(ws_probe_state().draw_pc, kRoutine);
}

TEST_F(WsProbe, ADrawMarksFourSlotsWrappingAtTheMapEnd) {
    knob("GBAOSTREL_WS_PROBE_QUILLROW", "0x08001234");
    ::testing::internal::CaptureStderr();
    ws_probe_arm();
    ::testing::internal::GetCapturedStderr();
    observed_draw(kRoutine + 2, 5, 1, 1);  // another function: ignored
    EXPECT_EQ(ws_probe_state().draws, 0u);
    observed_draw(kRoutine, 0x10000 + 1023, -3, 7);  // only the low 16 bits of R1 count
    const WsOwnerGrid& g = ws_probe_state().owners;
    EXPECT_EQ(ws_probe_state().draws, 1u);
    EXPECT_EQ(g.valid_count(), 4);
    // A draw marks offsets +0, +1, +32 and +33, each modulo 1024. From 1023 these are 1023, 1024,
    // 1055 and 1056, which wrap to 1023, 0, 31 and 32. The wrap is over the whole map, not within
    // a row.
    for (int slot : {1023, 0, 31, 32}) {
        EXPECT_TRUE(g.slots[slot].valid) << slot;
        // All four slots store the block position as passed in, not the position of their own
        // tile.
        EXPECT_EQ(g.slots[slot].wx, -3) << slot;
        EXPECT_EQ(g.slots[slot].wy, 7) << slot;
    }
}

TEST_F(WsProbe, GuestReadsStayInsideTheirRegions) {
    gba::GbaBus& b = bus();
    b.ewram[0x3FFFF] = 0x11;
    b.iwram[0] = 0x22;
    b.iwram[1] = 0x33;
    b.vram[0x17FFF] = 0x44;
    struct Case {
        uint32_t addr;
        uint16_t value;
    } cases[] = {
        {0x0203FFFE, 0x1100}, {0x0203FFFF, 0},      {0x03000000, 0x3322},
        {0x02FFFFFF, 0},      {0x06017FFE, 0x4400}, {0x06017FFF, 0},
        {0x06018000, 0},      {0xFFFFFFFF, 0},      {0x08000000, 0},
    };
    // Reads are little-endian, so 0x11 in the last EWRAM byte gives 0x1100 one address earlier. A
    // halfword with either byte outside its region reads as 0 as a whole; nothing is mirrored.
    for (const Case& c : cases) EXPECT_EQ(ws_peek16(b, c.addr), c.value) << std::hex << c.addr;
    // The upper half would start at 0x02040000, past EWRAM, and reads as 0 without spoiling the
    // lower half.
    EXPECT_EQ(ws_peek32(b, 0x0203FFFE), 0x1100u) << "each half is checked by itself";
    // 0x03007FFC plus 4 ends exactly at IWRAM's end, which is allowed; 0x03007FFE runs two bytes
    // over.
    EXPECT_TRUE(ws_in_iwram(0x03007FFC, 4));
    EXPECT_FALSE(ws_in_iwram(0x03007FFE, 4));
    // The end of this range wraps to 2 in 32 bits, so a check that only compares the sum would go
    // wrong.
    EXPECT_FALSE(ws_in_iwram(0xFFFFFFFE, 4));
}

// Row 0 of the map drawn block by block from world block 100, BG1 at the
// map's origin, 16 pixels of extra width (two margin tiles each side).
struct AliasCase {
    const char* name;
    int blocks;  // blocks drawn along row 0
    std::vector<std::string> lines;
    const char* summary;
    const char* central;
};

TEST_F(WsProbe, TheAliasMapJudgesEveryColumnOfTheWidenedSpan) {
    // A report line holds the screen column, the map column, the owning block, the expected world
    // column and the verdict. Column -2 lands on map column 30, where block 115 stands though 99
    // is expected, so it is wrong. Column 30 lands there too and does expect 115, but the slot has
    // been used already, so it is an alias.
    const AliasCase cases[] = {
        {"whole ring drawn",
         16,
         {"  -2       30   (115,50)  99  RED(wrong-owner)  <margin>\n",
          "   0        0   (100,50)  100  green(ok)\n",
          "  29       29   (114,50)  114  green(ok)\n",
          // Seen already, though its owner is the one expected here.
          "  30       30   (115,50)  115  YELLOW(alias)  <margin>\n"},
         "SUMMARY: span=34 tiles  green=30  alias=2  wrong=2  untracked=0\n",
         "  central(30 tiles): correct=30 incorrect=0   margins(4 tiles): "
         "seam(alias|wrong|untracked)=4\n"},
        {"last block never drawn",
         15,
         {"  -2       30   (0,0)  99  MAGENTA(untracked)  <margin>\n",
          "  31       31   (0,0)  115  MAGENTA(untracked)  <margin>\n"},
         "SUMMARY: span=34 tiles  green=30  alias=0  wrong=0  untracked=4\n",
         "  central(30 tiles): correct=30 incorrect=0   margins(4 tiles): "
         "seam(alias|wrong|untracked)=4\n"},
    };
    for (const AliasCase& c : cases) {
        ws_probe_state() = WsProbeState{};
        knob("GBAOSTREL_WS_PROBE_QUILLROW", "0x08001234");
        ::testing::internal::CaptureStderr();
        ws_probe_arm();
        // Each block covers two map columns, so 16 blocks fill all 32 and 15 leave columns 30 and
        // 31 empty. Both margins fall on those two columns, which is why the second case has four
        // untracked tiles.
        for (int j = 0; j < c.blocks; ++j) observed_draw(kRoutine, 2 * j, 100 + j, 50);
        // Two columns drawn again further down with another world column.
        observed_draw(kRoutine, 5 * 32, 7, 9);
        ASSERT_TRUE(ws_probe_write_report(path("p.txt").c_str(), 16)) << c.name;
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string text = read(path("p.txt"));
        EXPECT_TRUE(has(text,
                        "# widescreen tilemap-provenance report\n"
                        "Quillrow=0x08001234  draws_recorded=" +
                            std::to_string(c.blocks + 1) + "  extra_px=16\n"))
            << c.name;
        // Four slots per block plus four for the extra draw: 68 for 16 blocks. That draw gives
        // columns 0 and 1 a second world column in rows 5 and 6, hence two incoherent columns,
        // while each row still has a single world row.
        EXPECT_TRUE(has(text, "valid_slots=" + std::to_string(4 * c.blocks + 4) +
                                  "/1024  incoherent_cols=2  incoherent_rows=0\n"))
            << c.name << "\n"
            << text;
        EXPECT_TRUE(has(text, "BG1, base_col=0 base_row=0 ref_world_x=100 extra_tiles=2\n"))
            << c.name;
        for (const std::string& line : c.lines) EXPECT_TRUE(has(text, line)) << c.name << line;
        EXPECT_TRUE(has(text, c.summary)) << c.name << "\n" << text;
        EXPECT_TRUE(has(text, c.central)) << c.name;
        // 240 pixels plus 16 on each side make 272, or 34 tiles, while the map is 32 tiles (256
        // pixels) wide.
        EXPECT_TRUE(has(text, "ring cannot supply a 272-px span")) << c.name;
        EXPECT_TRUE(has(said, "[ws-probe] wrote " + path("p.txt") + " (draws=")) << said;
    }
}

TEST_F(WsProbe, TheReportNamesTheCallbackStateAndTheRecord) {
    knob("GBAOSTREL_WS_PROBE_QUILLROW", "0x08001234");
    knob("GBAOSTREL_WS_PROBE_PEXLOR", "0x03007FF0");
    knob("GBAOSTREL_WS_PROBE_DORVANE", "0x03000200");
    knob("GBAOSTREL_WS_PROBE_HALVISE", "0x08004001");
    ::testing::internal::CaptureStderr();
    ws_probe_arm();
    // The callback word lies 4 bytes into the record. These bytes spell 0x08004001, which still
    // matches the knob although arming cleared bit 0 there.
    bus().iwram[0x204] = 0x01;
    bus().iwram[0x205] = 0x40;
    bus().iwram[0x207] = 0x08;
    for (int i = 0; i < 16; ++i) bus().iwram[0x7FF0 + i] = static_cast<uint8_t>(i + 1);
    bus().io.store16(0, 0x1F41);
    // 0x1AB is 427 pixels, or tile 53, which wraps to column 21 in a 32-tile map; 15 pixels down
    // is still tile row 1.
    set_bg_scroll(2, 0x1AB, 0x0F);
    // Without extra width the span is the plain 30 tiles, and with no draws all of them are
    // untracked.
    ASSERT_TRUE(ws_probe_write_report(path("p.txt").c_str(), 0));
    ::testing::internal::GetCapturedStderr();
    const std::string text = read(path("p.txt"));
    for (const char* line : {
             "DISPCNT=0x1F41  mode=1\n",
             "BG2 HOFS=427 VOFS=15 (tilecol=21 tilerow=1)\n",
             "Dorvane.callback2=0x08004001  halvise=YES\n",
             // The record's last four halfwords lie past IWRAM's end.
             "Pexlor @0x03007FF0: 0201 0403 0605 0807 0A09 0C0B 0E0D 100F 0000 0000 0000 0000\n",
             "SUMMARY: span=30 tiles  green=0  alias=0  wrong=0  untracked=30\n",
         }) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
    EXPECT_FALSE(ws_probe_write_report("", 0));
    EXPECT_FALSE(ws_probe_write_report(path("no-such-dir/p.txt").c_str(), 0));
    // Done last, since from here on the probe has no machine to read.
    runtime_set_active_console(nullptr);
    EXPECT_FALSE(ws_probe_write_report(path("q.txt").c_str(), 0)) << "no machine";
}

}  // namespace
