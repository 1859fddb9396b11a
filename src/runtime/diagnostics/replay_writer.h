// The replay writer: the game thread copies each command (text, a checkpoint
// blob, regions to fingerprint, a segment to open, close or delete) into a
// fixed 32 MiB byte ring and returns at once; one writer thread drains the
// ring, hashes region bytes and writes the segment files. A push never blocks:
// without room it is refused (queue_full) and the session records a gap.
// Exactly one producer and one consumer; each publishes its position with a
// release store after the bytes it covers; no lock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gbaostrel::debug {

constexpr uint64_t kReplayRingBytes = 33554432;
constexpr unsigned kMaxFingerprintRegions = 12;

// The fixed header of every command in the ring; its payload follows it.
struct WriterCommand {
    uint32_t kind = 0;  // 1 begin segment .. 6 close segment
    uint32_t region_count = 0;
    uint64_t payload_length = 0;
    uint64_t frame = 0;
    uint64_t checkpoint_kind = 0;
    uint64_t region_sizes[kMaxFingerprintRegions] = {};
    uint32_t reuse_mask = 0;
};

enum class WriterCommandKind : uint32_t {
    begin_segment = 1,
    checkpoint = 2,
    text = 3,
    fingerprints = 4,
    remove_file = 5,
    close_segment = 6,
};

struct FingerprintEntry {
    const void* data = nullptr;
    uint64_t length = 0;
    bool reused = false;  // repeat this region's previous value in the segment
};

using PathPairs = std::vector<std::pair<std::string, std::string>>;

struct ReplayWriterState;

class ReplayWriter {
public:
    enum Status : int { ok = 0, queue_full = 1, invalid_write = 2, write_failed = 3 };

    // Starts the writer thread; none when the system refuses a new thread.
    static std::unique_ptr<ReplayWriter> create();
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    bool push_begin_segment(const std::string& path, const std::string& header,
                            const PathPairs& copies, const PathPairs& texts);
    bool push_checkpoint(const void* bytes, uint64_t length, char kind);
    bool push_text(const std::string& text);
    bool push_fingerprints(uint64_t frame, const FingerprintEntry* entries, unsigned count);
    bool push_remove(const std::string& path);
    bool push_close_segment();

    Status status() const;
    // None for ok.
    const char* status_text() const;
    uint64_t free_bytes() const;
    // The first call stops the thread once the ring is drained and joins it;
    // every call returns the text of a stored error, none otherwise.
    std::optional<std::string> finish();

private:
    explicit ReplayWriter(std::unique_ptr<ReplayWriterState> state);
    bool push(const WriterCommand& header, const void* const* parts, const uint64_t* lengths,
              unsigned part_count);

    std::unique_ptr<ReplayWriterState> state_;
};

const char* replay_writer_status_text(ReplayWriter::Status status);

}  // namespace gbaostrel::debug
