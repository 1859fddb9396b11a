/*
 * Serves guest reads and writes from plain byte arrays, chosen by the top byte of the address. RAM
 * accesses go straight to the array through one shared lookup, and what it doesn't cover falls
 * through to the BIOS, I/O or ROM handling. The display registers are worked out from the cycle
 * count at the moment of reading, so time moves only when the caller advances it. Wide accesses
 * are aligned down and little-endian.
 */
#include "test_bus.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace cartridge_test {

namespace {

constexpr uint32_t kIoSize = 0x400;
constexpr uint32_t kDispstat = 0x004;
constexpr uint32_t kVcount = 0x006;
constexpr uint32_t kKeyinput = 0x130;

}  // namespace

// The BIOS array stays zero-filled. The size check looks at rom_ because the parameter has already
// been moved from.
TestBus::TestBus(std::vector<uint8_t> rom)
    : rom_(std::move(rom)),
      bios_(0x4000),
      ewram_(0x40000),
      iwram_(0x8000),
      io_(kIoSize),
      palette_(0x400),
      vram_(0x18000),
      oam_(0x400),
      sram_(0x10000) {
    if (rom_.empty() || rom_.size() > 0x02000000) {
        throw std::invalid_argument("cartridge image must hold 1 byte to 32 MiB");
    }
    reset();
}

void TestBus::reset() {
    // BIOS and ROM are left out, as no write path reaches them.
    for (std::vector<uint8_t>* ram : {&ewram_, &iwram_, &io_, &palette_, &vram_, &oam_}) {
        std::fill(ram->begin(), ram->end(), uint8_t{0});
    }
    // SRAM reads as 0xFF until it is written, unlike the other memories.
    std::fill(sram_.begin(), sram_.end(), uint8_t{0xFF});
    // No key pressed (the key bits are active low).
    io_[kKeyinput] = 0xFF;
    io_[kKeyinput + 1] = 0x03;
    cycles_ = 0;
}

// The masks produce the mirrors: 0x02040010 & 0x3FFFF is 0x10, the same byte as 0x02000010.
uint8_t* TestBus::ram_byte(uint32_t address) {
    switch (address >> 24) {
        case 0x02:
            return &ewram_[address & 0x3FFFF];
        case 0x03:
            return &iwram_[address & 0x7FFF];
        case 0x05:
            return &palette_[address & 0x3FF];
        case 0x06: {
            // VRAM repeats every 128 KiB but holds 96, so offset 0x1A000 folds back to 0x12000.
            uint32_t offset = address & 0x1FFFF;
            if (offset >= 0x18000) offset -= 0x8000;  // the top 32 KiB mirror the object tiles
            return &vram_[offset];
        }
        case 0x07:
            return &oam_[address & 0x3FF];
        case 0x0E:
        case 0x0F:
            return &sram_[address & 0xFFFF];
        default:
            return nullptr;
    }
}

uint8_t TestBus::rom_byte(uint32_t address) const {
    // Keeps the offset within 32 MiB, so 0x08000004, 0x0A000004 and 0x0C000004 read the same byte.
    const uint32_t offset = address & 0x01FFFFFF;
    if (offset < rom_.size()) return rom_[offset];
    // Past the image the game pak returns the halfword address it is given.
    const uint32_t halfword = (offset >> 1) & 0xFFFF;
    // At 0x08000200 beyond a short image the halfword is 0x0100, so the even byte is 0x00 and the
    // odd one 0x01.
    return static_cast<uint8_t>((offset & 1) ? halfword >> 8 : halfword);
}

uint8_t TestBus::io_byte(uint32_t offset) const {
    const uint32_t line = vcount();
    switch (offset) {
        case kDispstat:
            // Bit 0 is the vertical blank flag and follows the line (set for 160 to 227); whatever
            // was written there is masked out.
            return static_cast<uint8_t>((io_[offset] & ~1u) | (line >= kFirstVblankLine ? 1u : 0u));
        case kVcount:
            // The line is at most 227, so it fits the low byte and the high byte reads 0.
            return static_cast<uint8_t>(line);
        case kVcount + 1:
            return 0;
        default:
            return io_[offset];
    }
}

uint8_t TestBus::read8(uint32_t address) {
    if (uint8_t* p = ram_byte(address)) return *p;
    switch (address >> 24) {
        case 0x00:
            return address < 0x4000 ? bios_[address] : 0;
        case 0x04:
            // I/O is not mirrored: 0x04000400 and above read 0.
            return (address & 0xFFFFFF) < kIoSize ? io_byte(address & 0x3FF) : 0;
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
            return rom_byte(address);
        default:
            return 0;
    }
}

uint16_t TestBus::read16(uint32_t address) {
    address &= ~1u;
    // The address is aligned and the array sizes are multiples of four, so the following bytes
    // stay inside the same array; read32 relies on this too.
    if (uint8_t* p = ram_byte(address)) return static_cast<uint16_t>(p[0] | (p[1] << 8));
    return static_cast<uint16_t>(read8(address) | (read8(address + 1) << 8));
}

uint32_t TestBus::read32(uint32_t address) {
    // Aligns down without rotating the result.
    address &= ~3u;
    if (uint8_t* p = ram_byte(address)) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
    const uint32_t offset = address & 0x01FFFFFF;
    // Shortcut for a word wholly inside the image. One that crosses the end takes the byte path
    // below, which mixes image bytes with the halfword-address pattern.
    if ((address >> 24) >= 0x08 && (address >> 24) <= 0x0D && offset + 4 <= rom_.size()) {
        const uint8_t* p = &rom_[offset];
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
    return uint32_t{read16(address)} | (uint32_t{read16(address + 2)} << 16);
}

void TestBus::write8(uint32_t address, uint8_t value) {
    if (uint8_t* p = ram_byte(address)) {
        *p = value;
        return;
    }
    // Writes to ROM, BIOS and unmapped addresses are dropped. A write to VCOUNT is stored, but
    // io_byte does not return it.
    if ((address >> 24) == 0x04 && (address & 0xFFFFFF) < kIoSize) io_[address & 0x3FF] = value;
}

void TestBus::write16(uint32_t address, uint16_t value) {
    address &= ~1u;
    // Going through write8 gives wide writes the same region rules, low byte first.
    write8(address, static_cast<uint8_t>(value));
    write8(address + 1, static_cast<uint8_t>(value >> 8));
}

void TestBus::write32(uint32_t address, uint32_t value) {
    address &= ~3u;
    write16(address, static_cast<uint16_t>(value));
    write16(address + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace cartridge_test
