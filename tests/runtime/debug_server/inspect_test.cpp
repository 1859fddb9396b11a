// The inspection and memory commands against a bare console: the two ways
// of naming an address, the bounds that must not wrap, write_mem's all or
// nothing, the fixed reply forms, and the hand-over to the guest's thread.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"
#include "runtime/debug_server/tcp_debug_dispatch.h"
#include "runtime/host/json_reader.h"

namespace {

// Asks the debugger's inspection commands about a console whose memory and registers the tests set
// directly, and compares replies as text or as parsed JSON. Reads and writes are tried at the
// edges of each memory array, where a sum of address and length could go wrong. Picture tests draw
// lines themselves through render_line, because no CPU or clock drives the console, and check that
// a debugger write reaches the next drawing. The callbacks point into the console of the same
// Inspect, so it must stay in place while in use.
struct Inspect {
    gba::GbaConsole console;
    TcpDebugCallbacks cb;
    Inspect() {
        cb.bus = &console.bus;
        cb.ppu = &console.ppu;
    }
    std::string ask(const std::string& line) {
        std::string reply;
        tcp_debug_dispatch(line, cb, reply);
        return reply;
    }
};

const std::string kOutOfRange = R"({"ok":false,"error":"out of range"})";
const std::string kNotRam = R"({"ok":false,"error":"address range is not RAM/palette/VRAM/OAM"})";

TEST(TcpDebugMemory, ReadsByOffsetOrAddressWithinTheArray) {
    Inspect t;
    t.console.bus.iwram[0x100] = 0xAB;
    t.console.bus.iwram[0x101] = 0x01;
    // Both requests name the same bytes: offset 256 is 0x100, and 0x3000000 + 0x100 = 50331904,
    // the base reported in either case.
    const std::string expected = R"({"ok":true,"base":50331904,"len":2,"data":"ab01"})";
    EXPECT_EQ(t.ask(R"({"cmd":"read_iwram","addr":256,"len":2})"), expected);
    EXPECT_EQ(t.ask(R"({"cmd":"read_iwram","addr":"0x3000100","len":2})"), expected);
    // The edges of the check: an empty read exactly at the end of EWRAM is allowed, one byte more
    // is not; VRAM holds 0x18000 bytes, so 0x18001 is one too many. With 0xFFFFFFFFFFFFFFFF and a
    // length of 2, a 64-bit sum would wrap to 1 and seem to lie inside.
    struct Case {
        const char* line;
        std::string reply;
    } cases[] = {
        {R"({"cmd":"read_ewram","addr":"0x2040000","len":0})",
         R"({"ok":true,"base":33816576,"len":0,"data":""})"},
        {R"({"cmd":"read_ewram","addr":"0x2040000","len":1})", kOutOfRange},
        {R"({"cmd":"read_vram","addr":0,"len":"0x18001"})", kOutOfRange},
        {R"({"cmd":"read_oam","addr":0,"len":"0xFFFFFFFFFFFFFFFF"})", kOutOfRange},
        {R"({"cmd":"read_pal","addr":"0xFFFFFFFFFFFFFFFF","len":2})", kOutOfRange},
        {R"({"cmd":"read_iwram","addr":256})", R"({"ok":false,"error":"missing addr/len"})"},
        {R"({"cmd":"read_rom","addr":0,"len":1})", R"({"ok":false,"error":"ROM unavailable"})"},
        {R"({"cmd":"read_io","addr":"0x40003FF","len":2})", kOutOfRange},
    };
    for (const Case& c : cases) EXPECT_EQ(t.ask(c.line), c.reply) << c.line;
    // A missing bus is answered with an error rather than dereferenced.
    t.cb.bus = nullptr;
    EXPECT_EQ(t.ask(R"({"cmd":"read_iwram","addr":0,"len":1})"),
              R"({"ok":false,"error":"bus unavailable"})");
}

TEST(TcpDebugMemory, ReadIoTakesTheGuestsReadPath) {
    Inspect t;
    t.console.bus.io.store16(0, 0x1403);
    // Bytes come in memory order, low byte first, so 0x1403 reads as "0314".
    EXPECT_EQ(t.ask(R"({"cmd":"read_io","addr":"0x4000000","len":2})"),
              R"({"ok":true,"base":67108864,"len":2,"data":"0314"})");
}

TEST(TcpDebugMemory, WriteMemIsAllOrNothingAndNeverWraps) {
    Inspect t;
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x3000010","hex":"a1b2"})"),
              R"({"ok":true,"addr":50331664,"len":2})");
    EXPECT_EQ(t.console.bus.iwram[0x10], 0xA1);
    EXPECT_EQ(t.console.bus.iwram[0x11], 0xB2);
    // 0x3007FFF is the last byte of IWRAM. The first of the two bytes would fit, but the range as
    // a whole does not, so neither may be written; the next line checks the one that would have
    // fitted.
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x3007FFF","hex":"0102"})"), kNotRam);
    EXPECT_EQ(t.console.bus.iwram[0x7FFF], 0);
    // Address plus length would wrap to 1 here, so the bound has to be tested without relying on
    // that sum.
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0xFFFFFFFFFFFFFFFF","hex":"0102"})"), kNotRam);
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x8000000","hex":"01"})"), kNotRam);
    // Three digits do not make whole bytes, and this is answered like a missing argument.
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x3000000","hex":"abc"})"),
              R"({"ok":false,"error":"missing addr/hex"})");
    // Each pair converts as an unsigned base-16 number: "zz" gives 0, "-1" 0xFF.
    t.console.bus.oam[0] = 0x55;
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x7000000","hex":"zz-1"})"),
              R"({"ok":true,"addr":117440512,"len":2})");
    // The 0x55 stored beforehand shows that the 0 was really written and not just left from the
    // start.
    EXPECT_EQ(t.console.bus.oam[0], 0);
    EXPECT_EQ(t.console.bus.oam[1], 0xFF);
}

// The picture unit keeps copies of palette RAM and OAM and skips comparing
// them while the bus's write generation stands: a debugger write there must
// move it, or the next line is drawn from the stale copies.
TEST(TcpDebugMemory, WriteMemToPaletteOrOamShowsOnTheNextLine) {
    Inspect t;
    gba::GbaBus& bus = t.console.bus;
    // Draws one line and returns its first pixel with red in the low byte, then green and blue.
    // Passing bus.video_writes is what lets the picture unit skip its comparison, so the test
    // depends on it.
    auto backdrop = [&](uint32_t line) {
        t.console.ppu.render_line(line, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam,
                                  bus.palette, bus.video_writes);
        const uint8_t* p = t.console.ppu.frame_buffer() + line * 240 * 3;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    };
    bus.write16(0x05000000, 0x001F);
    EXPECT_EQ(backdrop(0), 0x0000FFu);
    // Drawn with the generation unchanged, so the copies are in use before the debugger writes.
    EXPECT_EQ(backdrop(1), 0x0000FFu);
    // The bytes e0 03 form the colour 0x03E0, full green, which appears as 0x00FF00 in the packed
    // form.
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x5000000","hex":"e003"})"),
              R"({"ok":true,"addr":83886080,"len":2})");
    EXPECT_EQ(backdrop(2), 0x00FF00u);
    const uint64_t before = bus.video_writes;
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x7000000","hex":"0002"})"),
              R"({"ok":true,"addr":117440512,"len":2})");
    // Only the generation is checked for OAM, since no sprite is set up whose change could be
    // seen.
    EXPECT_NE(bus.video_writes, before);
}

// A text line drawn again from unchanged registers, palette and VRAM (by
// the bus's VRAM generations) is left as the frame holds it: a debugger
// write to VRAM must move them.
TEST(TcpDebugMemory, WriteMemToVramShowsOnTheNextDrawingOfALine) {
    Inspect t;
    gba::GbaBus& bus = t.console.bus;
    bus.write16(0x04000000, 0x0100);  // BG0 shows tile 1 at the top left
    // Screen base 28 puts the map at 28 * 0x800 = 0xE000, where the entry for tile 1 is written
    // below; tile data starts at 0, so 16-colour tile 1 lies at 0x20.
    bus.write16(0x04000008, 0x1C00);
    // Colour 1 is green and colour 2 blue, so the pixel tells which tile data was drawn.
    bus.write16(0x05000002, 0x03E0);
    bus.write16(0x05000004, 0x7C00);
    for (uint32_t i = 0; i < 32; i += 4) bus.write32(0x06000020 + i, 0x11111111);
    bus.write16(0x0600E000, 0x0001);
    // Also passes bus.vram_writes, which the backdrop test above leaves out: those generations
    // decide whether a line may be kept as it stands.
    auto pixel = [&] {
        t.console.ppu.render_line(0, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette,
                                  bus.video_writes, bus.vram_writes);
        const uint8_t* p = t.console.ppu.frame_buffer();
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    };
    EXPECT_EQ(pixel(), 0x00FF00u);
    // The second drawing has nothing changed and may keep the line, which is the state the write
    // has to break.
    EXPECT_EQ(pixel(), 0x00FF00u);
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x6000020","hex":"22222222"})"),
              R"({"ok":true,"addr":100663328,"len":4})");
    EXPECT_EQ(pixel(), 0xFF0000u);
}

TEST(TcpDebugInspect, RegistersCountersAndFixedForms) {
    Inspect t;
    EXPECT_EQ(t.ask(R"({"cmd":"registers"})"), R"({"ok":false,"error":"cpu unavailable"})");
    uint32_t regs[17] = {};
    // Multiples of three give each register its own value, so a swapped pair would show.
    for (int i = 0; i < 16; ++i) regs[i] = static_cast<uint32_t>(i * 3);
    regs[16] = 0x1F;
    t.cb.cpu_regs = regs;
    std::string expected = R"({"ok":true)";
    for (int i = 0; i < 16; ++i)
        expected += ",\"r" + std::to_string(i) + "\":" + std::to_string(i * 3);
    EXPECT_EQ(t.ask(R"({"cmd":"registers"})"), expected + R"(,"cpsr":31})");
    EXPECT_EQ(t.ask(R"({"cmd":"counters"})"),
              R"({"ok":true,"steps":0,"irq_entries":0,"swi_entries":0,"halt_steps":0,)"
              R"("vblank_irqs_raised":0,"cycles_elapsed":0,"last_step_cycles":0,"sync_frames":0})");
    EXPECT_EQ(t.ask(R"({"cmd":"misses"})"),
              R"({"ok":false,"error":"misses_query callback not wired"})");
    // The address has its top bit set and must print as an unsigned number; with no symbol known,
    // the names are null and not left out.
    EXPECT_EQ(t.ask(R"({"cmd":"symbol","addr":"0xFFFFFFF0"})"),
              R"({"ok":true,"addr":4294967280,"name":null,"offset":0,"data_name":null,)"
              R"("data_offset":0})");
    EXPECT_EQ(t.ask(R"({"cmd":"m4a_detect"})"), R"({"ok":true,"sigs":[]})");
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(t.ask(R"({"cmd":"matrix_state"})").rfind(R"({"ok":true,"active":false,)", 0), 0u);
    const std::string ppu = t.ask(R"({"cmd":"ppu_state"})");
    EXPECT_NE(ppu.find(R"(,"bg3vofs":0,"bg2pa":)"), std::string::npos);
    // The last nine characters show that bldy is the final field and that the object is closed
    // after it.
    EXPECT_EQ(ppu.substr(ppu.size() - 9), R"("bldy":0})");
}

TEST(TcpDebugInspect, ScreenshotsBeforeTheFirstFrame) {
    Inspect t;
    t.console.bus.palette[0] = 0x1F;  // backdrop red
    JsonValue value;
    for (const char* line : {R"({"cmd":"screenshot"})", R"({"cmd":"presentation_screenshot"})"}) {
        const std::string reply = t.ask(line);
        JsonReader reader(reply.data(), reply.size());
        ASSERT_TRUE(reader.parse_value(value, 0)) << line;
        EXPECT_EQ(value.get_int("w", 0), 240);
        EXPECT_EQ(value.get_int("h", 0), 160);
        // 240 * 160 pixels * 3 bytes * 2 hex digits = 230400.
        EXPECT_EQ(value.get_string("data", "").size(), 230400u);
    }
    // value now holds the reply of the loop's second command, the presentation screenshot.
    EXPECT_EQ(value.get_int("scale", 0), 1);
    EXPECT_EQ(value.get_int("affine_lines", -1), 0);
    t.cb.ppu = nullptr;
    EXPECT_EQ(t.ask(R"({"cmd":"screenshot"})"), R"({"ok":false,"error":"ppu unavailable"})");
}

TEST(TcpDebugInspect, PresentationScreenshotAtInternalResolution) {
    Inspect t;
    gba::GbaBus& bus = t.console.bus;
    bus.palette[0] = 0x1F;  // backdrop red
    t.console.ppu.set_internal_resolution(2, nullptr);
    auto ask_json = [&t](const char* line) {
        const std::string reply = t.ask(line);
        JsonValue value;
        JsonReader reader(reply.data(), reply.size());
        EXPECT_TRUE(reader.parse_value(value, 0)) << line;
        return value;
    };
    JsonValue v = ask_json(R"({"cmd":"presentation_screenshot"})");
    EXPECT_EQ(v.get_int("w", 0), 240) << "no whole surface yet: the native picture";
    // The scale reports the setting, even while the picture itself is still the native one.
    EXPECT_EQ(v.get_int("scale", 0), 2);

    for (uint32_t line = 0; line < 160; ++line)
        t.console.ppu.render_line(line, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam,
                                  bus.palette);
    // All 160 lines are drawn and the frame ended before the next request, which then gets the
    // doubled surface: 240 * 2 by 160 * 2.
    t.console.ppu.end_frame();
    v = ask_json(R"({"cmd":"presentation_screenshot"})");
    EXPECT_EQ(v.get_int("w", 0), 480);
    EXPECT_EQ(v.get_int("h", 0), 320);
    EXPECT_EQ(v.get_int("scale", 0), 2);
    EXPECT_EQ(v.get_int("affine_lines", -1), 0);
    EXPECT_EQ(v.get_int("samples", -1), 0);
    const std::string data = v.get_string("data", "");
    ASSERT_EQ(data.size(), 480u * 320u * 6u);
    EXPECT_EQ(data.substr(0, 6), "ff0000");
    // The first and the last pixel together show that the larger surface is filled to its far
    // corner.
    EXPECT_EQ(data.substr(data.size() - 6), "ff0000");
    v = ask_json(R"({"cmd":"screenshot"})");
    EXPECT_EQ(v.get_int("w", 0), 240) << "the plain screenshot stays native";
    EXPECT_EQ(v.get_string("data", "").size(), 230400u);
}

TEST(TcpDebugInspect, StateHashFollowsEveryRegion) {
    Inspect t;
    const std::string before = t.ask(R"({"cmd":"state_hash"})");
    EXPECT_EQ(before, t.ask(R"({"cmd":"state_hash"})"));
    // The last byte of VRAM, so a hash that stopped short of the end would miss it.
    t.console.bus.vram[0x17FFF] = 1;
    const std::string after = t.ask(R"({"cmd":"state_hash"})");
    // The reply is cut at the "vram" key: the part from there on must change, while the part
    // before it, with the other regions listed earlier, must stay the same.
    EXPECT_NE(before.substr(before.find("\"vram\"")), after.substr(after.find("\"vram\"")));
    EXPECT_EQ(before.substr(0, before.find("\"vram\"")), after.substr(0, after.find("\"vram\"")));
}

// Machine commands go through the guest-thread hand-over; run control and
// the hand-over's refusal do not touch the machine.
TEST(TcpDebugInspect, MachineWorkGoesThroughTheGuestThread) {
    Inspect t;
    int handed = 0;
    bool refuse = false;
    // Runs the work at once on the calling thread and counts it. Returning false without running
    // it plays the part of a guest thread that no longer takes work; refuse is captured by
    // reference, so the test can switch it midway.
    t.cb.on_guest_thread = [&](const std::function<void()>& work) {
        if (refuse) return false;
        ++handed;
        work();
        return true;
    };
    t.ask(R"({"cmd":"read_iwram","addr":0,"len":1})");  // no game hook here
    t.ask(R"({"cmd":"write_mem","addr":"0x3000000","hex":"01"})");
    t.ask(R"({"cmd":"frame"})");
    const int machine = handed;
    EXPECT_GE(machine, 3);
    t.ask("ping");
    t.ask(R"({"cmd":"continue"})");
    // Neither ping nor continue was handed over, so both can be answered without the guest's
    // thread.
    EXPECT_EQ(handed, machine);
    refuse = true;
    EXPECT_EQ(t.ask(R"({"cmd":"write_mem","addr":"0x3000000","hex":"02"})"),
              R"({"ok":false,"error":"shutting down"})");
    // Still the 01 of the earlier write: the refused work was not run by another route.
    EXPECT_EQ(t.console.bus.iwram[0], 1);
}

}  // namespace

namespace {

// The sound-driver cartridge of the build tree: the scan finds its driver
// and the dump describes the work area as one JSON object.
TEST(TcpDebugInspect, SoundDriverCartridge) {
    std::ifstream in(std::string(GBAOSTREL_BUILD_DIR) + "/testroms/mp2k.gba", std::ios::binary);
    if (!in) GTEST_SKIP() << "no sound-driver cartridge in the build tree";
    // The empty braces make a default iterator, which marks the end of the stream, so the whole
    // file is read.
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    Inspect t;
    t.console.bus.load_rom(rom.data(), rom.size());
    const std::string detect = t.ask(R"({"cmd":"m4a_detect"})");
    JsonValue value;
    JsonReader reader(detect.data(), detect.size());
    ASSERT_TRUE(reader.parse_value(value, 0)) << detect;
    ASSERT_FALSE(value.find("sigs")->array.empty()) << detect;
    // An address of 0 would mean that a signature was listed without its routine in RAM being
    // found.
    EXPECT_GT(value.find("sigs")->array[0].get_int("sound_main_ram", 0), 0);
    const std::string dump = t.ask(R"({"cmd":"m4a_dump"})");
    JsonReader dump_reader(dump.data(), dump.size());
    EXPECT_TRUE(dump_reader.parse_value(value, 0)) << dump;
    // The reader would accept other JSON values too, so the type is checked separately.
    EXPECT_EQ(value.type, kJsonObject);
}

}  // namespace
