// The replay side's view of a recording: the open segment's files and what
// was read ahead of the next input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gbaostrel::debug {

struct ReplayReader {
    std::string stem;
    uint32_t segment = 0;
    std::FILE* record_file = nullptr;
    std::FILE* checkpoint_file = nullptr;
    bool need_first_checkpoint = true;
    bool advance = true;
    bool checkpoint_waiting = false;
    char checkpoint_kind = 'C';
    std::vector<uint8_t> checkpoint_bytes;
    uint64_t checkpoint_frame = 0;
    std::string held_clock_text;
    std::string native_text;
    bool native_seen = false;
    bool native_delta_seen = false;
    uint32_t checkpoint_segment = 0;

    void close() {
        if (record_file) std::fclose(record_file);
        if (checkpoint_file) std::fclose(checkpoint_file);
        record_file = nullptr;
        checkpoint_file = nullptr;
    }
    ~ReplayReader() { close(); }
};

}  // namespace gbaostrel::debug
