// What a replay session needs from the running game and what it records:
// the memory regions it fingerprints, the external input of one frame, the
// capture configuration and the sixteen hooks through which the session
// reaches the machine. The session never touches the machine directly.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace gbaostrel {

// One memory region to fingerprint. A bookkeeping region holds host-side
// state: a replay reports its difference as a note, not as a divergence.
struct DiagnosticRegion {
    const char* name = nullptr;
    const void* data = nullptr;
    uint64_t size = 0;
    bool bookkeeping = false;
};

// The external input one frame sees. The defaults are what the session fills
// in before asking the host: no key pressed, no gyro, no light sensor, no
// clock, the native view.
struct DiagnosticFrameInput {
    static constexpr int64_t kNoClock = std::numeric_limits<int64_t>::min();
    uint16_t keyinput = 1023;  // 10 bits, a set bit means released
    int32_t gyro = 0;
    int32_t solar = -1;      // 0..255, -1 without a sensor
    int64_t rtc = kNoClock;  // the clock's base time in seconds
    uint16_t view_width = 240;
    uint16_t view_height = 160;
    uint16_t margin_left = 0;
    uint16_t margin_right = 0;
    uint16_t margin_top = 0;
    uint16_t margin_bottom = 0;
};

namespace debug {

struct ReplayConfig {
    std::string directory;  // empty: "diagnostics/replays" below the working directory
    std::string name;       // empty: "gbaostrel"
    std::string rom_sha1;
    std::string build_revision;
    std::string build_id;
    std::string title;
    std::vector<std::pair<std::string, std::string>> copy_files;  // (source path, suffix)
    std::vector<std::pair<std::string, std::string>> text_files;  // (content, suffix)
    uint64_t checkpoint_budget = 268435456;
};

// The first twelve hooks must be set whenever the session calls them; the
// last four may be empty and the session then skips what they serve.
struct ReplayHooks {
    std::function<uint64_t()> frame_counter;
    std::function<uint64_t()> load_generation;
    std::function<bool(std::vector<uint8_t>&, std::string&)> save_checkpoint;
    std::function<bool(const std::vector<uint8_t>&, std::string&)> load_checkpoint;
    std::function<std::string()> clock_text;
    std::function<bool(const std::string&)> apply_clock_text;
    std::function<void(std::vector<DiagnosticRegion>&)> regions;
    std::function<void(std::vector<uint8_t>&)> save_bytes;
    std::function<uint64_t()> save_generation;
    std::function<void(DiagnosticFrameInput&)> read_input;
    std::function<void(const DiagnosticFrameInput&)> apply_input;
    std::function<void()> after_checkpoint_load;
    std::function<std::string()> native_delta;
    std::function<std::string()> native_set;
    std::function<void()> capture_stopped;
    std::function<bool(const std::string&, std::string&)> apply_native_set;
};

}  // namespace debug
}  // namespace gbaostrel
