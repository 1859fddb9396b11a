// A console made the active machine, for the targets that load savestates:
// a small cartridge and BIOS of zero bytes, the CPU at the cartridge entry.
#pragma once

#include <memory>
#include <vector>

#include "gba/console/gba_console.h"
#include "gba/image/bios_image.h"
#include "runtime/savestate/snapshot_container.h"

namespace fuzz {

class SavestateMachine {
public:
    SavestateMachine();
    ~SavestateMachine();
    SavestateMachine(const SavestateMachine&) = delete;
    SavestateMachine& operator=(const SavestateMachine&) = delete;

    SnapshotContext context();
    // write_snapshot of the machine as it stands; empty when it fails.
    std::vector<uint8_t> save();
    gba::GbaBus& bus() { return console_->bus; }
    gba::GbaPpu& ppu() { return console_->ppu; }

    const char* rom_sha1 = "0123456789abcdef0123456789abcdef01234567";
    uint64_t counters[3] = {1, 2, 3};

private:
    std::vector<uint8_t> rom_;
    std::unique_ptr<gba::GbaBiosImage> bios_;
    std::unique_ptr<gba::GbaConsole> console_;
};

// The one machine of the process (made on first use).
SavestateMachine& savestate_machine();

}  // namespace fuzz
