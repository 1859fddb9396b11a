// A whole console (bus, picture unit, save media from the cartridge's
// signature, a BIOS image) made the active machine, running a cartridge
// without any translated code: through the interpreter bridge (every dispatch
// misses) or through forced interpretation. Each vertical blank adds a digest
// of the machine to the run's frame records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"
#include "gba/image/bios_image.h"

namespace exec_test {

enum class CpuMode { Bridge, Interp };
enum class Boot { Bios, Direct };

// The CPU of a freshly reset execution context at the start the boot names:
// the BIOS reset vector, or the cartridge entry as the BIOS leaves it (System
// mode, its stacks, no interrupt handler). Writes through the active machine.
void start_cpu(Boot how);

struct RunResult {
    bool self_branch = false;  // ended in a branch to itself
    uint32_t pc = 0;
    std::vector<uint64_t> frame_digests;
    // Frames completed before the cartridge first took control: 0 when it
    // starts at its entry, the length of the BIOS boot when it starts at the
    // reset; no value when the cartridge never ran.
    std::optional<uint64_t> entry_frame;
};

std::vector<uint8_t> read_file(const std::string& path);
// FNV-1a over bytes, continuing from h.
uint64_t fnv(uint64_t h, const void* data, size_t n);
// The machine at a vertical blank: its memories and I/O registers, the guest
// CPU and the guest clock.
uint64_t machine_digest(const gba::GbaBus& bus);
// Blank save memory of the type the cartridge's save-library signature
// names, at that type's usual size.
void set_up_save_media(gba::GbaBus& bus, const std::vector<uint8_t>& rom);

class ExecMachine {
public:
    // Throws std::runtime_error when the BIOS does not load.
    ExecMachine(std::vector<uint8_t> rom, const std::string& bios_path);
    ~ExecMachine();
    ExecMachine(const ExecMachine&) = delete;
    ExecMachine& operator=(const ExecMachine&) = delete;

    // Resets the core and the machine and starts at the BIOS reset or in
    // the state the BIOS leaves at the cartridge entry.
    void boot(Boot how);
    // Runs until the guest branches to itself (when stop_at_self_branch) or
    // max_frames pass.
    RunResult run(CpuMode mode, uint64_t max_frames);

    gba::GbaBus& bus() { return console_->bus; }
    gba::GbaPpu& ppu() { return console_->ppu; }

    // Called at every vertical blank with the number of frames completed in
    // this run and the result so far, before the stop checks (input scripts,
    // picture captures). Returning false ends the run after this frame.
    std::function<bool(uint64_t frames, const RunResult& so_far)> on_frame;
    bool stop_at_self_branch = true;
    // Off: every frame records a digest of 0, so a timed run measures the
    // machine, not the hashing of its memories.
    bool digest_frames = true;

private:
    std::vector<uint8_t> rom_;
    std::unique_ptr<gba::GbaBiosImage> bios_;
    std::unique_ptr<gba::GbaConsole> console_;
};

// Verdicts read after a run: failing test number in a register (0 = all
// passed), or our cartridges' EWRAM mailbox.
bool register_verdict(const RunResult& r, uint32_t reg, std::string& detail);
bool mailbox_verdict(ExecMachine& m, const RunResult& r, std::string& detail);

}  // namespace exec_test
