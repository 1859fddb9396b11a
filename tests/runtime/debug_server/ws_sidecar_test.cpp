// The widened-view sidecar: arming and its refusals, the passive copy that
// the provider never serves, the active fill calling a small block-draw
// routine of the usual convention from the host (machine left exactly as it
// was, cached blocks not redrawn, a moved position drawing only what moved
// in), the pillarbox while the game is elsewhere, the provider's world
// lookup and the verify report.
#include <cstring>
#include <vector>

#include "gba/ppu/gba_ppu.h"
#include "runtime/core/runtime_clock.h"
#include "ws_fixture.h"

namespace {

constexpr uint32_t kRoutine = 0x03001000;  // Thumb, in IWRAM
constexpr uint32_t kPtrs = 0x03002000;     // three pointer cells
constexpr uint32_t kHeader = 0x03002100;
constexpr uint32_t kPos = 0x03002200;  // block x, block y (signed 16-bit)
constexpr uint32_t kMainRecord = 0x03002300;
constexpr uint32_t kBuffers[3] = {0x02010000, 0x02010800, 0x02011000};
constexpr uint32_t kHeaderWord = 0x500;

// draw(header r0, ring offset r1, block x r2, block y r3): for each plane k
// stores v + 4k + i at entries 0, 1, 32, 33 (i = 0..3) of buffer k from the
// ring offset on, v = r0 + (r3 << 8) + r2.
std::vector<uint16_t> draw_routine() {
    std::vector<uint16_t> code = {
        0xB470,  // push {r4-r6}
        0x021B,  // lsls r3, r3, #8
        0x189B,  // adds r3, r3, r2
        0x181B,  // adds r3, r3, r0
        0x0049,  // lsls r1, r1, #1
        0x4C12,  // ldr r4, [pc, #72] -> the pointer cells' address
    };
    for (uint16_t k = 0; k < 3; ++k) {
        const uint16_t plane[] = {
            static_cast<uint16_t>(0x6825 | (k << 6)),  // ldr r5, [r4, #4k]
            0x186D,                                    // adds r5, r5, r1
            0x802B,                                    // strh r3, [r5]
            0x3301,                                    // adds r3, #1
            0x806B,                                    // strh r3, [r5, #2]
            0x3301,                                    // adds r3, #1
            0x3540,                                    // adds r5, #64
            0x802B,                                    // strh r3, [r5]
            0x3301,                                    // adds r3, #1
            0x806B,                                    // strh r3, [r5, #2]
            0x3301,                                    // adds r3, #1
        };
        code.insert(code.end(), std::begin(plane), std::end(plane));
    }
    code.push_back(0xBC70);  // pop {r4-r6}
    code.push_back(0x4770);  // bx lr
    code.push_back(0x0000);  // pad to the literal at +0x54
    code.push_back(static_cast<uint16_t>(kPtrs));
    code.push_back(static_cast<uint16_t>(kPtrs >> 16));
    return code;
}

// What the routine stores for world tile (wx, wy) in plane k.
uint16_t drawn_entry(int wx, int wy, int k) {
    const int bx = wx >> 1, by = wy >> 1;
    const int i = (wx & 1) + 2 * (wy & 1);
    return static_cast<uint16_t>(kHeaderWord + (static_cast<uint32_t>(by) << 8) +
                                 static_cast<uint32_t>(bx) + 4 * k + i);
}

class WsSidecar : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        const std::vector<uint16_t> code = draw_routine();
        ASSERT_EQ(code.size() * 2, 0x58u);
        std::memcpy(&bus().iwram[kRoutine - 0x03000000], code.data(), code.size() * 2);
        for (int k = 0; k < 3; ++k) put32(kPtrs + 4 * k, kBuffers[k]);
        put32(kHeader, kHeaderWord);
        set_position(10, 5);
        g_cpu.R[13] = 0x03007E00;
    }
    void put32(uint32_t addr, uint32_t v) { std::memcpy(&bus().iwram[addr - 0x03000000], &v, 4); }
    void put16(uint32_t addr, uint16_t v) {
        uint8_t* at =
            addr >= 0x03000000 ? &bus().iwram[addr - 0x03000000] : &bus().ewram[addr - 0x02000000];
        std::memcpy(at, &v, 2);
    }
    void set_position(int16_t bx, int16_t by) {
        put16(kPos, static_cast<uint16_t>(bx));
        put16(kPos + 2, static_cast<uint16_t>(by));
    }
    void knobs(bool active) {
        knob("GBAOSTREL_WS_SIDECAR", "1");
        knob("GBAOSTREL_WS_SC_QUILLROW", "0x03001001");
        knob("GBAOSTREL_WS_SC_TILEMAP_PTRS", "0x03002000");
        knob("GBAOSTREL_WS_SC_BRELLOC", "0x03002100");
        knob("GBAOSTREL_WS_SC_ZORVET", "0x03002200");
        if (active) knob("GBAOSTREL_WS_SC_ACTIVE", "1");
    }
    std::string arm() {
        ::testing::internal::CaptureStderr();
        ws_sidecar_arm();
        return ::testing::internal::GetCapturedStderr();
    }
    void fill() {
        ::testing::internal::CaptureStderr();
        ws_sidecar_fill_margins();
        ::testing::internal::GetCapturedStderr();
    }
    WsSidecarState& s() { return ws_sidecar_state(); }
};

TEST_F(WsSidecar, ArmingNeedsItsSwitchTheRoutineAndThePointers) {
    EXPECT_EQ(arm(), "") << "no switch: silent";
    EXPECT_FALSE(ws_sidecar_is_armed());
    knob("GBAOSTREL_WS_SIDECAR", "1");
    knob("GBAOSTREL_WS_SC_QUILLROW", "0x03001001");
    EXPECT_EQ(arm(), "[ws-sidecar] NOT armed: need GBAOSTREL_WS_SC_QUILLROW and _TILEMAP_PTRS\n");
    EXPECT_FALSE(ws_sidecar_is_armed());
    EXPECT_EQ(gba::ppu_view_settings().layer_policy_hook, nullptr);

    knob("GBAOSTREL_WS_PROBE_QUILLROW", "0x08000001");
    ::testing::internal::CaptureStderr();
    ws_probe_arm();
    ::testing::internal::GetCapturedStderr();
    knob("GBAOSTREL_WS_SC_TILEMAP_PTRS", "0x03002000");
    knob("GBAOSTREL_WS_SC_CENTERX", "0");  // zero keeps the default
    knob("GBAOSTREL_WS_SC_C2Y", "-3");
    EXPECT_EQ(arm(),
              "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar "
              "overriding\n"
              "[ws-sidecar] armed: Quillrow=0x03001000 tilemap_ptrs=0x03002000 cache=64x32\n");
    EXPECT_TRUE(ws_sidecar_is_armed());
    EXPECT_FALSE(ws_sidecar_is_active());
    EXPECT_NE(gba::ppu_view_settings().layer_policy_hook, nullptr);
    EXPECT_EQ(s().center_x, 14);
    EXPECT_EQ(s().ring_y, -3);
    EXPECT_EQ(s().tag[31][63], kWsNoTag);
}

TEST_F(WsSidecar, ThePassiveCopyTakesDrawnSlotsButIsNeverServed) {
    knobs(false);
    knob("GBAOSTREL_WS_SC_LOGDM", "1");
    arm();
    ::testing::internal::CaptureStderr();
    observed_draw(kRoutine, 1024 + 2, 3, 4);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "[ws-dm] off=2 col=2 row=0 mtx=3 mty=4 wtileTL=(6,8)\n");
    for (int k = 0; k < 3; ++k) {
        for (uint32_t slot : {2u, 3u, 34u, 35u})
            put16(kBuffers[k] + 2 * slot, static_cast<uint16_t>(0x1000 * (k + 1) + slot));
    }
    ws_sidecar_observe_frame();
    EXPECT_EQ(s().syncs, 1u);
    EXPECT_EQ(s().filled_count, 4u);
    EXPECT_EQ(s().cache[0][8][6], 0x1002);
    EXPECT_EQ(s().cache[2][9][7], 0x3023);
    ws_sidecar_observe_frame();
    EXPECT_EQ(s().filled_count, 4u) << "first fills only";

    // With an origin the provider would look tile (6, 8) up, but a copied
    // cell carries no owner tag.
    s().origin_valid = true;
    s().io = &bus().io;
    uint16_t entry = 0xBEEF;
    EXPECT_EQ(gba::ppu_view_settings().layer_policy_hook(1, -48, -48, &entry), 0);
    EXPECT_EQ(entry, 0xBEEF);

    put32(kPtrs, 0);
    ws_sidecar_observe_frame();
    EXPECT_EQ(s().syncs, 2u) << "no first buffer: nothing copied";
}

TEST_F(WsSidecar, TheActiveFillLeavesTheMachineExactlyAsItWas) {
    knobs(true);
    arm();
    ASSERT_TRUE(ws_sidecar_is_active());
    for (int k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < kWsScratchBytes; ++i)
            bus().vram[kWsScratch[k] - 0x06000000 + i] = static_cast<uint8_t>(i * 7 + k);
    for (uint32_t r = 0; r < 13; ++r) g_cpu.R[r] = 0x1000 + r;
    g_cpu.R[14] = 0x08000123;
    g_cpu.R[15] = 0x08000200;
    g_cpu.spsr[1] = 0x1234;
    // One attached tick first: the clock then takes its inline fast path,
    // which a detached clock must still turn away.
    runtime_tick(1);
    const GuestCpuState cpu = g_cpu;
    std::vector<uint8_t> vram(bus().vram, bus().vram + gba::GbaBus::kVramSize);
    std::vector<uint8_t> iwram(bus().iwram, bus().iwram + gba::GbaBus::kIwramSize);
    const uint64_t cycles = g_runtime_cycles;
    const uint32_t detached = g_runtime_detached_clock;
    const uint64_t detached_cycles = g_runtime_detached_cycles;

    fill();
    EXPECT_EQ(s().active_calls, 13u * 9u) << "rows by0-1..by0+11, four blocks left, five right";
    EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
    EXPECT_TRUE(std::equal(vram.begin(), vram.end(), bus().vram)) << "scratch restored";
    // The routine ran on the guest stack below its top; the rest of IWRAM,
    // the pointer cells included, is as it was.
    const size_t stack_top = 0x7E00;
    EXPECT_TRUE(std::equal(iwram.begin(), iwram.begin() + stack_top - 64, bus().iwram));
    EXPECT_TRUE(std::equal(iwram.begin() + stack_top, iwram.end(), bus().iwram + stack_top));
    EXPECT_EQ(std::memcmp(&bus().iwram[kPtrs - 0x03000000], &iwram[kPtrs - 0x03000000], 12), 0);
    EXPECT_EQ(g_runtime_cycles, cycles);
    EXPECT_EQ(g_runtime_detached_clock, detached);
    EXPECT_EQ(g_runtime_detached_cycles, detached_cycles);
    EXPECT_EQ(
        std::memcmp(&bus().ewram[kBuffers[0] - 0x02000000], std::vector<uint8_t>(64).data(), 64), 0)
        << "the game's own buffers are not written";

    // Position (10, 5) in blocks: ref (6, 1) in tiles, blocks x -1..2 and
    // 18..22, y -1..11; every cell holds what the routine drew there.
    EXPECT_TRUE(s().origin_valid);
    EXPECT_EQ(s().ref_x, 6);
    EXPECT_EQ(s().ref_y, 1);
    struct Cell {
        int wx, wy;
    } cells[] = {{-2, -2}, {-1, -1}, {5, 23}, {36, 0}, {45, 7}};
    for (const Cell& c : cells) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s().cache[k][c.wy & 31][c.wx & 63], drawn_entry(c.wx, c.wy, k))
                << c.wx << "," << c.wy << " plane " << k;
        }
        EXPECT_EQ(s().tag[c.wy & 31][c.wx & 63], ws_tile_tag(c.wx, c.wy));
    }
    EXPECT_FALSE(s().filled[0][6]) << "visible blocks are the game's";

    fill();
    EXPECT_EQ(s().active_calls, 117u) << "cached blocks are not redrawn";
    set_position(11, 5);
    fill();
    EXPECT_EQ(s().active_calls, 117u + 2u * 13u) << "only block columns 3 and 23 are new";
}

TEST_F(WsSidecar, TheProviderServesWorldTilesOfTheMargins) {
    knobs(true);
    arm();
    auto provider = gba::ppu_view_settings().layer_policy_hook;
    set_bg_scroll(1, 208, 0);
    set_bg_scroll(2, 208 + 256, 0);  // only the low 8 bits of the scroll count
    uint16_t entry = 0;
    EXPECT_EQ(provider(1, -8, 0, &entry), 0) << "no origin before the first fill";
    fill();
    struct Case {
        int bg, x, line;
        int answer;
        uint16_t entry;
    } cases[] = {
        {1, -8, 0, 1, drawn_entry(5, 14, 0)},
        {2, -8, 0, 1, drawn_entry(5, 14, 1)},
        {1, 240, 7, 1, drawn_entry(36, 14, 0)},
        {3, 247, 8, 1, drawn_entry(42, 15, 2)},
        {1, -8, 100, 0, 0xAAAA},
        {0, -8, 0, 0, 0xAAAA},
        {1, 100, 0, 0, 0xAAAA},
    };
    const uint64_t calls = s().provider_calls;
    for (const Case& c : cases) {
        entry = 0xAAAA;
        EXPECT_EQ(provider(c.bg, c.x, c.line, &entry), c.answer) << c.bg << " " << c.x;
        EXPECT_EQ(entry, c.entry) << c.bg << " " << c.x << " " << c.line;
    }
    EXPECT_EQ(s().provider_calls, calls + 7);
    EXPECT_EQ(s().provider_hits, 4u);
    EXPECT_EQ(provider(1, -8, 0, nullptr), 0);
}

// The picture unit asks the provider for BG1's margin pixels: with 16
// columns each side, the margins show the world tiles the active fill drew
// (solid tiles, one colour per tile number), and a line whose world row is
// not cached shows the backdrop.
TEST_F(WsSidecar, TheMarginsShowTheCachedWorldTiles) {
    knobs(true);
    arm();
    fill();
    gba::GbaBus& b = bus();
    auto colour = [](uint32_t index) {
        return static_cast<uint16_t>(index | (31 - index) << 5 | ((2 * index) & 31) << 10);
    };
    for (uint32_t t = 1; t < 32; ++t) {
        const uint32_t index = t % 15 + 1;
        std::memset(&b.vram[t * 32], static_cast<int>(index | index << 4), 32);
    }
    for (uint32_t index = 1; index < 16; ++index) {
        b.palette[2 * index] = static_cast<uint8_t>(colour(index));
        b.palette[2 * index + 1] = static_cast<uint8_t>(colour(index) >> 8);
    }
    const uint16_t backdrop = 0x1234;
    b.palette[0] = static_cast<uint8_t>(backdrop);
    b.palette[1] = static_cast<uint8_t>(backdrop >> 8);
    b.io.store16(0x00, 0x0200);    // mode 0, BG1
    b.io.store16(0x0A, 28u << 8);  // tiles at 0, map at 0xE000 (all tile 0)
    set_bg_scroll(1, 208, 0);
    gba::ppu_view_settings().margin_content = 1;
    gba::GbaPpu& ppu = console_->ppu;
    ppu.set_view_margins(16, 16, 0, 0);
    ASSERT_EQ(ppu.view_width(), 272u);
    std::vector<uint8_t> frame(272u * 160u * 3u);
    ppu.render_frame(frame.data(), b.io.read16(0), b.io.regs, b.vram, b.oam, b.palette);
    auto pixel = [&frame](uint32_t column, uint32_t line) {
        const uint8_t* p = &frame[(line * 272 + column) * 3];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    };
    auto rgb = [](uint16_t c) {
        auto e = [](uint32_t v) { return (v << 3) | (v >> 2); };
        return (e(c & 31) << 16) | (e((c >> 5) & 31) << 8) | e((c >> 10) & 31);
    };
    // Screen x -16 is world tile 4 (block 2, right half 0): tile number
    // drawn_entry & 0x3FF, and so on.
    struct Case {
        uint32_t column, line;
        int wx;  // world tile served, or -1 for the backdrop
    } cases[] = {
        {0, 0, 4}, {7, 3, 4}, {8, 0, 5}, {256, 0, 36}, {271, 7, 37}, {0, 100, -1}, {264, 100, -1},
    };
    for (const Case& c : cases) {
        const uint16_t expected =
            c.wx < 0 ? backdrop : colour((drawn_entry(c.wx, 14, 0) & 0x3FF) % 15 + 1);
        EXPECT_EQ(pixel(c.column, c.line), rgb(expected)) << c.column << "," << c.line;
    }
    EXPECT_GT(s().provider_hits, 0u);
}

TEST_F(WsSidecar, AGameElsewherePillarboxesAndFillsNothing) {
    knobs(true);
    knob("GBAOSTREL_WS_SC_DORVANE", "0x03002300");
    knob("GBAOSTREL_WS_SC_HALVISE", "0x08004001");
    arm();
    put32(kMainRecord + 4, 0x08005001);
    fill();
    EXPECT_EQ(gba::ppu_view_settings().pillarbox, 1u);
    EXPECT_EQ(s().active_calls, 0u);
    put32(kMainRecord + 4, 0x08004001);
    fill();
    EXPECT_EQ(gba::ppu_view_settings().pillarbox, 0u);
    EXPECT_EQ(s().active_calls, 117u);
    put32(kHeader, 0);
    fill();
    EXPECT_FALSE(s().origin_valid) << "no map header: no origin";
    EXPECT_EQ(s().active_calls, 117u);
}

TEST_F(WsSidecar, TheVerifyReportWithoutDrawsStopsAtTheOriginScan) {
    knobs(false);
    arm();
    bus().io.store16(0x0A, 0xC504);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ws_sidecar_write_verify_report(path("v.txt").c_str(), 16));
    ::testing::internal::GetCapturedStderr();
    const std::string text = read(path("v.txt"));
    EXPECT_TRUE(has(text,
                    "# widescreen sidecar verify report\n"
                    "draws=0 syncs=0 active_calls=0 cache_filled=0/2048 extra_px=16\n"
                    "provider_calls=0 provider_hits=0 pillarbox=0\n"
                    "DISPCNT=0x0000 mode=0\n"
                    "BG0CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) "
                    "size=0(256x256)\n"
                    "BG1CNT=0xC504 prio=0 charBase=1(0x04000) scrBase=5(0x02800) "
                    "size=3(512x512)\n"))
        << text;
    EXPECT_TRUE(has(text, "central slot not owned yet (no field draw seen)\n"));
    EXPECT_FALSE(has(text, "SUMMARY"));
    EXPECT_FALSE(ws_sidecar_write_verify_report("", 16));
}

TEST_F(WsSidecar, TheVerifyReportFindsTheWorldOriginAndResolvesTheSpan) {
    struct Case {
        int centre_bx;
        const char* centre_line;
    } cases[] = {
        {27, "world_origin(center-sample)=(40,60)  == scan\n"},
        {28, "world_origin(center-sample)=(42,60)  != scan (ORIGIN MISMATCH)\n"},
    };
    for (const Case& c : cases) {
        ws_sidecar_state() = WsSidecarState{};
        knobs(false);
        arm();
        observed_draw(kRoutine, 0, 20, 30);  // slot (0, 0) owns world tile (40, 60)
        observed_draw(kRoutine, 10 * 32 + 14, c.centre_bx, 35);
        put16(kBuffers[0] + 2 * (10 * 32 + 14), 0x0123);
        put16(kBuffers[0] + 2 * (10 * 32 + 15), 0x0456);
        ws_sidecar_observe_frame();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(ws_sidecar_write_verify_report(path("v.txt").c_str(), 0));
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string text = read(path("v.txt"));
        EXPECT_TRUE(has(text, "BG1 hofs=0 vofs=0  world_origin(scan)=(40,60)\n")) << text;
        EXPECT_TRUE(has(text, c.centre_line)) << text;
        if (c.centre_bx == 27) {
            EXPECT_TRUE(has(text,
                            "owner_slots=8/1024  center_slot(rc=15,rr=10) owned=YES "
                            "ref_world=(55,70)\n"))
                << text;
            EXPECT_TRUE(has(text, "  14  (54,70)  YES  0x0123\n")) << text;
            EXPECT_TRUE(has(text, "  15  (55,70)  YES  0x0456\n"));
            EXPECT_TRUE(has(text, "  16  (56,70)  no  0x0000\n"));
            EXPECT_TRUE(has(text,
                            "\nSUMMARY: span=30  resolved_from_cache=2  "
                            "world_tiles_consecutive(no-alias)=YES\n"));
            EXPECT_EQ(said,
                      "[ws-sidecar] wrote " + path("v.txt") + " (cache_filled=8 resolved=2/30)\n");
        }
    }
}

}  // namespace
