// Record and replay of a play session, verified frame by frame. The session
// runs on the game thread inside the frame loop; it reaches the machine only
// through ReplayHooks and writes only through the replay writer thread.
//
// Calling protocol: whenever the machine's frame counter changed since the
// last handled frame, call is_start_frame, then end_frame, do the frame's own
// work, then frame_input with the source character ('h' present hook, 'l'
// runner loop). While capturing, apply a key-input trace of your own only when
// is_start_frame returned false.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/diagnostics/replay_types.h"

namespace gbaostrel::debug {

class ReplayWriter;
struct ReplayReader;

class ReplaySession {
public:
    static constexpr uint32_t kFramesPerSegment = 600;
    static constexpr uint32_t kMaxSegments = 360;
    static constexpr uint64_t kMaxCheckpointBytes = 16777216;

    ReplaySession();
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    bool start_capture(const ReplayConfig& config, ReplayHooks&& hooks);
    bool start_replay(const std::string& path, const ReplayConfig& config, ReplayHooks&& hooks);
    void frame_input(char source);
    void end_frame();
    bool is_start_frame() const;
    void finish();

    bool capturing() const { return capturing_; }
    bool replaying() const { return replaying_; }
    bool ended() const { return ended_; }
    bool failed() const { return failed_; }
    uint64_t matched_frames() const { return matched_frames_; }
    uint64_t bookkeeping_notes() const { return bookkeeping_notes_; }
    uint64_t gaps() const { return gaps_; }
    const std::string& stem() const { return stem_; }
    uint32_t first_segment() const { return first_segment_; }
    uint32_t current_segment() const { return current_segment_; }

private:
    void take_config(const ReplayConfig& config, ReplayHooks&& hooks);
    // Capture side.
    void capture_input(char source);
    void capture_end_frame();
    bool open_segment();
    bool drop_oldest_segment();
    bool write_checkpoint(char kind);
    void fell_behind();
    void stop_capture(const std::string& message);
    bool queue_retrying(const std::string& text);
    void dump_frame_if_due();
    // Replay side (replay_verify.cpp).
    void replay_input(char source);
    void replay_verify();
    bool open_replay_segment(uint32_t segment);
    bool take_checkpoint_record(const std::string& line);
    void fail_replay(const std::string& message);
    void close_replay_files();
    void report_matched(bool ended_normally);

    ReplayConfig config_;
    ReplayHooks hooks_;
    std::unique_ptr<ReplayWriter> writer_;
    std::unique_ptr<ReplayReader> reader_;
    bool capturing_ = false;
    bool replaying_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool segment_open_ = false;
    bool input_pending_ = false;
    bool need_resync_ = false;
    bool gap_open_ = false;
    bool include_save_ = true;
    bool armed_ = false;
    bool skip_next_ = false;
    uint64_t armed_frame_ = 0;
    std::string stem_;
    std::string directory_;
    uint32_t current_segment_ = 0;
    uint32_t first_segment_ = 1;
    uint32_t frames_in_segment_ = 0;
    uint64_t last_generation_ = 0;
    uint64_t last_save_generation_ = 0;
    uint64_t gaps_ = 0;
    uint64_t matched_frames_ = 0;
    uint64_t bookkeeping_notes_ = 0;
    uint64_t segment_checkpoint_bytes_ = 0;
    uint64_t kept_checkpoint_bytes_ = 0;
    std::array<uint64_t, kMaxSegments> segment_bytes_ = {};
    std::vector<uint8_t> checkpoint_buffer_;
    std::vector<uint8_t> save_buffer_;
};

// The replay_capture key of the [Diagnostics] section of an ini file.
bool read_replay_capture_setting(const std::string& ini_path, bool default_value);
// The source revision the program was built from (twelve hex digits or "unknown").
const char* build_revision();
// 16 lower-case hex digits identifying the running executable, or "unknown".
std::string build_id();

}  // namespace gbaostrel::debug
