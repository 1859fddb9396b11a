// The null console for cartridge tests: a flat memory map with plain RAMs,
// I/O registers as plain storage except the display position, and the
// cartridge ROM mirrored over the game-pak area. Timing queries keep their
// base answers. It is not the console model; it only lets CPU test
// cartridges run to their verdict.
#pragma once

#include <cstdint>
#include <vector>

#include "armv4t/bus.h"

namespace cartridge_test {

inline constexpr uint32_t kCyclesPerLine = 1232;
inline constexpr uint32_t kLinesPerFrame = 228;
inline constexpr uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;  // 280,896
inline constexpr uint32_t kFirstVblankLine = 160;

class TestBus final : public armv4t::Bus {
public:
    // Takes the cartridge image (at most 32 MiB).
    explicit TestBus(std::vector<uint8_t> rom);

    // Clears every RAM and register and the cycle count; the ROM stays.
    void reset();

    // Guest time, which moves the display position.
    void advance(uint32_t cycles) { cycles_ += cycles; }
    uint64_t cycles() const { return cycles_; }
    uint32_t vcount() const {
        return static_cast<uint32_t>((cycles_ % kCyclesPerFrame) / kCyclesPerLine);
    }

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;

    // Debug view of guest memory: reads with no effect.
    uint32_t peek32(uint32_t address) { return read32(address); }

private:
    // Host byte of a guest address for plain memory, or null when the
    // address is not plain memory (I/O, ROM, unmapped).
    uint8_t* ram_byte(uint32_t address);
    uint8_t rom_byte(uint32_t address) const;
    uint8_t io_byte(uint32_t offset) const;

    std::vector<uint8_t> rom_;
    std::vector<uint8_t> bios_;
    std::vector<uint8_t> ewram_;
    std::vector<uint8_t> iwram_;
    std::vector<uint8_t> io_;
    std::vector<uint8_t> palette_;
    std::vector<uint8_t> vram_;
    std::vector<uint8_t> oam_;
    std::vector<uint8_t> sram_;
    uint64_t cycles_ = 0;
};

}  // namespace cartridge_test
