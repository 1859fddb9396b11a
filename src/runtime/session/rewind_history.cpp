/*
 * Keeps a bounded queue of savestates whose frame numbers rise from front to back. Captures append
 * at the back and push the oldest out at the front; a rewind cuts off everything newer than the
 * loaded entry, which preserves that order. Until configure sets a capacity, nothing is captured.
 */
#include "runtime/session/rewind_history.h"

namespace gbaostrel {

namespace {
constexpr uint64_t kRewindFrames = 60;
}

void RewindHistory::configure(uint32_t seconds, uint32_t interval_frames) {
    interval_ = interval_frames == 0 ? 1 : interval_frames;
    const uint64_t frames = uint64_t{seconds} * 60;
    // Rounded up, plus one because n entries span n - 1 intervals: 10 seconds at interval 45 give
    // 14 + 1 = 15.
    capacity_ = seconds == 0 ? 0 : static_cast<size_t>((frames + interval_ - 1) / interval_ + 1);
    entries_.clear();
    next_capture_ = 0;
}

bool RewindHistory::capture_if_due(uint64_t frame, const Capture& capture, std::string* error) {
    if (capacity_ == 0 || frame < next_capture_) return true;
    // Set before the attempt, so a failing capture is retried an interval later, not on every
    // frame.
    next_capture_ = frame + interval_;
    std::vector<uint8_t> bytes;
    if (!capture(&bytes, error)) return false;
    entries_.push_back({frame, std::move(bytes)});
    while (entries_.size() > capacity_) entries_.pop_front();
    return true;
}

RewindHistory::Result RewindHistory::rewind(uint64_t frame, const Restore& restore,
                                            uint64_t* loaded_frame, std::string* error) {
    const uint64_t target = frame >= kRewindFrames ? frame - kRewindFrames : 0;
    size_t found = entries_.size();
    for (size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].frame <= target) {
            found = i;
            break;
        }
    }
    if (found == entries_.size()) return Result::NotReady;
    // A failed restore leaves the history as it was.
    if (!restore(entries_[found].bytes, error)) return Result::Failed;
    const uint64_t loaded = entries_[found].frame;
    if (loaded_frame) *loaded_frame = loaded;
    // The loaded entry itself stays and can be loaded again.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found) + 1, entries_.end());
    // The machine's frame counter is the loaded entry's again.
    next_capture_ = loaded + interval_;
    return Result::Loaded;
}

void RewindHistory::clear(uint64_t next_capture_frame) {
    entries_.clear();
    next_capture_ = next_capture_frame;
}

}  // namespace gbaostrel
