/*
 * Queues replay commands in the shared byte ring and owns the thread that drains it. The typed
 * push methods pack their arguments into a WriterCommand and payload pieces and hand both to push,
 * which checks sizes and room, copies the bytes in and only then publishes the new position. A
 * refused push leaves the ring unchanged. Lack of room is forgotten at the next accepted push,
 * whereas a stored status makes later pushes return false. The destructor calls finish, which
 * stops and joins the thread; pushes after that are refused.
 */
#include "runtime/diagnostics/replay_writer.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "runtime/diagnostics/replay_writer_state.h"

namespace gbaostrel::debug {

namespace {

constexpr uint64_t kRingMask = kReplayRingBytes - 1;
static_assert((kReplayRingBytes & kRingMask) == 0, "the ring size is a power of two");

// Only a complete decimal number counts: "12x" gives 0. The minus sign is tested separately
// because strtoull accepts it and would turn -5 into a huge delay.
uint64_t writer_test_delay_us() {
    const char* text = std::getenv("GBAOSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end && *end == '\0' && text[0] != '-') ? value : 0;
}

// Writes the low byte first, so 258 becomes 2, 1, 0, 0. PayloadReader::u32 on the writer thread
// depends on this order.
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void append_text(std::vector<uint8_t>& out, const std::string& text) {
    append_u32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

const char* replay_writer_status_text(ReplayWriter::Status status) {
    switch (status) {
        case ReplayWriter::queue_full:
            return "replay disk writer fell behind; bounded queue full";
        case ReplayWriter::invalid_write:
            return "invalid or oversized replay write";
        case ReplayWriter::write_failed:
            return "replay file write failed";
        case ReplayWriter::ok:
            break;
    }
    return nullptr;
}

std::unique_ptr<ReplayWriter> ReplayWriter::create() {
    auto state = std::make_unique<ReplayWriterState>();
    state->test_delay_us = writer_test_delay_us();
    try {
        // The thread keeps a plain pointer to the state. It stays valid when the unique_ptr moves,
        // since the object itself does not, and the destructor joins the thread before the state
        // is freed. The delay must be set before the thread starts.
        ReplayWriterState* raw = state.get();
        state->thread = std::thread([raw] { replay_writer_run(*raw); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::unique_ptr<ReplayWriter>(new ReplayWriter(std::move(state)));
}

ReplayWriter::ReplayWriter(std::unique_ptr<ReplayWriterState> state) : state_(std::move(state)) {}

ReplayWriter::~ReplayWriter() { finish(); }

ReplayWriter::Status ReplayWriter::status() const {
    const int32_t stored = state_->status.load(std::memory_order_acquire);
    // A stored error takes precedence over queue_full, which is a plain field and so must be read
    // on the game thread.
    if (stored != 0) return static_cast<Status>(stored);
    return state_->queue_full ? queue_full : ok;
}

const char* ReplayWriter::status_text() const { return replay_writer_status_text(status()); }

uint64_t ReplayWriter::free_bytes() const {
    const uint64_t read = state_->read_position.load(std::memory_order_acquire);
    // One byte stays unused so that a full ring differs from an empty one. Equal positions give
    // 33554431 free bytes; read 0 and write 100 give 33554331, the mask undoing the unsigned wrap.
    return (read - state_->write_position - 1) & kRingMask;
}

std::optional<std::string> ReplayWriter::finish() {
    if (!state_->joined) {
        state_->stop.store(true, std::memory_order_release);
        if (state_->thread.joinable()) state_->thread.join();
        state_->joined = true;
    }
    // Loaded after the join, so an error from the thread's last flush and close is included. A
    // full queue is not reported here.
    const int32_t stored = state_->status.load(std::memory_order_acquire);
    if (stored == invalid_write || stored == write_failed)
        return std::string(replay_writer_status_text(static_cast<Status>(stored)));
    return std::nullopt;
}

// All checks come before the first byte is copied, so a false return does not leave half a command
// in the ring.
bool ReplayWriter::push(const WriterCommand& header, const void* const* parts,
                        const uint64_t* lengths, unsigned part_count) {
    ReplayWriterState& s = *state_;
    if (s.stop.load(std::memory_order_relaxed) || s.status.load(std::memory_order_acquire) != 0)
        return false;
    uint64_t payload = 0;
    for (unsigned i = 0; i < part_count; ++i) {
        // Bounding each part first keeps the sum from wrapping: twelve parts of the largest size
        // add up to only 402653184.
        if (lengths[i] > kReplayRingBytes) {
            s.set_status(invalid_write);
            return false;
        }
        payload += lengths[i];
    }
    const uint64_t total = sizeof(WriterCommand) + payload;
    // A command larger than the most that can ever be free would be refused forever, so it is an
    // invalid write and not a full queue.
    if (payload > kReplayRingBytes || total > kReplayRingBytes - 1) {
        s.set_status(invalid_write);
        return false;
    }
    for (unsigned i = 0; i < part_count; ++i) {
        if (lengths[i] > 0 && parts[i] == nullptr) {
            s.set_status(invalid_write);
            return false;
        }
    }
    if (free_bytes() < total) {
        s.queue_full = true;
        return false;
    }
    WriterCommand stamped = header;
    stamped.payload_length = payload;
    uint64_t pos = s.write_position;
    auto copy_in = [&](const void* src, uint64_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(src);
        while (n > 0) {
            const uint64_t at = pos & kRingMask;
            // Header and payload may both wrap: 10 bytes at position 33554430 are copied as 2 at
            // the end and 8 at the start.
            const uint64_t run = std::min<uint64_t>(n, kReplayRingBytes - at);
            std::memcpy(s.ring.data() + at, p, run);
            p += run;
            n -= run;
            pos += run;
        }
    };
    copy_in(&stamped, sizeof stamped);
    for (unsigned i = 0; i < part_count; ++i) copy_in(parts[i], lengths[i]);
    s.write_position = pos & kRingMask;
    s.queue_full = false;
    // Header and payload become visible in one step, so the thread does not find a header whose
    // payload is still being copied.
    s.published_position.store(s.write_position, std::memory_order_release);
    return true;
}

// The order of the fields here is the format that WriterThread::begin_segment parses, so both must
// change together. In texts the first string is the content itself, not a path.
bool ReplayWriter::push_begin_segment(const std::string& path, const std::string& header,
                                      const PathPairs& copies, const PathPairs& texts) {
    std::vector<uint8_t> payload;
    append_text(payload, path);
    append_text(payload, header);
    append_u32(payload, static_cast<uint32_t>(copies.size()));
    append_u32(payload, static_cast<uint32_t>(texts.size()));
    for (const auto& [source, destination] : copies) {
        append_text(payload, source);
        append_text(payload, destination);
    }
    for (const auto& [content, destination] : texts) {
        append_text(payload, content);
        append_text(payload, destination);
    }
    WriterCommand command;
    command.kind = static_cast<uint32_t>(WriterCommandKind::begin_segment);
    const void* part = payload.data();
    const uint64_t length = payload.size();
    return push(command, &part, &length, 1);
}

bool ReplayWriter::push_checkpoint(const void* bytes, uint64_t length, char kind) {
    WriterCommand command;
    command.kind = static_cast<uint32_t>(WriterCommandKind::checkpoint);
    command.checkpoint_kind = static_cast<uint8_t>(kind);
    return push(command, &bytes, &length, 1);
}

bool ReplayWriter::push_text(const std::string& text) {
    WriterCommand command;
    command.kind = static_cast<uint32_t>(WriterCommandKind::text);
    const void* part = text.data();
    const uint64_t length = text.size();
    return push(command, &part, &length, 1);
}

bool ReplayWriter::push_fingerprints(uint64_t frame, const FingerprintEntry* entries,
                                     unsigned count) {
    // Tested before the fixed-size arrays below are filled; it also keeps the shift for reuse_mask
    // in range.
    if (count > kMaxFingerprintRegions) {
        state_->set_status(invalid_write);
        return false;
    }
    WriterCommand command;
    command.kind = static_cast<uint32_t>(WriterCommandKind::fingerprints);
    command.region_count = count;
    command.frame = frame;
    const void* parts[kMaxFingerprintRegions];
    uint64_t lengths[kMaxFingerprintRegions];
    unsigned used = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (entries[i].reused) {
            // A reused region sends neither bytes nor a size, only its bit. With three entries and
            // the middle one reused, the mask is 2 and two parts are pushed.
            command.reuse_mask |= 1u << i;
            continue;
        }
        command.region_sizes[i] = entries[i].length;
        parts[used] = entries[i].data;
        lengths[used] = entries[i].length;
        ++used;
    }
    return push(command, parts, lengths, used);
}

bool ReplayWriter::push_remove(const std::string& path) {
    WriterCommand command;
    command.kind = static_cast<uint32_t>(WriterCommandKind::remove_file);
    const void* part = path.data();
    const uint64_t length = path.size();
    return push(command, &part, &length, 1);
}

bool ReplayWriter::push_close_segment() {
    WriterCommand command;
    command.kind = static_cast<uint32_t>(WriterCommandKind::close_segment);
    // With no parts, the null arrays are not read.
    return push(command, nullptr, nullptr, 0);
}

}  // namespace gbaostrel::debug
