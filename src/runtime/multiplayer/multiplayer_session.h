// Two to four consoles of one cartridge in one process, joined by a link
// cable or by wireless adapters (two consoles), stepped together one input row per frame in
// instruction-level lock-step, and saved, digested and restored whole ("GBSS"). The session builds
// bare consoles: its caller loads BIOS and cartridge images, save media and cartridge peripherals
// into every machine's bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/console/gba_console.h"
#include "gba/link/link_hub.h"
#include "gba/link/wireless_domain.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/runtime_clock.h"

class SimStateWriter;

namespace gbaostrel {

// The three digests the rollback driver compares after a replay.
struct SessionDigestParts {
    uint32_t first_machine = 0;
    uint32_t other_machines = 0;
    uint32_t session_state = 0;
};

class GbaMultiplayerSession {
public:
    static constexpr uint64_t kSessionFrameCycles = 280896;
    static constexpr uint64_t kSessionWakeDelay = 4;
    static constexpr uint32_t kSessionStallLimit = 1024;

    struct MachineSpec {
        int32_t id = 0;
        std::string program_identity;
        std::string cartridge_identity;
        // 0 boots its own cartridge; 1 Single-Pak multiboot.
        uint8_t boot_source = 0;
    };
    struct LinkSpec {
        // 0 link cable, 1 wireless adapter.
        uint8_t medium = 0;
        std::vector<int32_t> machine_ids;
    };
    struct Config {
        std::vector<MachineSpec> machines;
        std::vector<LinkSpec> links;
        std::vector<int32_t> seats;

        // Each returns false with the first failing rule's text in `error`
        // (when not null); true leaves `error` alone.
        bool validate(std::string* error) const;
        bool qualify(std::string* error) const;
        bool qualify_cable(std::string* error) const;
    };

    // One console. Held behind an owning pointer: its bus, picture unit and
    // I/O block keep their addresses while the serial medium and the runtime
    // point at them.
    struct Machine {
        explicit Machine(const MachineSpec& spec);
        Machine(const Machine&) = delete;
        Machine& operator=(const Machine&) = delete;

        int32_t id;
        std::string program_identity;
        std::string cartridge_identity;
        uint8_t boot_source;
        CpuContinuation cpu;
        RuntimeClockState clock{};
        gba::GbaConsole console;
        gba::GbaBus& bus = console.bus;
        gba::GbaPpu& ppu = console.ppu;
    };

    // Throws std::invalid_argument with the qualify text.
    explicit GbaMultiplayerSession(Config config);
    ~GbaMultiplayerSession();
    GbaMultiplayerSession(const GbaMultiplayerSession&) = delete;
    GbaMultiplayerSession& operator=(const GbaMultiplayerSession&) = delete;

    // std::out_of_range "unknown GBA machine ID".
    Machine& machine(int32_t id);
    const Machine& machine(int32_t id) const;
    std::unique_ptr<GbaMultiplayerSession> create_fresh() const;
    // std::logic_error "wireless session has no cable".
    gba::GbaLinkHub& require_cable() const;

    // One tick: one key word per seat (bit k = key k pressed; bits 10-15
    // ignored), then one frame of every console.
    void run_frame(const uint16_t* row, size_t count);
    void run_until(uint64_t target);
    void discard_audio();

    std::vector<uint8_t> snapshot() const;
    uint32_t state_digest() const;
    SessionDigestParts digest_parts() const;
    bool load_snapshot(const uint8_t* data, size_t size, std::string* error);

    const Config& config() const { return config_; }
    const std::vector<std::unique_ptr<Machine>>& machines() const { return machines_; }
    uint64_t clock() const { return clock_; }
    // One-instruction slices run since the session was built: one guest
    // instruction each (or an interrupt entry).
    uint64_t slices() const { return slices_; }
    gba::GbaLinkHub* cable() const { return cable_.get(); }
    gba::GbaWirelessDomain* wireless() const { return wireless_.get(); }

    // How a one-instruction slice ends: by returning through every host
    // frame (the default), or by throwing gbaostrel::RuntimeDispatchYield
    // out of guest code. Both end every slice at the same instruction and
    // cycle; the throwing form is kept to check that.
    enum class SliceEnd : uint8_t { Return, Throw };
    void set_slice_end(SliceEnd end) { slice_end_ = end; }
    SliceEnd slice_end() const { return slice_end_; }

    // Make a machine current for the runtime / save the runtime into it.
    static void activate(Machine& m);
    static void park(Machine& m);

private:
    friend void write_session_header(SimStateWriter& w, const GbaMultiplayerSession& s);
    friend std::vector<uint8_t> save_link_state(const GbaMultiplayerSession& s);

    void run_passes(uint64_t target, struct SessionProfile* profile);
    void write_machine_record(SimStateWriter& w, const Machine& m) const;
    void read_snapshot_into(GbaMultiplayerSession& fresh, const uint8_t* data, size_t size) const;
    const gba::GbaCartridgeScan& kept_scan(const gba::GbaBus& live) const;

    Config config_;
    std::vector<std::unique_ptr<Machine>> machines_;
    // Exactly one of the two is present.
    std::unique_ptr<gba::GbaLinkHub> cable_;
    std::unique_ptr<gba::GbaWirelessDomain> wireless_;
    uint64_t clock_ = 0;
    SliceEnd slice_end_ = SliceEnd::Return;
    uint64_t slices_ = 0;
    // One scan per cartridge image the machines hold, made at the first load
    // that needs it: every later load sets up its fresh consoles from it.
    mutable std::vector<std::unique_ptr<const gba::GbaCartridgeScan>> scans_;
};

// Rows 1 to 13 of a session snapshot: the configuration it was made from.
void write_session_header(SimStateWriter& w, const GbaMultiplayerSession& s);
// The link section: the wireless domain's "GRFU" record, or the cable's
// "GLNK" blob.
std::vector<uint8_t> save_link_state(const GbaMultiplayerSession& s);
// FNV-1a 32 of a byte range.
uint32_t state_digest_fnv1a(const void* data, size_t size);

}  // namespace gbaostrel
