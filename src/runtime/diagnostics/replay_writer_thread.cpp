// The writer thread: drains the command ring, writes the segment files and
// hashes region bytes. It never prints; the first failure is stored as the
// writer's status, its files are closed and the thread ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/diagnostics/fingerprint_hash.h"
#include "runtime/diagnostics/replay_file_access.h"
#include "runtime/diagnostics/replay_writer_state.h"

namespace gbaostrel::debug {

namespace {

constexpr uint64_t kRingMask = kReplayRingBytes - 1;
constexpr size_t kFileBuffer = 65536;

// A piece of the ring: a command's payload may wrap at the ring's end.
struct RingSpan {
    // Both pointers lead into the ring itself, so a span is valid only until read_position moves
    // past its command. second counts only when second_length is not zero.
    const uint8_t* first = nullptr;
    uint64_t first_length = 0;
    const uint8_t* second = nullptr;
    uint64_t second_length = 0;
};

// run takes one command at a time and execute hands it to the matching handler. A handler that
// returns false ends the thread. The two files are open from begin_segment until close_files, and
// the handlers that write fail when the file they need is not open.
class WriterThread {
public:
    explicit WriterThread(ReplayWriterState& state)
        : s_(state), record_buffer_(kFileBuffer), checkpoint_buffer_(kFileBuffer) {}

    void run();

private:
    void copy_out(uint64_t pos, void* out, uint64_t n) const;
    RingSpan span(uint64_t pos, uint64_t n) const;
    bool write_span(std::FILE* f, const RingSpan& piece);
    bool execute(const WriterCommand& command, uint64_t payload_pos);
    bool begin_segment(const std::vector<uint8_t>& payload);
    bool checkpoint(const WriterCommand& command, uint64_t payload_pos);
    bool fingerprints(const WriterCommand& command, uint64_t payload_pos);
    bool close_files();

    ReplayWriterState& s_;
    std::FILE* record_ = nullptr;
    std::FILE* checkpoint_ = nullptr;
    // These buffers are lent to the open files through setvbuf, so they must outlive them; run
    // closes the files before the object goes away.
    std::vector<char> record_buffer_;
    std::vector<char> checkpoint_buffer_;
    // Where the next blob starts in the .state file, as written into its S record.
    uint64_t checkpoint_offset_ = 0;
    // The latest digest of each region in this segment, by region index, written again when a
    // region is marked as reused.
    uint64_t last_fingerprints_[kMaxFingerprintRegions] = {};
};

void WriterThread::copy_out(uint64_t pos, void* out, uint64_t n) const {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        // Positions are masked here, so a caller may pass one that lies past the ring's end, such
        // as the read position plus the header size.
        const uint64_t at = pos & kRingMask;
        const uint64_t run = std::min<uint64_t>(n, kReplayRingBytes - at);
        std::memcpy(p, s_.ring.data() + at, run);
        p += run;
        n -= run;
        pos += run;
    }
}

// Describes the bytes without copying them: 100 bytes at 33554400 give a first piece of 32 and a
// second of 68 from the ring's start.
RingSpan WriterThread::span(uint64_t pos, uint64_t n) const {
    RingSpan piece;
    const uint64_t at = pos & kRingMask;
    piece.first = s_.ring.data() + at;
    piece.first_length = std::min<uint64_t>(n, kReplayRingBytes - at);
    piece.second = s_.ring.data();
    piece.second_length = n - piece.first_length;
    return piece;
}

bool WriterThread::write_span(std::FILE* f, const RingSpan& piece) {
    // This is also what makes a text command fail when no segment is open.
    if (!f) return false;
    if (piece.first_length > 0 &&
        std::fwrite(piece.first, 1, piece.first_length, f) != piece.first_length)
        return false;
    return piece.second_length == 0 ||
           std::fwrite(piece.second, 1, piece.second_length, f) == piece.second_length;
}

// Closes both files even if the first close fails. fclose writes out buffered bytes, so a disk
// error may first show here. With the pointers cleared, a repeated call does nothing and returns
// true.
bool WriterThread::close_files() {
    bool good = true;
    if (checkpoint_) good = std::fclose(checkpoint_) == 0 && good;
    if (record_) good = std::fclose(record_) == 0 && good;
    checkpoint_ = nullptr;
    record_ = nullptr;
    return good;
}

// Reads the length-prefixed texts of a begin-segment payload; every length
// must fit inside the payload.
class PayloadReader {
public:
    explicit PayloadReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool u32(uint32_t* out) {
        // at_ does not pass the end of the payload, so the subtraction cannot wrap; text tests its
        // length in the same way before it reads.
        if (bytes_.size() - at_ < 4) return false;
        *out = 0;
        // Starts from the last byte, since the low byte is stored first: 2, 1, 0, 0 gives 258.
        for (int i = 3; i >= 0; --i) *out = (*out << 8) | bytes_[at_ + i];
        at_ += 4;
        return true;
    }
    bool text(std::string* out) {
        uint32_t n = 0;
        if (!u32(&n) || bytes_.size() - at_ < n) return false;
        out->assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
        at_ += n;
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// Parses the whole payload before touching any file, in the order that push_begin_segment wrote
// it.
bool WriterThread::begin_segment(const std::vector<uint8_t>& payload) {
    PayloadReader in(payload);
    std::string path, header;
    uint32_t copies = 0, texts = 0;
    if (!in.text(&path) || !in.text(&header) || !in.u32(&copies) || !in.u32(&texts)) return false;
    std::vector<std::pair<std::string, std::string>> copy_list, text_list;
    for (uint32_t i = 0; i < copies; ++i) {
        std::string a, b;
        if (!in.text(&a) || !in.text(&b)) return false;
        copy_list.emplace_back(std::move(a), std::move(b));
    }
    for (uint32_t i = 0; i < texts; ++i) {
        std::string a, b;
        if (!in.text(&a) || !in.text(&b)) return false;
        text_list.emplace_back(std::move(a), std::move(b));
    }
    // A new segment can follow without a close command, so the previous files are closed here.
    // That also frees the two buffers for reuse.
    if (!close_files()) return false;
    for (uint64_t& value : last_fingerprints_) value = 0;
    checkpoint_offset_ = 0;
    record_ = replay_create_output(path);
    checkpoint_ = record_ ? replay_create_output(path + ".state") : nullptr;
    // If only the record file could be created, it stays open here and is closed when run ends.
    if (!record_ || !checkpoint_) return false;
    // The C library requires setvbuf before any other operation on the stream, so this must stay
    // ahead of the header write.
    if (std::setvbuf(record_, record_buffer_.data(), _IOFBF, kFileBuffer) != 0 ||
        std::setvbuf(checkpoint_, checkpoint_buffer_.data(), _IOFBF, kFileBuffer) != 0)
        return false;
    if (std::fwrite(header.data(), 1, header.size(), record_) != header.size()) return false;
    for (const auto& [source, destination] : copy_list)
        if (!replay_copy_file(source, destination)) return false;
    for (const auto& [content, destination] : text_list)
        if (!replay_write_new_file(destination, content.data(), content.size())) return false;
    return true;
}

bool WriterThread::checkpoint(const WriterCommand& command, uint64_t payload_pos) {
    if (!record_ || !checkpoint_) return false;
    const RingSpan blob = span(payload_pos, command.payload_length);
    if (!write_span(checkpoint_, blob)) return false;
    // The blob is hashed in up to two pieces, while the replay hashes it in one run, so the digest
    // must not depend on where the ring wrapped.
    FingerprintHasher hasher;
    hasher.update(blob.first, blob.first_length);
    hasher.update(blob.second, blob.second_length);
    // The S record carries offset, length, hash and kind. If the first blob has 1000 bytes, its
    // record says offset 0 and the next one says 1000.
    if (std::fprintf(record_, "S %" PRIu64 " %" PRIu64 " %016" PRIx64 " %c\n", checkpoint_offset_,
                     command.payload_length, hasher.digest(),
                     static_cast<char>(command.checkpoint_kind & 0xFF)) < 0)
        return false;
    checkpoint_offset_ += command.payload_length;
    return true;
}

bool WriterThread::fingerprints(const WriterCommand& command, uint64_t payload_pos) {
    if (s_.test_delay_us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(s_.test_delay_us));
    if (!record_) return false;
    if (command.region_count > kMaxFingerprintRegions) return false;
    uint64_t consumed = 0;
    // The sizes of the regions actually sent must add up to the payload; otherwise the spans below
    // would run into the bytes of another command or leave some unhashed.
    for (unsigned i = 0; i < command.region_count; ++i)
        if (!(command.reuse_mask & (1u << i))) consumed += command.region_sizes[i];
    if (consumed != command.payload_length) return false;
    if (std::fprintf(record_, "H %" PRIu64, command.frame) < 0) return false;
    uint64_t pos = payload_pos;
    // pos advances only past regions that were sent. With sizes 16, reused and 32, the third
    // region starts 16 bytes into the payload, and the second repeats its previous digest.
    for (unsigned i = 0; i < command.region_count; ++i) {
        if (!(command.reuse_mask & (1u << i))) {
            const RingSpan region = span(pos, command.region_sizes[i]);
            FingerprintHasher hasher;
            hasher.update(region.first, region.first_length);
            hasher.update(region.second, region.second_length);
            last_fingerprints_[i] = hasher.digest();
            pos += command.region_sizes[i];
        }
        if (std::fprintf(record_, " %016" PRIx64, last_fingerprints_[i]) < 0) return false;
    }
    return std::fputc('\n', record_) != EOF;
}

bool WriterThread::execute(const WriterCommand& command, uint64_t payload_pos) {
    switch (static_cast<WriterCommandKind>(command.kind)) {
        case WriterCommandKind::begin_segment: {
            std::vector<uint8_t> payload(command.payload_length);
            copy_out(payload_pos, payload.data(), payload.size());
            return begin_segment(payload);
        }
        case WriterCommandKind::checkpoint:
            return checkpoint(command, payload_pos);
        case WriterCommandKind::text:
            return write_span(record_, span(payload_pos, command.payload_length));
        case WriterCommandKind::fingerprints:
            return fingerprints(command, payload_pos);
        case WriterCommandKind::remove_file: {
            std::string path(command.payload_length, '\0');
            copy_out(payload_pos, path.data(), path.size());
            // A file that is already gone counts as removed; any other error stops the writer.
            return ::unlink(path.c_str()) == 0 || errno == ENOENT;
        }
        case WriterCommandKind::close_segment:
            return close_files();
    }
    return false;
}

void WriterThread::run() {
    using clock = std::chrono::steady_clock;
    bool written_since_flush = false;
    auto last_flush = clock::now();
    bool good = true;
    for (;;) {
        // Relaxed order is enough because only this thread stores read_position.
        const uint64_t read = s_.read_position.load(std::memory_order_relaxed);
        uint64_t published = s_.published_position.load(std::memory_order_acquire);
        if (read == published) {
            if (s_.stop.load(std::memory_order_acquire)) {
                // Commands may have been published between the first load and the stop flag.
                // Seeing stop with acquire order makes them visible, so the position is loaded
                // again and the thread leaves only if the ring is still empty.
                published = s_.published_position.load(std::memory_order_acquire);
                if (published == read) break;
                continue;
            }
            // The producer sends no wake-up, so an idle thread looks again about every 2
            // milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            WriterCommand command;
            copy_out(read, &command, sizeof command);
            // A header that fails these tests cannot be skipped, because the start of the next
            // command depends on its length. The thread gives up with an error.
            if (command.kind < 1 || command.kind > 6 ||
                command.payload_length > kReplayRingBytes - sizeof command) {
                good = false;
                break;
            }
            if (!execute(command, read + sizeof command)) {
                good = false;
                break;
            }
            // Moved only after the command is done, because the handlers read straight from the
            // ring. The release store then hands that space back to the producer.
            s_.read_position.store((read + sizeof command + command.payload_length) & kRingMask,
                                   std::memory_order_release);
            written_since_flush =
                record_ != nullptr || checkpoint_ != nullptr ||
                command.kind == static_cast<uint32_t>(WriterCommandKind::remove_file);
        }
        // Also tested on idle passes, so the last writes reach the system about 0.1 seconds later
        // even if no command follows. The checkpoint file is flushed first, so this flush does not
        // put an S record out ahead of its blob.
        if (written_since_flush && clock::now() - last_flush > std::chrono::nanoseconds(99999999)) {
            if ((checkpoint_ && std::fflush(checkpoint_) != 0) ||
                (record_ && std::fflush(record_) != 0)) {
                good = false;
                break;
            }
            last_flush = clock::now();
            written_since_flush = false;
        }
    }
    // Runs on every way out of the loop. set_status changes only a zero status, so an
    // invalid_write stored earlier by the game thread is kept.
    if (!close_files()) good = false;
    if (!good) s_.set_status(ReplayWriter::write_failed);
}

}  // namespace

void replay_writer_run(ReplayWriterState& state) { WriterThread(state).run(); }

}  // namespace gbaostrel::debug
