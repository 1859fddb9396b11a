/*
 * Stores machine states in numbered slots and in one suspend state, which a marker file ties to
 * the cartridge save. autosave and write_suspend write the state first and then the marker, which
 * holds a hash of the save file as it is on disk at that moment, so the save should be flushed
 * beforehand. try_suspend_resume compares that hash with the current save, loads the state and
 * removes the marker. All of them need the final config.save_path, because an empty one is
 * recorded as "disabled".
 */
#include "runtime/session/savestate_files.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "digest/digest.h"
#include "gba/image/binary_file.h"
#include "gba/state/file_replace.h"
#include "runtime/session/save_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kIdentityMaxBytes = 16777216;
constexpr uint64_t kMarkerMaxBytes = 4096;

// Replaces the ROM's extension: "game.gba" with ".state1" gives "game.state1", and with
// ".suspend.state" gives "game.suspend.state".
std::string beside_rom(const RunConfig& config, const std::string& extension) {
    return fs::path(config.rom_path).replace_extension(extension).string();
}

}  // namespace

std::string state_slot_path(const RunConfig& config, int slot) {
    // Inside a state folder the name carries no ROM name, so games sharing one folder would share
    // their slots.
    if (!config.state_dir.empty())
        return (fs::path(config.state_dir) / ("state" + std::to_string(slot))).string();
    return beside_rom(config, ".state" + std::to_string(slot));
}

std::string suspend_state_path(const RunConfig& config) {
    if (!config.state_dir.empty()) return (fs::path(config.state_dir) / "suspend.state").string();
    return beside_rom(config, ".suspend.state");
}

std::string suspend_pending_path(const RunConfig& config) {
    if (!config.state_dir.empty()) return (fs::path(config.state_dir) / "suspend.pending").string();
    return beside_rom(config, ".suspend.pending");
}

std::string save_file_identity(const std::string& save_path) {
    if (save_path.empty()) return "disabled";
    std::error_code ec;
    const fs::file_status status = fs::status(save_path, ec);
    // Tested before ec, because a missing file may set ec too, and "missing" is a valid identity
    // while the empty text means that none could be found.
    if (status.type() == fs::file_type::not_found) return "missing";
    if (ec) return {};
    const uintmax_t size = fs::file_size(save_path, ec);
    if (ec || size > kIdentityMaxBytes) return {};
    std::vector<uint8_t> bytes;
    if (!read_file_bytes(save_path, bytes, nullptr, kIdentityMaxBytes)) return {};
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

bool write_suspend_marker(const std::string& marker_path, const std::string& save_path,
                          uint64_t frame_count) {
    const std::string identity = save_file_identity(save_path);
    if (identity.empty()) return false;
    // For frame 3600 with no save file yet the text is "3600\nmissing\n".
    const std::string text = std::to_string(frame_count) + "\n" + identity + "\n";
    return write_file_replacing(marker_path, text.data(), text.size(), nullptr);
}

bool suspend_marker_matches(const std::string& marker_path, const std::string& save_path) {
    // A marker is two short lines; anything else is not one (and a FIFO in
    // its place is not waited on).
    std::string error;
    const std::vector<uint8_t> bytes = read_binary_file(marker_path, &error, kMarkerMaxBytes);
    if (!error.empty()) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    unsigned long long frame = 0;
    std::string word;
    // The frame number must parse for the marker to count, but it is not compared with anything.
    if (!(in >> frame >> word)) return false;
    const std::string identity = save_file_identity(save_path);
    // The save is hashed afresh, so one changed since the marker was written no longer matches. An
    // unreadable save gives an empty identity and matches nothing.
    return !identity.empty() && identity == word;
}

void clear_suspend_marker(const RunConfig& config) {
    std::error_code ec;
    // Errors are dropped, and an absent marker is not an error.
    fs::remove(suspend_pending_path(config), ec);
}

void autosave(AutosaveState& state, uint64_t frame) {
    const RunConfig& config = *state.config;
    std::string error;
    // The marker follows a successful state write, so it is not renewed for a state that could not
    // be saved.
    if (state.io->save_file(suspend_state_path(config), &error)) {
        const bool marker_ok =
            write_suspend_marker(suspend_pending_path(config), config.save_path, frame);
        if (!marker_ok) std::fprintf(stderr, "[gbaostrel:runtime] autosave marker FAILED\n");
        // Success rearms the message, so a run of failures is reported once and a later run is
        // reported again.
        state.failure_reported = false;
    } else if (!state.failure_reported) {
        std::fprintf(stderr, "[gbaostrel:runtime] autosave FAILED: %s\n", error.c_str());
        state.failure_reported = true;
    }
    // Moved on after a failure too, so the next timed attempt waits a full interval: frame 1000
    // with interval 300 gives 1300.
    state.next_due_frame = frame + state.interval_frames;
}

bool write_suspend(const SavestateIo& io, const RunConfig& config, const char* event_word,
                   const char* save_word, uint64_t frame_count) {
    std::string state_word;
    std::string detail;
    bool keep_marker = true;
    // Before the first frame there is nothing worth saving, so an earlier suspend state and its
    // marker are left untouched and the result stays true.
    if (frame_count == 0) {
        state_word = "FAILED ";
        detail = "no frame run, previous state kept";
    } else {
        std::string error;
        const std::string path = suspend_state_path(config);
        if (io.save_file(path, &error)) {
            write_suspend_marker(suspend_pending_path(config), config.save_path, frame_count);
            state_word = path;
        } else {
            state_word = "FAILED ";
            detail = error;
            // Tells the caller that the marker should not be kept, as no new state was written.
            keep_marker = false;
        }
    }
    std::fprintf(stderr, "[gbaostrel:runtime] %s: save=%s suspend_state=%s%s%s\n", event_word,
                 save_word, state_word.c_str(), detail.c_str(), "");
    std::fflush(stderr);
    return keep_marker;
}

ResumeResult try_suspend_resume(const SavestateIo& io, const RunConfig& config,
                                const std::function<uint64_t()>& frame_count) {
    // Both NotAttempted returns leave the marker file where it is.
    if (!suspend_marker_matches(suspend_pending_path(config), config.save_path))
        return ResumeResult::NotAttempted;
    const std::string path = suspend_state_path(config);
    std::error_code ec;
    if (!fs::exists(path, ec)) return ResumeResult::NotAttempted;
    std::string error;
    ResumeResult result = ResumeResult::Failed;
    if (io.load_file(path, &error)) {
        std::printf("suspend_resumed path=\"%s\" frame=%llu\n", path.c_str(),
                    static_cast<unsigned long long>(frame_count()));
        std::fflush(stdout);
        result = ResumeResult::Resumed;
    } else {
        std::fprintf(stderr, "[gbaostrel:runtime] suspend resume failed: %s (booting normally)\n",
                     error.c_str());
    }
    // Removed after success and failure alike, so one marker leads to at most one load attempt and
    // a state that fails to load is not tried again at the next start.
    clear_suspend_marker(config);
    return result;
}

bool save_state_slot(const SavestateIo& io, const RunConfig& config, int slot) {
    const std::string path = state_slot_path(config, slot);
    std::string error;
    // The path goes to the writer unchecked for an existing file, so saving to a used slot targets
    // the same file again.
    if (!io.save_file(path, &error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] savestate save (slot %d) failed: %s\n", slot,
                     error.c_str());
        return false;
    }
    std::printf("savestate_saved slot=%d path=\"%s\"\n", slot, path.c_str());
    std::fflush(stdout);
    return true;
}

bool load_state_slot(const SavestateIo& io, const RunConfig& config, int slot,
                     const std::function<uint32_t()>& pc, const std::function<uint64_t()>& frame) {
    const std::string path = state_slot_path(config, slot);
    std::string error;
    if (!io.load_file(path, &error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] savestate load (slot %d) failed: %s\n", slot,
                     error.c_str());
        return false;
    }
    // pc and frame are callbacks because their values change with the load; they are called here,
    // after it succeeded.
    std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", slot, path.c_str(),
                pc(), static_cast<unsigned long long>(frame()));
    std::fflush(stdout);
    return true;
}
