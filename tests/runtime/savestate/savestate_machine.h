// A real console (bus and picture unit) made the active machine, with a
// small cartridge that keeps the devices busy: mode-3 display, a running
// timer, a sounding tone channel, a loop that stirs the timer counter and
// VCOUNT into VRAM and EWRAM, then halts until the VBlank interrupt, whose
// handler (reached through a minimal BIOS) counts at 0x03000000. It runs
// through forced interpretation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"
#include "gba/image/bios_image.h"
#include "runtime/savestate/snapshot_container.h"

namespace savestate_test {

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Fresh console and runtime, the CPU at the cartridge entry.
    void boot();
    // Runs until `frames` more vertical blanks have begun.
    void run_frames(uint32_t frames);
    // Runs `steps` instructions (or halted stretches).
    void run_steps(uint32_t steps);

    SnapshotContext context();
    // write_snapshot of the running machine; fails the test when it fails.
    std::vector<uint8_t> save();

    gba::GbaBus& bus() { return console_->bus; }
    gba::GbaPpu& ppu() { return console_->ppu; }
    // Interrupts the cartridge's handler has counted.
    uint32_t interrupts() const;

    const char* rom_sha1 = "0123456789abcdef0123456789abcdef01234567";
    uint64_t counters[3] = {0, 0, 0};

private:
    void step();

    std::vector<uint8_t> rom_;
    std::unique_ptr<gba::GbaBiosImage> bios_;
    std::unique_ptr<gba::GbaConsole> console_;
};

// A container taken apart into its header fields and its records.
struct Section {
    uint32_t id;
    std::vector<uint8_t> payload;
};
struct Container {
    uint32_t version = 0;
    std::vector<uint8_t> identity;
    std::vector<Section> sections;

    static Container parse(const std::vector<uint8_t>& bytes);
    // The section count written is the number of records unless given.
    std::vector<uint8_t> build(int64_t count = -1) const;
    Section& find(uint32_t id);
};

// Empty when equal, else the first section and offset where two containers
// differ (for failure messages).
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

void put_u32_at(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace savestate_test
