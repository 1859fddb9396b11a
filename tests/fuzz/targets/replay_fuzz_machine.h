// A tiny machine behind the replay hooks for the replay fuzz targets: one
// 64-byte memory region, a frame counter and a checkpoint form that is
// validated before it is applied. Segment files are written into a private
// temporary directory made once per process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/diagnostics/replay_session.h"

namespace fuzz {

// The hooks capture this machine by address, so it must outlive them and must not be moved. A
// checkpoint is 72 bytes, the memory followed by the frame counter; the keys are not part of it.
struct ReplayFuzzMachine {
    uint8_t memory[64] = {};
    uint64_t frame = 0;
    uint16_t keys = 1023;

    // Counts the frame first, then changes one byte from the keys and the new count, so a wrong
    // key or a skipped frame shows in the memory hash. From a fresh machine with keys 0x3FE, frame
    // 1 sets memory[1] to 1022 + 1 cut to eight bits, 255.
    void step() {
        ++frame;
        memory[frame % 64] = static_cast<uint8_t>(memory[frame % 64] + keys + frame);
    }

    gbaostrel::debug::ReplayHooks hooks() {
        gbaostrel::debug::ReplayHooks h;
        h.frame_counter = [this] { return frame; };
        h.load_generation = [] { return uint64_t{0}; };
        h.save_checkpoint = [this](std::vector<uint8_t>& out, std::string&) {
            out.assign(memory, memory + 64);
            out.resize(72);
            std::memcpy(out.data() + 64, &frame, 8);
            return true;
        };
        h.load_checkpoint = [this](const std::vector<uint8_t>& in, std::string& error) {
            // Checked before either copy, so a refused checkpoint leaves memory and frame as they
            // were.
            if (in.size() != 72) {
                error = "wrong size";
                return false;
            }
            std::memcpy(memory, in.data(), 64);
            std::memcpy(&frame, in.data() + 64, 8);
            return true;
        };
        h.clock_text = [] { return std::string("0 0 0 0 0"); };
        h.apply_clock_text = [](const std::string& t) { return t == "0 0 0 0 0"; };
        h.regions = [this](std::vector<gbaostrel::DiagnosticRegion>& list) {
            list.push_back({"EWRAM", memory, sizeof memory, false});
        };
        // The save is always empty, so its hash in a record is that of zero bytes.
        h.save_bytes = [](std::vector<uint8_t>& out) { out.clear(); };
        h.save_generation = [] { return uint64_t{0}; };
        h.read_input = [this](gbaostrel::DiagnosticFrameInput& in) { in.keyinput = keys; };
        h.apply_input = [this](const gbaostrel::DiagnosticFrameInput& in) { keys = in.keyinput; };
        h.after_checkpoint_load = [] {};
        h.native_set = [] { return std::string(); };
        // Checks the characters only and keeps nothing; an empty text passes.
        h.apply_native_set = [](const std::string& text, std::string& error) {
            if (text.find_first_not_of("0123456789abcdef ") != std::string::npos) {
                error = "invalid native-set record";
                return false;
            }
            return true;
        };
        return h;
    }
};

inline const std::string& replay_fuzz_directory() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/gbaostrel-replay-fuzz-XXXXXX";
        static std::string made;
        // On failure this returns before the exit handler is registered, so the shared /tmp is
        // never removed.
        if (!::mkdtemp(pattern)) return std::string("/tmp");
        made = pattern;
        // Registered after the static string is constructed, so at exit the handler runs before
        // that string is destroyed.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return made;
    }();
    return dir;
}

inline void replay_fuzz_write(const std::string& path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Replays the segment at `record_path` for at most 64 frames.
inline void replay_fuzz_run(const std::string& record_path) {
    ReplayFuzzMachine machine;
    gbaostrel::debug::ReplaySession session;
    gbaostrel::debug::ReplayConfig config;
    // Equals the ROM line that the replay targets write into their records.
    config.rom_sha1 = "0123456789abcdef0123456789abcdef01234567";
    // Silences the session's messages while it runs. The old stream is put back before the quiet
    // one is closed, so stderr never refers to a closed file.
    std::FILE* old = stderr;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet) stderr = quiet;
    if (session.start_replay(record_path, config, machine.hooks())) {
        // No frame has been handled yet; a start value of 0 would make a fresh machine's frame 0
        // look done.
        uint64_t last = UINT64_MAX;
        for (int i = 0; i < 64 && !session.ended() && !session.failed(); ++i) {
            if (machine.frame != last) {
                session.is_start_frame();
                // The finished frame is closed before the next input is taken, and step comes last
                // so that it uses the keys that input set.
                session.end_frame();
                session.frame_input('h');
                last = machine.frame;
            }
            machine.step();
        }
    }
    session.finish();
    stderr = old;
    if (quiet) std::fclose(quiet);
}

}  // namespace fuzz
