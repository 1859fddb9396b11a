// The capture side of the replay session: input records, fingerprints,
// segments with their checkpoints, gaps when storage falls behind, and the
// end of a capture. The replay side is in replay_verify.cpp.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "runtime/diagnostics/replay_file_access.h"
#include "runtime/diagnostics/replay_reader.h"
#include "runtime/diagnostics/replay_records.h"
#include "runtime/diagnostics/replay_session.h"
#include "runtime/diagnostics/replay_writer.h"

namespace gbaostrel::debug {

namespace {

// After a gap, capture waits until the writer has this much room, so that the new checkpoint is
// not queued into a nearly full queue.
constexpr uint64_t kResyncFreeBytes = 16777216;
// The save entry is added after the regions, so the entry array must hold at least one more than
// this; further regions are left out.
constexpr unsigned kMaxFingerprintedRegions = 11;

const std::string& name_or_default(const std::string& name) {
    // Static, because the function returns a reference to it.
    static const std::string fallback = "gbaostrel";
    return name.empty() ? fallback : name;
}

// GBAOSTREL_DIAGNOSTICS_DUMP_FRAMES "first-last", read once per process.
struct DumpRange {
    bool set = false;
    unsigned long long first = 0, last = 0;
};

const DumpRange& dump_range() {
    static const DumpRange range = [] {
        DumpRange r;
        const char* text = std::getenv("GBAOSTREL_DIAGNOSTICS_DUMP_FRAMES");
        // Both numbers must parse, otherwise no frame is dumped.
        r.set = text && std::sscanf(text, "%llu-%llu", &r.first, &r.last) == 2;
        return r;
    }();
    return range;
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32];
    if (!::localtime_r(&now, &parts) ||
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts) == 0)
        return "session";
    return text;
}

}  // namespace

ReplaySession::ReplaySession() = default;

// The finish step may still call the frame counter hook, so whatever the hooks use must outlive
// the session.
ReplaySession::~ReplaySession() { finish(); }

void ReplaySession::take_config(const ReplayConfig& config, ReplayHooks&& hooks) {
    config_ = config;
    hooks_ = std::move(hooks);
}

bool ReplaySession::start_capture(const ReplayConfig& config, ReplayHooks&& hooks) {
    take_config(config, std::move(hooks));
    // An earlier writer is finished before it is replaced.
    if (writer_) writer_->finish();
    writer_ = ReplayWriter::create();
    if (!writer_) {
        std::fprintf(stderr,
                     "[gbaostrel:diagnostics] replay capture unavailable on this host (no worker "
                     "thread)\n");
        return false;
    }
    std::string directory = config_.directory.empty() ? "diagnostics/replays" : config_.directory;
    if (!replay_probe_directory(directory)) {
        // The fallback is a fresh private directory, so no other user can have
        // placed files or links in it.
        directory = replay_private_temp_directory(name_or_default(config_.name));
        if (directory.empty() || !replay_probe_directory(directory)) {
            std::fprintf(stderr,
                         "[gbaostrel:diagnostics] replay capture disabled: no writable "
                         "diagnostics directory\n");
            writer_->finish();
            writer_.reset();
            return false;
        }
    }
    // An absolute path keeps later segments in the same directory even if the process changes its
    // working directory.
    directory_ = replay_absolute_path(directory);
    // The process id keeps two runs that start within the same second from sharing file names.
    stem_ = directory_ + "/" + name_or_default(config_.name) + "-" + local_time_text() + "-" +
            std::to_string(::getpid());
    segment_bytes_.fill(0);
    // Set only once the writer and the stem exist, since capture_input relies on both.
    capturing_ = true;
    return true;
}

bool ReplaySession::is_start_frame() const {
    // True while the counter still stands at the frame whose input was last taken.
    return (capturing_ || replaying_) && armed_ && hooks_.frame_counter() == armed_frame_;
}

void ReplaySession::frame_input(char source) {
    if (replaying_) {
        replay_input(source);
    } else if (capturing_) {
        capture_input(source);
    }
}

void ReplaySession::capture_input(char source) {
    // The end of the previous frame found the counter unmoved, so this call belongs to a frame
    // whose input was already handled and must not record it twice.
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    // A lambda, so that each early return still reaches the two assignments after it.
    [&] {
        // Only hard write errors end the capture here; a full queue is handled by waiting for free
        // space.
        const ReplayWriter::Status status = writer_->status();
        if (status == ReplayWriter::invalid_write || status == ReplayWriter::write_failed) {
            stop_capture(writer_->status_text());
            return;
        }
        const uint64_t frame = hooks_.frame_counter();
        const uint64_t gen = hooks_.load_generation();
        // Until there is room again nothing is recorded. If the gap record cannot be queued, both
        // flags stay set and the next frame tries again.
        if (need_resync_) {
            if (writer_->free_bytes() < kResyncFreeBytes) return;
            if (gap_open_) {
                if (!writer_->push_text("G\n")) return;
                gap_open_ = false;
            }
            need_resync_ = false;
        }
        const uint64_t segment_limit = std::min(config_.checkpoint_budget, kMaxCheckpointBytes);
        bool new_segment = true;
        bool inner_checkpoint = false;
        char kind = 'C';
        if (segment_open_ && frames_in_segment_ < kFramesPerSegment) {
            if (gen == last_generation_) {
                new_segment = false;
            } else if (checkpoint_buffer_.size() + segment_checkpoint_bytes_ <= segment_limit) {
                // The load generation changed but another checkpoint should fit, judged by the
                // size of the last one, so the segment goes on with a checkpoint inside it. With a
                // limit of 100, 40 used and a last size of 40, the 80 fits; a third such
                // checkpoint needs a new segment.
                new_segment = false;
                inner_checkpoint = true;
            }
        }
        if (new_segment && segment_open_ && gen != last_generation_) kind = 'R';
        // Fetched whether or not a new segment starts; a new segment writes the full native set
        // instead, and the delta is not recorded.
        std::string delta;
        if (hooks_.native_delta) delta = hooks_.native_delta();
        if (new_segment) {
            if (!open_segment() || !write_checkpoint(kind)) return;
            if (hooks_.native_set && !writer_->push_text("N " + hooks_.native_set() + "\n")) {
                fell_behind();
                return;
            }
        } else if (inner_checkpoint) {
            if (!write_checkpoint('R')) return;
        }
        if (!new_segment && !delta.empty() && !writer_->push_text("O " + delta + "\n")) {
            fell_behind();
            return;
        }
        // The end of the frame compares against this to notice a load that happened in between.
        last_generation_ = gen;
        DiagnosticFrameInput input;
        hooks_.read_input(input);
        if (!writer_->push_text(format_input_record(frame, input, source))) {
            fell_behind();
            return;
        }
        // Set only after the input record is queued, so a frame without one gets no fingerprint.
        input_pending_ = true;
    }();
    // Done even when nothing was recorded, because end_frame uses the pair to tell whether the
    // frame counter has moved.
    armed_ = true;
    armed_frame_ = hooks_.frame_counter();
}

// Closes the running segment, makes room by count, then queues the new one. The number advances
// before anything can fail, so a failed start leaves a number without a segment.
bool ReplaySession::open_segment() {
    if (segment_open_ && !writer_->push_close_segment()) {
        fell_behind();
        return false;
    }
    ++current_segment_;
    segment_open_ = false;
    // Keeps at most kMaxSegments alive, which also gives each live segment its own slot in
    // segment_bytes_.
    while (current_segment_ - first_segment_ > kMaxSegments - 1)
        if (!drop_oldest_segment()) return false;
    segment_checkpoint_bytes_ = 0;
    const std::string path = replay_segment_path(stem_, current_segment_);
    const std::string header =
        replay_header_text(config_, current_segment_, static_cast<int64_t>(std::time(nullptr)));
    PathPairs copies, texts;
    for (const auto& [source, suffix] : config_.copy_files)
        copies.emplace_back(source, path + suffix);
    for (const auto& [content, suffix] : config_.text_files)
        texts.emplace_back(content, path + suffix);
    if (!writer_->push_begin_segment(path, header, copies, texts)) {
        fell_behind();
        return false;
    }
    // Set only when the start is queued; until then a failure leaves no open segment.
    segment_open_ = true;
    frames_in_segment_ = 0;
    if (current_segment_ == 1)
        std::fprintf(stderr,
                     "[gbaostrel:diagnostics] recording %s (background writer; up to one hour, %zu "
                     "MiB checkpoint budget; attach every file of this session; "
                     "GBAOSTREL_DIAGNOSTICS=0 opts out)\n",
                     path.c_str(), static_cast<size_t>(config_.checkpoint_budget / 1048576));
    return true;
}

bool ReplaySession::drop_oldest_segment() {
    const std::string path = replay_segment_path(stem_, first_segment_);
    // These names must match what open_segment and the checkpoints create, or files of dropped
    // segments would stay on disk.
    std::vector<std::string> files = {path, path + ".state"};
    for (const auto& entry : config_.copy_files) files.push_back(path + entry.second);
    for (const auto& entry : config_.text_files) files.push_back(path + entry.second);
    for (const std::string& file : files) {
        if (!writer_->push_remove(file)) {
            // The first segment number has not moved yet, so a later attempt starts again with the
            // same segment's files.
            fell_behind();
            return false;
        }
    }
    uint64_t& bytes = segment_bytes_[first_segment_ % kMaxSegments];
    kept_checkpoint_bytes_ -= bytes;
    // Cleared because the segment kMaxSegments later uses the same slot.
    bytes = 0;
    ++first_segment_;
    return true;
}

// A checkpoint that cannot be made or is too large ends the capture for good, whereas a full queue
// only opens a gap through fell_behind.
bool ReplaySession::write_checkpoint(char kind) {
    std::string error;
    if (!hooks_.save_checkpoint(checkpoint_buffer_, error)) {
        stop_capture("cannot serialize machine checkpoint: " + error);
        return false;
    }
    const uint64_t size = checkpoint_buffer_.size();
    if (size >= kMaxCheckpointBytes) {
        stop_capture("machine checkpoint exceeds the replay queue");
        return false;
    }
    // Drops old segments until the new checkpoint fits: with a budget of 100, 90 kept and 20 new,
    // dropping a segment of 30 leaves 80 in all. The current segment is never dropped, so it may
    // exceed the budget alone.
    while (first_segment_ < current_segment_ &&
           kept_checkpoint_bytes_ + size > config_.checkpoint_budget)
        if (!drop_oldest_segment()) return false;
    if (!writer_->push_checkpoint(checkpoint_buffer_.data(), size, kind) ||
        !writer_->push_text("T " + hooks_.clock_text() + "\n")) {
        fell_behind();
        return false;
    }
    // The sums change only after both records are queued, so a failed checkpoint is not counted.
    segment_checkpoint_bytes_ += size;
    kept_checkpoint_bytes_ += size;
    segment_bytes_[current_segment_ % kMaxSegments] += size;
    // The first fingerprint after a checkpoint must carry the save bytes, even if they have not
    // changed.
    include_save_ = true;
    return true;
}

void ReplaySession::end_frame() {
    if (!capturing_ && !replaying_) return;
    // The counter has not moved since the input was taken, so the frame is not over: nothing is
    // recorded, and the next input call is skipped.
    if (armed_ && hooks_.frame_counter() == armed_frame_) {
        skip_next_ = true;
        return;
    }
    skip_next_ = false;
    dump_frame_if_due();
    if (replaying_) {
        replay_verify();
        return;
    }
    capture_end_frame();
}

void ReplaySession::capture_end_frame() {
    if (!input_pending_) return;
    input_pending_ = false;
    if (!capturing_ || !segment_open_) return;
    const uint64_t frame = hooks_.frame_counter();
    // A load during the frame means its state no longer follows from the recorded input, so an X
    // record takes the fingerprint's place. The stored generation stays old, which makes the next
    // capture_input write a checkpoint.
    if (hooks_.load_generation() != last_generation_) {
        if (writer_->push_text("X " + std::to_string(frame) + "\n"))
            ++frames_in_segment_;
        else
            fell_behind();
        return;
    }
    std::vector<DiagnosticRegion> regions;
    hooks_.regions(regions);
    FingerprintEntry entries[kMaxFingerprintRegions];
    unsigned count = 0;
    for (const DiagnosticRegion& r : regions) {
        if (count == kMaxFingerprintedRegions) break;
        entries[count++] = {r.data, r.size, false};
    }
    const uint64_t save_generation = hooks_.save_generation();
    // Save memory is read out and hashed only when it changed or a checkpoint asks for it;
    // otherwise an empty entry marked true keeps its place in the list.
    if (include_save_ || save_generation != last_save_generation_) {
        hooks_.save_bytes(save_buffer_);
        entries[count++] = {save_buffer_.data(), save_buffer_.size(), false};
    } else {
        entries[count++] = {nullptr, 0, true};
    }
    if (writer_->push_fingerprints(frame, entries, count)) {
        ++frames_in_segment_;
        // Updated only on success, so after a failed push the save bytes are included again.
        last_save_generation_ = save_generation;
        include_save_ = false;
    } else {
        fell_behind();
    }
}

void ReplaySession::fell_behind() {
    if (!writer_) {
        stop_capture("no writer");
        return;
    }
    if (writer_->status() == ReplayWriter::queue_full) {
        ++gaps_;
        // True when the count is a power of two, so gaps 1, 2, 4 and 8 are reported but 3 is not,
        // and a slow disk does not flood the log.
        if ((gaps_ & (gaps_ - 1)) == 0)
            std::fprintf(stderr,
                         "[gbaostrel:diagnostics] storage fell behind at frame %llu; replay "
                         "resumes with a new checkpoint (gaps=%llu)\n",
                         static_cast<unsigned long long>(hooks_.frame_counter()),
                         static_cast<unsigned long long>(gaps_));
        need_resync_ = true;
        // A gap record is owed only if a segment was open, and it stays owed when further attempts
        // fail before it is written.
        gap_open_ = gap_open_ || segment_open_;
        segment_open_ = false;
        input_pending_ = false;
        return;
    }
    const char* text = writer_->status_text();
    stop_capture(text ? text : "unknown error");
}

// Does nothing when already stopped. The flags are cleared before the hook runs, so a call back
// into this method returns at once.
void ReplaySession::stop_capture(const std::string& message) {
    if (!capturing_) return;
    std::fprintf(stderr, "[gbaostrel:diagnostics] replay capture stopped: %s\n",
                 message.empty() ? "unknown error" : message.c_str());
    capturing_ = false;
    segment_open_ = false;
    input_pending_ = false;
    if (writer_) writer_->push_close_segment();
    if (hooks_.capture_stopped) hooks_.capture_stopped();
}

bool ReplaySession::queue_retrying(const std::string& text) {
    // Waits up to 500 * 10 ms, about five seconds, for the queue to drain, blocking the caller; a
    // status other than a full queue gives up at once.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (writer_->push_text(text)) return true;
        if (writer_->status() != ReplayWriter::queue_full) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ReplaySession::finish() {
    if (writer_) {
        if (capturing_ && current_segment_ != 0) {
            // The last record is G when the capture ends inside a gap, otherwise E with the final
            // frame number. If neither can be queued, the closing steps still run.
            if (gap_open_) {
                queue_retrying("G\n");
                gap_open_ = false;
            } else {
                queue_retrying("E " + std::to_string(hooks_.frame_counter()) + "\n");
            }
        }
        input_pending_ = false;
        if (segment_open_) {
            writer_->push_close_segment();
            segment_open_ = false;
        }
        const std::optional<std::string> error = writer_->finish();
        // A capture that was stopped earlier has already given its reason and prints nothing here,
        // which is why capturing_ is cleared only afterwards.
        if (error && capturing_) {
            std::fprintf(stderr, "[gbaostrel:diagnostics] replay capture incomplete: %s\n",
                         error->c_str());
        } else if (capturing_ && current_segment_ != 0) {
            std::fprintf(stderr,
                         "[gbaostrel:diagnostics] replay saved: %s-*.replay (segments %u..%u, "
                         "gaps=%llu)\n",
                         stem_.c_str(), first_segment_, current_segment_,
                         static_cast<unsigned long long>(gaps_));
        }
        // With the writer gone, a second call, such as the one from the destructor, skips this
        // whole block.
        writer_.reset();
    }
    capturing_ = false;
    close_replay_files();
}

void ReplaySession::dump_frame_if_due() {
    const DumpRange& range = dump_range();
    if (!range.set || stem_.empty()) return;
    const uint64_t frame = hooks_.frame_counter();
    // Both ends are included: "100-102" dumps three frames.
    if (frame < range.first || frame > range.last) return;
    // A buffer of its own, because capture_input uses the size of checkpoint_buffer_ to judge
    // whether another checkpoint fits.
    std::vector<uint8_t> bytes;
    std::string error;
    if (!hooks_.save_checkpoint(bytes, error)) return;
    const std::string path = stem_ + "-frame-" + std::to_string(frame) +
                             (replaying_ ? ".replay.state" : ".record.state");
    replay_write_dump(path, bytes.data(), bytes.size());
}

}  // namespace gbaostrel::debug
