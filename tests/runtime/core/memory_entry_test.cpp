// Translated code's memory entry points against the bus they stand for: a
// store to palette RAM, VRAM or OAM and a cartridge read, which the entry
// points serve in line, leave the machine as the bus's own access does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine_fixture.h"
#include "runtime/core/translated_code.h"

namespace {

struct VideoStore {
    const char* name;
    uint16_t dispcnt;
    uint32_t address;
    uint32_t width;
    uint32_t value;
};

// Every rule of the video stores: the 8-bit forms (doubled into palette RAM
// and background VRAM, dropped by object VRAM and OAM), the bitmap modes'
// wider background VRAM and unbacked mirror, the repeat of object VRAM, the
// regions' mirrors and the wrap of a span past the end.
const VideoStore kVideoStores[] = {
    {"palette byte", 0, 0x05000011, 1, 0xA5},
    {"palette halfword", 0, 0x05000102, 2, 0x7C1F},
    {"palette word", 0, 0x050001F8, 4, 0x12345678},
    {"palette mirror", 0, 0x05ABC406, 2, 0x1234},
    {"palette halfword past the end", 0, 0x050003FF, 2, 0xBEEF},
    {"vram background byte", 0, 0x06000101, 1, 0x3C},
    {"vram object byte, tiled mode", 0, 0x06012001, 1, 0x3C},
    {"vram bitmap byte, bitmap mode", 3, 0x06012001, 1, 0x3C},
    {"vram object byte, bitmap mode", 3, 0x06014001, 1, 0x3C},
    {"vram halfword", 0, 0x06004000, 2, 0x8001},
    {"vram word", 4, 0x06009FFC, 4, 0xCAFEF00D},
    {"vram repeat, tiled mode", 0, 0x06018010, 2, 0x5555},
    {"vram repeat, bitmap mode (unbacked)", 3, 0x06018010, 2, 0x5555},
    {"vram repeat's upper half, bitmap mode", 5, 0x0601C010, 4, 0x0F0F0F0F},
    {"vram mirror", 0, 0x06FE0020, 2, 0x4321},
    {"vram word past the end", 0, 0x06017FFE, 4, 0x11223344},
    {"oam byte", 0, 0x07000008, 1, 0x77},
    {"oam halfword", 0, 0x0700000A, 2, 0x2468},
    {"oam word mirror", 0, 0x07FFF3F0, 4, 0x13579BDF},
};

class MemoryEntry : public ActiveMachine {
protected:
    // A second console that takes the same accesses through the bus itself.
    std::unique_ptr<gba::GbaConsole> reference_ = std::make_unique<gba::GbaConsole>();

    void set_dispcnt(uint16_t dispcnt) {
        for (gba::GbaBus* b : {&bus(), &reference_->bus}) {
            std::memcpy(&b->io.regs[gba::io_reg::kDispcnt], &dispcnt, 2);
        }
    }
};

void entry_write(uint32_t width, uint32_t address, uint32_t value) {
    if (width == 1) bus_write_u8(address, value);
    if (width == 2) bus_write_u16(address, value);
    if (width == 4) bus_write_u32(address, value);
}

void bus_write(gba::GbaBus& bus, uint32_t width, uint32_t address, uint32_t value) {
    armv4t::Bus& b = bus;
    if (width == 1) b.write8(address, static_cast<uint8_t>(value));
    if (width == 2) b.write16(address, static_cast<uint16_t>(value));
    if (width == 4) b.write32(address, value);
}

TEST_F(MemoryEntry, VideoStoresLandAsTheBusStoresThem) {
    for (const VideoStore& c : kVideoStores) {
        SCOPED_TRACE(c.name);
        for (gba::GbaBus* b : {&bus(), &reference_->bus}) {
            std::memset(b->palette, 0xE1, sizeof b->palette);
            std::memset(b->vram, 0xE2, sizeof b->vram);
            std::memset(b->oam, 0xE3, sizeof b->oam);
        }
        set_dispcnt(c.dispcnt);
        const uint64_t accesses = g_runtime_access_count;
        const uint64_t video = bus().video_writes;
        const uint64_t reference_video = reference_->bus.video_writes;
        uint64_t blocks[gba::GbaBus::kVramBlocks], reference_blocks[gba::GbaBus::kVramBlocks];
        std::memcpy(blocks, bus().vram_writes, sizeof blocks);
        std::memcpy(reference_blocks, reference_->bus.vram_writes, sizeof blocks);

        entry_write(c.width, c.address, c.value);
        bus_write(reference_->bus, c.width, c.address, c.value);

        EXPECT_EQ(g_runtime_access_count, accesses + 1) << "one access counted";
        EXPECT_EQ(bus().video_writes - video, reference_->bus.video_writes - reference_video);
        for (uint32_t b = 0; b < gba::GbaBus::kVramBlocks; ++b) {
            EXPECT_EQ(bus().vram_writes[b] - blocks[b],
                      reference_->bus.vram_writes[b] - reference_blocks[b])
                << "VRAM block " << b;
        }
        EXPECT_EQ(std::memcmp(bus().palette, reference_->bus.palette, sizeof bus().palette), 0);
        EXPECT_EQ(std::memcmp(bus().vram, reference_->bus.vram, sizeof bus().vram), 0);
        EXPECT_EQ(std::memcmp(bus().oam, reference_->bus.oam, sizeof bus().oam), 0);
    }
}

// An installed observer is offered every store first and may take it.
class TakeEverything : public gba::GbaBusObserver {
public:
    bool on_write(uint32_t, uint32_t, uint32_t address, uint8_t width, uint32_t,
                  uint32_t) override {
        offered.push_back({address, width});
        return true;
    }
    std::vector<std::pair<uint32_t, uint8_t>> offered;
};

TEST_F(MemoryEntry, VideoStoresGoToAnInstalledObserverFirst) {
    TakeEverything observer;
    bus().observer = &observer;
    std::memset(bus().vram, 0, sizeof bus().vram);
    std::memset(bus().palette, 0, sizeof bus().palette);
    bus_write_u16(0x06000100, 0xFFFF);
    bus_write_u32(0x05000020, 0xFFFFFFFF);
    bus_write_u8(0x07000000, 0xFF);
    bus().observer = nullptr;
    ASSERT_EQ(observer.offered.size(), 3u);
    EXPECT_EQ(observer.offered[0], (std::pair<uint32_t, uint8_t>{0x06000100, 2}));
    EXPECT_EQ(observer.offered[1], (std::pair<uint32_t, uint8_t>{0x05000020, 4}));
    EXPECT_EQ(observer.offered[2], (std::pair<uint32_t, uint8_t>{0x07000000, 1}));
    EXPECT_EQ(bus().vram[0x100], 0) << "the observer took the store";
    EXPECT_EQ(bus().palette[0x20], 0) << "the observer took the store";
}

struct CartridgeRead {
    const char* name;
    uint32_t address;
};

// Plain image bytes in each wait-state mirror, and what is not plain: the
// header area, the GPIO window, the end of the image and past it, and the
// EEPROM region.
const CartridgeRead kCartridgeReads[] = {
    {"plain bytes", 0x08000200},    {"second mirror", 0x0A000204},
    {"third mirror", 0x0C000FFC},   {"header", 0x080000B0},
    {"gpio window", 0x080000C4},    {"last word of the image", 0x08000FFC},
    {"past the image", 0x08001000}, {"halfword past the image", 0x08000FFE},
    {"eeprom region", 0x0D000300},  {"unaligned", 0x08000301},
};

TEST_F(MemoryEntry, CartridgeReadsAnswerAsTheBusAnswers) {
    std::vector<uint8_t> rom(0x1000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    console_->load_cartridge({rom.data(), rom.size()});
    g_cpu.R[15] = 0x08000400;
    g_cpu.cpsr = 0x1F | CPSR_T_BIT;
    armv4t::Bus& b = bus();
    for (const CartridgeRead& c : kCartridgeReads) {
        SCOPED_TRACE(c.name);
        bus().exec_pc = 0;
        bus().exec_thumb = 0;
        bus().bios_readable = 1;
        EXPECT_EQ(bus_read_u8(c.address), b.read8(c.address));
        EXPECT_EQ(bus_read_u16(c.address), b.read16(c.address));
        EXPECT_EQ(bus_read_u32(c.address), b.read32(c.address));
        EXPECT_EQ(bus().exec_pc, 0x08000400u) << "the reading instruction is published";
        EXPECT_EQ(bus().exec_thumb, 1u);
        EXPECT_EQ(bus().bios_readable, 0u);
    }
}

struct InstructionCheck {
    const char* name;
    uint32_t address;
    uint32_t expected;
    uint32_t length;
    uint32_t mask;
    int matches;
};

// Translated RAM code's check of its live instruction bytes, on the active
// bus's view: words and halfwords in both RAM arrays, the mask, a mirror, a
// word that wraps at the array's end, and what the view does not serve.
const InstructionCheck kInstructionChecks[] = {
    {"iwram word", 0x03000100, 0xE12FFF1E, 4, ~0u, 1},
    {"iwram word, one bit off", 0x03000100, 0xE12FFF1F, 4, ~0u, 0},
    {"iwram word, the differing bits masked out", 0x03000100, 0xE12FFABC, 4, 0xFFFFF000, 1},
    {"iwram word, a differing bit kept by the mask", 0x03000100, 0xE02FFF1E, 4, 0xFFFFF000, 0},
    {"iwram halfword", 0x03000100, 0xFF1E, 2, ~0u, 1},
    {"iwram halfword, its two bytes only", 0x03000102, 0xE12F, 2, ~0u, 1},
    {"iwram mirror", 0x03FF8100, 0xE12FFF1E, 4, ~0u, 1},
    {"ewram word", 0x02000200, 0xE3A00040, 4, ~0u, 1},
    {"ewram word wrapping at the end", 0x0203FFFE, 0x44332211, 4, ~0u, 1},
    {"ewram word wrapping, one byte off", 0x0203FFFE, 0x45332211, 4, ~0u, 0},
    {"three bytes", 0x03000100, 0x2FFF1E, 3, ~0u, 0},
    {"cartridge", 0x08000000, 0, 4, ~0u, 0},
};

TEST_F(MemoryEntry, RamInstructionChecksReadTheLiveBytes) {
    const uint8_t iwram_word[] = {0x1E, 0xFF, 0x2F, 0xE1};
    const uint8_t ewram_word[] = {0x40, 0x00, 0xA0, 0xE3};
    std::memcpy(&bus().iwram[0x100], iwram_word, 4);
    std::memcpy(&bus().ewram[0x200], ewram_word, 4);
    bus().ewram[gba::GbaBus::kEwramSize - 2] = 0x11;
    bus().ewram[gba::GbaBus::kEwramSize - 1] = 0x22;
    bus().ewram[0] = 0x33;
    bus().ewram[1] = 0x44;
    for (const InstructionCheck& c : kInstructionChecks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            runtime_native_ram_instruction_matches_masked(c.address, c.expected, c.length, c.mask),
            c.matches);
        if (c.mask == ~0u) {
            EXPECT_EQ(runtime_native_ram_instruction_matches(c.address, c.expected, c.length),
                      c.matches);
        }
        EXPECT_EQ(runtime_native_ram_insn_check(c.address, c.expected, c.length, c.mask) != 0,
                  c.matches != 0)
            << "the check translated code makes in place";
    }
}

// Bytes a view other than the bus's gives for every address: the word
// 0xE1A00000, where the bus's IWRAM holds 0xE12FFF1E.
const uint8_t* other_view(uint32_t, uint32_t len) {
    static const uint8_t word[] = {0x00, 0x00, 0xA0, 0xE1};
    return len <= 4 ? word : nullptr;
}

TEST_F(MemoryEntry, RamInstructionCheckInPlaceAnswersAsTheViewInUse) {
    const uint8_t iwram_word[] = {0x1E, 0xFF, 0x2F, 0xE1};
    std::memcpy(&bus().iwram[0x100], iwram_word, 4);
    ASSERT_EQ(g_runtime_memory_view, runtime_bus_memory_view);
    EXPECT_NE(runtime_native_ram_insn_check(0x03000100, 0xE12FFF1E, 4, ~0u), 0);
    bus().iwram[0x103] = 0xE0;  // the game rewrites its code
    EXPECT_EQ(runtime_native_ram_insn_check(0x03000100, 0xE12FFF1E, 4, ~0u), 0);
    bus().iwram[0x103] = 0xE1;

    g_runtime_memory_view = other_view;
    EXPECT_EQ(runtime_native_ram_insn_check(0x03000100, 0xE12FFF1E, 4, ~0u), 0);
    EXPECT_NE(runtime_native_ram_insn_check(0x03000100, 0xE1A00000, 4, ~0u), 0);
    g_runtime_memory_view = runtime_bus_memory_view;

    runtime_set_active_bus(nullptr);
    EXPECT_EQ(g_runtime_bus_iwram, nullptr);
    EXPECT_EQ(runtime_native_ram_insn_check(0x03000100, 0xE12FFF1E, 4, ~0u), 0)
        << "no machine, no bytes";
    runtime_set_active_bus(&bus());
    EXPECT_NE(runtime_native_ram_insn_check(0x03000100, 0xE12FFF1E, 4, ~0u), 0);
}

// A translated RAM function's checks through the span found once per call,
// against the check of each address by itself: bases and sizes that fit a
// RAM mirror exactly, that pass its end by one instruction, in a mirror, and
// outside RAM, for every instruction of the span in both widths, with the
// live bytes and with one bit off, through the bus's view, another view and
// no machine, and after the code under the span is rewritten.
struct NativeSpan {
    const char* name;
    uint32_t base;
    uint32_t bytes;
    int array;  // 3: IWRAM, 2: EWRAM, 0: none
};

const NativeSpan kNativeSpans[] = {
    {"iwram start", 0x03000000, 0x40, 3},
    {"iwram, ending at the array's end", 0x03007F00, 0x100, 3},
    {"iwram, one word past the array's end", 0x03007F00, 0x104, 0},
    {"iwram, one halfword past the array's end", 0x03007F00, 0x102, 0},
    {"iwram mirror", 0x03FF8100, 0x80, 3},
    {"iwram mirror, past its end", 0x03FFFFC0, 0x80, 0},
    {"ewram, ending at the array's end", 0x0203FF80, 0x80, 2},
    {"ewram, past the array's end", 0x0203FF80, 0x84, 0},
    {"ewram mirror", 0x02FC0040, 0x40, 2},
    {"larger than iwram", 0x03000000, 0x8004, 0},
    {"cartridge", 0x08000100, 0x40, 0},
    {"bios", 0x00000100, 0x40, 0},
};

TEST_F(MemoryEntry, RamInstructionChecksThroughASpanAnswerAsEachAddressAlone) {
    for (size_t i = 0; i < gba::GbaBus::kEwramSize; ++i)
        bus().ewram[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    for (size_t i = 0; i < gba::GbaBus::kIwramSize; ++i)
        bus().iwram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const auto compare_all = [](const NativeSpan& c, const uint8_t* const* array, uint32_t at) {
        for (uint32_t len : {2u, 4u}) {
            for (uint32_t off = 0; off + len <= c.bytes && off < 0x200; off += len) {
                const uint32_t addr = c.base + off;
                uint32_t live = 0;
                const uint8_t* bytes =
                    g_runtime_memory_view ? g_runtime_memory_view(addr, len) : nullptr;
                for (uint32_t k = 0; bytes != nullptr && k < len; ++k)
                    live |= uint32_t{bytes[k]} << (8 * k);
                for (uint32_t expected : {live, live ^ 0x10u}) {
                    for (uint32_t mask : {~0u, 0xFFFFFFEFu}) {
                        ASSERT_EQ(runtime_native_ram_insn_check_in(array, at, off, addr, expected,
                                                                   len, mask) != 0,
                                  runtime_native_ram_insn_check(addr, expected, len, mask) != 0)
                            << "offset " << off << ", length " << len;
                    }
                }
            }
        }
    };
    for (const NativeSpan& c : kNativeSpans) {
        SCOPED_TRACE(c.name);
        uint32_t at = 0;
        const uint8_t* const* array = runtime_native_ram_array(c.base, c.bytes, &at);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array == &g_runtime_bus_iwram, c.array == 3);
        EXPECT_EQ(array == &g_runtime_bus_ewram, c.array == 2);
        if (c.array == 0) {
            EXPECT_EQ(*array, nullptr);
        }
        compare_all(c, array, at);

        // Rewritten code under the span is seen at the next check.
        uint8_t* host = c.array == 3 ? bus().iwram : c.array == 2 ? bus().ewram : nullptr;
        if (host != nullptr) {
            const uint32_t word = 0xE12FFF1E;
            std::memcpy(&host[at + 4], &word, 4);
            EXPECT_NE(runtime_native_ram_insn_check_in(array, at, 4, c.base + 4, word, 4, ~0u), 0);
            host[at + 7] = 0xE0;
            EXPECT_EQ(runtime_native_ram_insn_check_in(array, at, 4, c.base + 4, word, 4, ~0u), 0);
        }

        g_runtime_memory_view = other_view;
        compare_all(c, array, at);
        g_runtime_memory_view = runtime_bus_memory_view;

        runtime_set_active_bus(nullptr);
        compare_all(c, array, at);
        runtime_set_active_bus(&bus());
    }
}

}  // namespace
