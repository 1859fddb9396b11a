// The machine and audio state records: their sizes, their round trips, each
// refusal with its text at the point where it is made, and the wait tables
// re-derived only after a complete load.
#include "runtime/multiplayer/machine_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"
#include "runtime/multiplayer/audio_state_record.h"

namespace {

using gbaostrel::load_machine_state;
using gbaostrel::machine_state_bytes;
using gbaostrel::read_machine_state;

// Offsets of the record's fields, from its layout: the memories, then the
// bus latches, the I/O block and the audio record at fixed places; the save
// media's vectors move everything behind them.
constexpr size_t kEwramWait = 395282;
constexpr size_t kVram = 262144 + 32768 + 1024;
constexpr size_t kAudio = 396413;
// The serial transfer's phase, before its countdown and the stolen DMA
// cycles that end the I/O block.
constexpr size_t kSerialPhase = kAudio - 9;
constexpr size_t kSave = kAudio + 307;
constexpr size_t kSramLength = kSave + 9;

struct Layout {
    size_t sram = 0, request = 0, flash = 0;
    size_t eeprom() const { return kSramLength + 4 + sram + 18; }
    size_t request_length() const { return eeprom() + 8192; }
    size_t flash_banks() const { return request_length() + 4 + request + 18; }
    size_t flash_bank() const { return flash_banks() + 8; }
    size_t rtc() const { return flash_bank() + 5 + flash; }
    size_t gpio() const { return rtc() + 62; }
    size_t ppu() const { return gpio() + 4; }
};

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string read_refusal(gba::GbaConsole& c, const std::vector<uint8_t>& bytes) {
    SimStateReader r(bytes.data(), bytes.size());
    try {
        read_machine_state(r, c.bus, c.ppu);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return r.at_end() ? "" : "bytes follow";
}

std::string write_refusal(const gba::GbaConsole& c, size_t* appended) {
    SimStateWriter w;
    try {
        gbaostrel::write_machine_state(w, c.bus, c.ppu);
    } catch (const std::invalid_argument& e) {
        *appended = w.size();
        return e.what();
    }
    *appended = w.size();
    return "";
}

class MachineRecord : public ::testing::Test {
protected:
    std::unique_ptr<gba::GbaConsole> machine() const {
        auto c = std::make_unique<gba::GbaConsole>();
        c->bus.rtc.use_cycle_clock(0, 0);
        return c;
    }
    std::unique_ptr<gba::GbaConsole> with_flash() const {
        auto c = machine();
        c->bus.save.init_flash(131072);
        return c;
    }
};

TEST_F(MachineRecord, AFreshMachineWritesTheFixedSizeAndReadsBackToTheSameBytes) {
    auto a = machine();
    a->bus.ewram[5] = 0x5A;
    a->bus.io.timer_reload[2] = 0x1234;
    a->bus.rtc.rtc_cycles = (uint64_t{3} << 24) + 12345;  // mid-second
    const std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    EXPECT_EQ(bytes.size(), 635530u);
    EXPECT_EQ(bytes.size(), gbaostrel::kMachineStateFixedBytes);

    auto b = machine();
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    EXPECT_EQ(machine_state_bytes(b->bus, b->ppu), bytes);
    EXPECT_EQ(b->bus.rtc.rtc_cycles, a->bus.rtc.rtc_cycles);
}

// The record's tail: the timers' start waits and the interrupt line's
// history, which decide when a started timer counts and when the CPU takes
// a request. The older version ends before it and still reads: the waits
// as 0 and the line as the restored registers give it, standing since
// cycle 0, whatever the machine held before.
TEST_F(MachineRecord, TheTimerWaitsAndTheLineHistoryReadBackAndAnOlderRecordDerivesThem) {
    auto a = machine();
    a->bus.io.timer_start_wait[2] = 2;
    a->bus.io.device_cycles = 0x123456789;
    a->bus.io.irq_line = 1;
    a->bus.io.irq_line_rise = 0x123456700;
    a->bus.io.irq_line_fall = 0x123456600;
    const std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    auto b = machine();
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    EXPECT_EQ(b->bus.io.timer_start_wait[2], 2);
    EXPECT_EQ(b->bus.io.device_cycles, 0x123456789u);
    EXPECT_EQ(b->bus.io.irq_line, 1);
    EXPECT_EQ(b->bus.io.irq_line_rise, 0x123456700u);
    EXPECT_EQ(b->bus.io.irq_line_fall, 0x123456600u);
    EXPECT_EQ(machine_state_bytes(b->bus, b->ppu), bytes);

    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "a request pending" : "no request");
        auto source = machine();
        source->bus.io.write16(0x200, 0x0001, true);  // IE: VBlank
        source->bus.io.write16(0x208, 1, true);       // IME
        if (pending) source->bus.io.raise_irq(0x0001);
        std::vector<uint8_t> older = machine_state_bytes(source->bus, source->ppu);
        older.resize(older.size() - (gbaostrel::kMachineStateFixedBytes -
                                     gbaostrel::kOlderMachineStateFixedBytes));
        ASSERT_EQ(older.size(), gbaostrel::kOlderMachineStateFixedBytes);
        auto target = machine();
        target->bus.io.timer_start_wait[0] = 1;
        target->bus.io.irq_line = pending ? 0 : 1;
        target->bus.io.irq_line_rise = 777;
        target->bus.io.irq_line_fall = 999;
        ASSERT_TRUE(load_machine_state(target->bus, target->ppu, older.data(), older.size()));
        EXPECT_EQ(target->bus.io.timer_start_wait[0], 0);
        EXPECT_EQ(target->bus.io.irq_line, pending ? 1 : 0);
        EXPECT_EQ(target->bus.io.irq_line_rise, 0u);
        EXPECT_EQ(target->bus.io.irq_line_fall, 0u);
        EXPECT_EQ(target->bus.io.irq_line_at(500), pending);
    }
}

// The newest tail: the timer flags raised in the current cycle, which IF
// reads do not show yet. The second version ends before it and reads with
// none, whatever the machine held.
TEST_F(MachineRecord, TheFreshTimerFlagsReadBackAndTheSecondVersionHasNone) {
    auto a = machine();
    a->bus.io.device_cycles = 0x5000;
    a->bus.io.timer_irq_cycle = 0x5000;
    a->bus.io.timer_irq_fresh = 0x0010;
    a->bus.io.raise_irq(0x0010);
    const std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    auto b = machine();
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    EXPECT_EQ(b->bus.io.timer_irq_cycle, 0x5000u);
    EXPECT_EQ(b->bus.io.timer_irq_fresh, 0x0010u);
    EXPECT_EQ(b->bus.io.read16(0x202), 0u) << "the flag is not shown in its own cycle";
    EXPECT_EQ(machine_state_bytes(b->bus, b->ppu), bytes);

    std::vector<uint8_t> second = bytes;
    second.resize(gbaostrel::kSecondMachineStateFixedBytes);
    auto c = machine();
    c->bus.io.timer_irq_cycle = 0x5000;
    c->bus.io.timer_irq_fresh = 0x0008;
    ASSERT_TRUE(load_machine_state(c->bus, c->ppu, second.data(), second.size()));
    EXPECT_EQ(c->bus.io.timer_irq_fresh, 0u);
    EXPECT_EQ(c->bus.io.read16(0x202), 0x0010u);
}

// The picture unit keeps copies of palette RAM and OAM and skips comparing
// them while the bus's write generation stands: a load must move it, or
// the lines after a rollback are drawn from the copies of before.
TEST_F(MachineRecord, ALoadShowsItsPaletteOnTheNextLine) {
    auto backdrop = [](gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t line) {
        ppu.render_line(line, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette,
                        bus.video_writes);
        const uint8_t* p = ppu.frame_buffer() + line * 240 * 3;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    };
    auto a = machine();
    a->bus.write16(0x05000000, 0x03E0);
    const std::vector<uint8_t> green = machine_state_bytes(a->bus, a->ppu);
    auto b = machine();
    b->bus.write16(0x05000000, 0x001F);
    EXPECT_EQ(backdrop(b->bus, b->ppu, 0), 0x0000FFu);
    EXPECT_EQ(backdrop(b->bus, b->ppu, 1), 0x0000FFu);
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, green.data(), green.size()));
    EXPECT_EQ(backdrop(b->bus, b->ppu, 2), 0x00FF00u);
}

// A text line drawn again from unchanged registers, palette and VRAM (by
// the bus's VRAM generations) is left as the frame holds it: a load must
// move the generations, or the line keeps the tiles of before.
TEST_F(MachineRecord, ALoadShowsItsTilesOnTheNextDrawingOfALine) {
    // BG0 at the top left shows tile 1, whose texels are all `texel`.
    auto picture = [](gba::GbaBus& bus, uint32_t texel) {
        bus.write16(0x04000000, 0x0100);
        bus.write16(0x04000008, 0x1C00);
        bus.write16(0x05000000, 0x001F);
        bus.write16(0x05000002, 0x03E0);
        bus.write16(0x05000004, 0x7C00);
        for (uint32_t i = 0; i < 32; i += 4) bus.write32(0x06000020 + i, texel * 0x11111111u);
        bus.write16(0x0600E000, 0x0001);
    };
    auto pixel = [](gba::GbaBus& bus, gba::GbaPpu& ppu) {
        ppu.render_line(0, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette,
                        bus.video_writes, bus.vram_writes);
        const uint8_t* p = ppu.frame_buffer();
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    };
    auto a = machine();
    picture(a->bus, 2);
    const std::vector<uint8_t> blue = machine_state_bytes(a->bus, a->ppu);
    auto b = machine();
    picture(b->bus, 1);
    EXPECT_EQ(pixel(b->bus, b->ppu), 0x00FF00u);
    EXPECT_EQ(pixel(b->bus, b->ppu), 0x00FF00u);
    const uint64_t tiles_before = b->bus.vram_writes[0];
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, blue.data(), blue.size()));
    EXPECT_EQ(pixel(b->bus, b->ppu), 0xFF0000u);
    // The picture unit of this console forgets its kept lines with its own
    // state; any other drawing from this bus tells the change by the
    // generations alone.
    EXPECT_NE(b->bus.vram_writes[0], tiles_before);
}

// A DMA channel's data latch is what its next read of a source where no
// memory answers gives: a rollback that dropped it would replay such a
// transfer with other data.
// The timers keep their next overflow between queries: a load must drop it,
// or the device walk after a rollback steps to the overflow of before.
TEST_F(MachineRecord, ALoadGivesTheLoadedTimersNextOverflow) {
    auto a = machine();
    // A started timer counts from 2 cycles after its start write.
    a->bus.write32(0x04000100, 0x0080FF00);  // timer 0: 256 ticks
    a->bus.io.advance_timers(56);
    const std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    ASSERT_EQ(a->bus.io.cycles_to_next_timer_event(), 202u);

    auto b = machine();
    b->bus.write32(0x04000100, 0x0080FFF0);  // timer 0: 16 ticks
    ASSERT_EQ(b->bus.io.cycles_to_next_timer_event(), 18u);
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    EXPECT_EQ(b->bus.io.cycles_to_next_timer_event(), 202u);
}

TEST_F(MachineRecord, TheDmaChannelsLatchesReadBack) {
    auto a = machine();
    const uint32_t latches[4] = {0x11112222, 0x33334444, 0x5555AAAA, 0xFFFF0000};
    std::memcpy(a->bus.io.dma_latch, latches, sizeof latches);
    const std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    auto b = machine();
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(b->bus.io.dma_latch[ch], latches[ch]) << ch;
}

TEST_F(MachineRecord, ASaveMediaVectorAddsItsLength) {
    auto a = with_flash();
    a->bus.save.flash[100] = 0x42;
    a->bus.save.flash_bank = 1;  // two banks: bank 1 is a valid choice
    const std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    EXPECT_EQ(bytes.size(), 766602u);
    auto b = machine();
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    EXPECT_EQ(b->bus.save.flash, a->bus.save.flash);
    EXPECT_EQ(b->bus.save.flash_bank, 1);
}

TEST_F(MachineRecord, TheWaitTablesAreReDerivedOnlyAfterACompleteLoad) {
    auto a = machine();
    a->bus.io.store16(gba::io_reg::kWaitcnt, 0x4317);  // prefetch on, fast cartridge waits
    a->bus.waits_in_use->n16[2] = 1;
    std::vector<uint8_t> bytes = machine_state_bytes(a->bus, a->ppu);
    gba::GbaWaitStates expected = gba::make_reset_wait_states();
    expected.set_waitcnt(0x4317);
    expected.set_memory_control(uint32_t{14} << 24);

    auto b = machine();
    b->bus.waits_in_use->n16[8] = 99;
    bytes.push_back(0);
    EXPECT_FALSE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    EXPECT_EQ(b->bus.waits_in_use->n16[8], 99) << "no refresh after a refused load";
    EXPECT_EQ(b->bus.io.load16(gba::io_reg::kWaitcnt), 0x4317) << "fields already stored";

    bytes.pop_back();
    ASSERT_TRUE(load_machine_state(b->bus, b->ppu, bytes.data(), bytes.size()));
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(b->bus.waits_in_use->n16[r], expected.n16[r]) << r;
        EXPECT_EQ(b->bus.waits_in_use->s32[r], expected.s32[r]) << r;
    }
    EXPECT_EQ(b->bus.waits_in_use->prefetch_enabled, 1);
}

TEST_F(MachineRecord, UnqualifiedMachinesAreRefusedBeforeAnyByte) {
    struct Case {
        const char* what;
        std::function<void(gba::GbaConsole&)> change;
        const char* text;
    };
    const Case cases[] = {
        {"a widened view", [](gba::GbaConsole& c) { c.ppu.set_view_margins(8, 0, 0, 0); },
         "expanded view is not qualified for multiplayer"},
        {"the light sensor", [](gba::GbaConsole& c) { c.bus.solar.configure(true); },
         "cartridge peripheral is not qualified for multiplayer"},
    };
    for (const Case& k : cases) {
        auto good = machine();
        const std::vector<uint8_t> bytes = machine_state_bytes(good->bus, good->ppu);
        auto c = machine();
        k.change(*c);
        size_t appended = 1;
        EXPECT_EQ(write_refusal(*c, &appended), k.text) << k.what;
        EXPECT_EQ(appended, 0u) << k.what;
        c->bus.ewram[0] = 0x77;
        EXPECT_EQ(read_refusal(*c, bytes), k.text) << k.what;
        EXPECT_EQ(c->bus.ewram[0], 0x77) << k.what << ": nothing read";
    }
}

TEST_F(MachineRecord, AClockOffTheCycleClockCannotBeWritten) {
    gba::GbaConsole c;  // no clock device, host time
    size_t appended = 0;
    EXPECT_EQ(write_refusal(c, &appended), "invalid emulated RTC state");
}

// Each edit of a valid record, and the text the reader gives for it.
TEST_F(MachineRecord, FieldsOutOfRangeAreRefusedWithTheirText) {
    struct Case {
        const char* what;
        bool flash;
        std::function<void(std::vector<uint8_t>&, const Layout&)> edit;
        const char* text;  // "" accepted
    };
    const Case cases[] = {
        {"EWRAM wait 0", false, [](auto& b, auto&) { b[kEwramWait] = 0; },
         "invalid EWRAM wait state"},
        {"EWRAM wait 15", false, [](auto& b, auto&) { b[kEwramWait] = 15; }, ""},
        {"EWRAM wait 16", false, [](auto& b, auto&) { b[kEwramWait] = 16; },
         "invalid EWRAM wait state"},
        {"cut inside VRAM", false, [](auto& b, auto&) { b.resize(kVram + 10); },
         "truncated state region"},
        {"cut inside the EEPROM", false, [](auto& b, const Layout& l) { b.resize(l.eeprom() + 9); },
         "truncated simulation state"},
        {"SRAM vector of 131,073", false, [](auto& b, auto&) { put_u32(b, kSramLength, 131073); },
         "state vector exceeds bound"},
        {"request vector of 129", false,
         [](auto& b, const Layout& l) { put_u32(b, l.request_length(), 129); },
         "state vector exceeds bound"},
        {"SRAM size without its bytes", false, [](auto& b, auto&) { put_u64(b, kSave + 1, 32768); },
         "invalid cartridge save state"},
        {"Flash bank 1 of 1", false, [](auto& b, const Layout& l) { b[l.flash_bank()] = 1; },
         "invalid cartridge save state"},
        {"Flash bank 1 of 2", true, [](auto& b, const Layout& l) { b[l.flash_bank()] = 1; }, ""},
        {"Flash banks disagreeing with its size", true,
         [](auto& b, const Layout& l) { put_u32(b, l.flash_banks(), 1); },
         "invalid cartridge save state"},
        {"clock off the cycle clock", false, [](auto& b, const Layout& l) { b[l.rtc() + 53] = 0; },
         "invalid emulated RTC state"},
        {"clock data index 8", false, [](auto& b, const Layout& l) { put_u64(b, l.rtc() + 10, 8); },
         "invalid emulated RTC state"},
        {"clock phase 4", false, [](auto& b, const Layout& l) { put_u32(b, l.rtc() + 4, 4); },
         "invalid emulated RTC state"},
        {"clock flag 2", false, [](auto& b, const Layout& l) { b[l.rtc() + 1] = 2; },
         "invalid state boolean"},
        {"GPIO direction 16", false, [](auto& b, const Layout& l) { b[l.gpio() + 2] = 16; },
         "invalid GPIO state"},
        {"line 228", false, [](auto& b, const Layout& l) { put_u32(b, l.ppu(), 228); },
         "invalid PPU phase"},
        {"line 227", false, [](auto& b, const Layout& l) { put_u32(b, l.ppu(), 227); }, ""},
        {"dot 308", false, [](auto& b, const Layout& l) { put_u32(b, l.ppu() + 4, 308); },
         "invalid PPU phase"},
        {"audio channel out of range", false, [](auto& b, auto&) { b[kAudio + 56] = 2; },
         "invalid audio channel state"},
        {"timer start wait 2", false, [](auto& b, auto&) { b[b.size() - 39 + 3] = 2; }, ""},
        {"timer start wait 3", false, [](auto& b, auto&) { b[b.size() - 39 + 3] = 3; },
         "invalid timer state"},
        {"cut inside the line history", false, [](auto& b, auto&) { b.resize(b.size() - 15); },
         "truncated simulation state"},
        {"fresh timer flags 0x78", false, [](auto& b, auto&) { b[b.size() - 2] = 0x78; }, ""},
        {"fresh VBlank flag", false, [](auto& b, auto&) { b[b.size() - 2] = 0x01; },
         "invalid timer state"},
        {"cut inside the fresh flags", false, [](auto& b, auto&) { b.resize(b.size() - 1); },
         "truncated simulation state"},
        {"serial transfer phase 2", false, [](auto& b, auto&) { b[kSerialPhase] = 2; }, ""},
        {"serial transfer phase 3", false, [](auto& b, auto&) { b[kSerialPhase] = 3; },
         "invalid serial state"},
    };
    for (const Case& k : cases) {
        auto source = k.flash ? with_flash() : machine();
        std::vector<uint8_t> bytes = machine_state_bytes(source->bus, source->ppu);
        Layout l;
        if (k.flash) l.flash = 131072;
        k.edit(bytes, l);
        auto target = machine();
        EXPECT_EQ(read_refusal(*target, bytes), k.text) << k.what;
        EXPECT_EQ(load_machine_state(target->bus, target->ppu, bytes.data(), bytes.size()),
                  std::string(k.text).empty())
            << k.what;
    }
}

// The audio record alone.
class AudioRecord : public ::testing::Test {
protected:
    std::vector<uint8_t> record(const gba::GbaApu& apu) const {
        SimStateWriter w;
        gbaostrel::write_apu_state(w, apu);
        return std::move(w.bytes);
    }
    std::string refusal(std::vector<uint8_t> bytes, size_t* consumed = nullptr) const {
        gba::GbaApu target;
        SimStateReader r(bytes.data(), bytes.size());
        try {
            gbaostrel::read_apu_state(r, target);
        } catch (const std::invalid_argument& e) {
            if (consumed) *consumed = r.position();
            return e.what();
        }
        if (consumed) *consumed = r.position();
        return "";
    }
};

TEST_F(AudioRecord, AResetUnitWritesThreeHundredSevenBytesThatReadBack) {
    gba::GbaApu a;
    a.write16(0x62, 0xF080);  // channel 1 envelope and duty
    a.write16(0x64, 0x8400);  // channel 1 frequency, started
    a.write32(0xA0, 0x11223344);
    a.advance(5000);
    const std::vector<uint8_t> bytes = record(a);
    EXPECT_EQ(bytes.size(), gbaostrel::kApuStateRecordBytes);
    gba::GbaApu b;
    SimStateReader r(bytes.data(), bytes.size());
    gbaostrel::read_apu_state(r, b);
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(record(b), bytes);
}

TEST_F(AudioRecord, EachCheckRefusesAtItsPoint) {
    constexpr size_t kFifoACount = 175, kCyclesPerSample = 263, kAccumulator = 267;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        unsigned width;
        const char* text;
        size_t consumed;  // where the reader stands when it refuses; 0 = at the end
    };
    const Case cases[] = {
        {"1,024 cycles per sample", kCyclesPerSample, 1024, 4, "invalid audio channel state", 0},
        {"64 cycles per sample", kCyclesPerSample, 64, 4, "", 0},
        {"accumulator 1,024", kAccumulator, 1024, 4, "", 0},
        {"accumulator 1,025", kAccumulator, 1025, 4, "invalid audio channel state", 0},
        {"FIFO count 9", kFifoACount, 9, 1, "invalid audio FIFO state", 197},
        {"FIFO count disagreeing with its indexes", kFifoACount, 3, 1, "invalid audio FIFO state",
         197},
        {"wave bank 2", 56, 2, 1, "invalid audio channel state", 0},
        {"two_banks byte 2", 55, 2, 1, "invalid state boolean", 55},
        {"noise divide ratio 8", 105 + 7, 8, 1, "invalid audio channel state", 0},
        {"square volume 16", 7, 16, 1, "invalid audio channel state", 0},
    };
    gba::GbaApu source;
    const std::vector<uint8_t> good = record(source);
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = good;
        for (unsigned i = 0; i < k.width; ++i)
            bytes[k.at + i] = static_cast<uint8_t>(k.value >> (8 * i));
        size_t consumed = 0;
        EXPECT_EQ(refusal(bytes, &consumed), k.text) << k.what;
        EXPECT_EQ(consumed, k.consumed == 0 ? good.size() : k.consumed) << k.what;
    }
}

}  // namespace
