// The assist rewind's history: whole-machine savestates kept in memory every
// `interval` frames, at most ceil(seconds * 60 / interval) + 1 of them. The
// history knows the machine only through the two callables it is handed,
// so it holds whatever the session's savestate (with its mod state) holds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace gbaostrel {

class RewindHistory {
public:
    using Capture = std::function<bool(std::vector<uint8_t>* bytes, std::string* error)>;
    using Restore = std::function<bool(const std::vector<uint8_t>& bytes, std::string* error)>;

    // Capacity 0 (no rewind) when `seconds` is 0; an interval of 0 counts as 1.
    void configure(uint32_t seconds, uint32_t interval_frames);
    size_t capacity() const { return capacity_; }
    size_t size() const { return entries_.size(); }
    uint32_t interval() const { return interval_; }
    uint64_t next_capture_frame() const { return next_capture_; }

    // Captures when `frame` has reached the next capture frame; the next one
    // is then `frame` + interval whether or not the capture worked. False
    // with the reason when the capture failed.
    bool capture_if_due(uint64_t frame, const Capture& capture, std::string* error);

    enum class Result { NotReady, Failed, Loaded };
    // Loads the newest entry at least 60 frames before `frame` (at frame 0 or
    // later); on success drops the newer entries and sets the next capture
    // frame to the loaded frame + interval. *loaded_frame gets that frame.
    Result rewind(uint64_t frame, const Restore& restore, uint64_t* loaded_frame,
                  std::string* error);

    // Forgets every entry (a savestate load replaced the machine).
    void clear(uint64_t next_capture_frame);

private:
    struct Entry {
        uint64_t frame;
        std::vector<uint8_t> bytes;
    };
    std::deque<Entry> entries_;
    size_t capacity_ = 0;
    uint32_t interval_ = 1;
    uint64_t next_capture_ = 0;
};

}  // namespace gbaostrel
