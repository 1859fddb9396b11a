/*
 * Writes and reads the archive of an agreed checkpoint. Storing encodes the archive in memory,
 * writes it to a staging file beside the target, flushes it and renames it over the target, so a
 * reader finds either the old or the new file under that name. Loading reads a file of bounded
 * size and hands it to the decoder, which checks the trailing digest before it parses a field. The
 * store, load and decode functions turn exceptions into false and a text, while the encoder lets
 * them through.
 */
#include "netplay/match/paired_checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "digest/digest.h"
#include "gba/state/sim_state_stream.h"

namespace gbaostrel {
namespace {

constexpr char kMagic[4] = {'G', 'B', 'C', 'A'};
constexpr uint32_t kVersion = 1;
constexpr int kStagingAttempts = 16;

// Names the staging files of this process; shared by every thread.
std::atomic<uint64_t> g_staging_counter{0};

void report(std::string* error, const char* text) {
    if (error) *error = text;
}

// Closes the staging file if still open and removes it unless it was renamed.
struct StagingFile {
    std::string path;
    int fd = -1;
    bool renamed = false;
    // This cleans up on the exception paths of store_paired_checkpoint. An empty path means no
    // file was created, so nothing is unlinked.
    ~StagingFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty() && !renamed) ::unlink(path.c_str());
    }
};

void create_staging(const std::filesystem::path& target, StagingFile& staging) {
    // The staging name extends the target's own path, which keeps both in one directory; rename
    // replaces atomically only within one filesystem.
    const std::string base = target.string() + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        const std::string name = base + std::to_string(g_staging_counter.fetch_add(1));
        // O_EXCL refuses a name that already exists, such as one left by an earlier process with
        // the same id, and the loop then tries the next counter value.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            staging.fd = fd;
            // The path is recorded only after the open succeeded, so the destructor can't unlink a
            // file that belongs to someone else.
            staging.path = name;
            return;
        }
        if (errno != EEXIST) throw_checkpoint_errno("create checkpoint staging file");
    }
    throw std::runtime_error("checkpoint staging names are occupied");
}

void write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round
        // starts at offset 4096 with 5904 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_checkpoint_errno("write checkpoint");
        }
        if (n == 0) throw std::runtime_error("short checkpoint write");
        done += static_cast<size_t>(n);
    }
}

void flush_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_checkpoint_errno("open checkpoint directory for flush");
    const int result = ::fsync(fd);
    // close may change errno, so the value from fsync is kept for the error text.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (result != 0) throw_checkpoint_errno("flush checkpoint directory");
}

}  // namespace

// Call this directly after the failed system call, since another call in between may overwrite
// errno.
void throw_checkpoint_errno(const char* what) {
    throw std::system_error(errno, std::system_category(), what);
}

// The order is header, identity, tick, the state's SHA-1, the state, then the SHA-1 of everything
// before it. The decoder reads the same order, so a change here needs the same change there and a
// new kVersion.
std::vector<uint8_t> encode_paired_checkpoint_archive(const GbaAgreedCheckpoint& agreement) {
    if (!agreement.agreed) throw std::logic_error("checkpoint is not agreed by both peers");
    SimStateWriter w;
    w.write_header(kMagic, kVersion);
    w.write_vector(agreement.identity.data(), agreement.identity.size(), kPairedIdentityBound);
    w.write_u32(agreement.tick);
    const Sha1Digest state_digest = sha1_digest(agreement.state.data(), agreement.state.size());
    for (uint8_t b : state_digest) w.write_u8(b);
    w.write_vector(agreement.state, kPairedStateBound);
    const Sha1Digest archive_digest = sha1_digest(w.bytes.data(), w.bytes.size());
    for (uint8_t b : archive_digest) w.write_u8(b);
    // bytes is a member of a local object, so without the move it would be copied, up to about 8
    // MB.
    return std::move(w.bytes);
}

bool store_paired_checkpoint(const GbaAgreedCheckpoint& agreement,
                             const std::filesystem::path& target, std::string* error) {
    try {
        const std::vector<uint8_t> archive = encode_paired_checkpoint_archive(agreement);
        if (target.empty() || target.filename().empty())
            throw std::invalid_argument("checkpoint path has no filename");
        // A bare file name has an empty parent path, which flush_directory could not open; the
        // absolute path has a real one.
        const std::filesystem::path absolute = std::filesystem::absolute(target);
        StagingFile staging;
        create_staging(absolute, staging);
        write_all(staging.fd, archive);
        // The contents are flushed before the rename; otherwise a crash could leave the final name
        // on a file whose data never reached the disk.
        if (::fsync(staging.fd) != 0) throw_checkpoint_errno("flush checkpoint");
        const int fd = staging.fd;
        // The descriptor is given up before close, so a failing close is not repeated by the
        // destructor on a number that may already be in use again.
        staging.fd = -1;
        if (::close(fd) != 0) throw_checkpoint_errno("close checkpoint");
        if (::rename(staging.path.c_str(), absolute.c_str()) != 0)
            throw_checkpoint_errno("replace paired checkpoint");
        staging.renamed = true;
        // The rename is an entry in the directory, and it lasts through a crash only once the
        // directory itself is flushed.
        flush_directory(absolute.parent_path());
        if (error) error->clear();
        return true;
    } catch (const std::exception& e) {
        report(error, e.what());
        return false;
    }
}

bool load_paired_checkpoint(const std::filesystem::path& path, const std::string& identity,
                            GbaPairedCheckpoint& result, std::string* error) {
    try {
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file) throw std::runtime_error("cannot open paired checkpoint");
        const std::streamoff size = file.tellg();
        // The size is checked before the buffer is allocated, so an oversized file costs no
        // memory. A failed tellg gives -1 and is refused here too.
        if (size < 1 || static_cast<uint64_t>(size) > kPairedFileBound)
            throw std::runtime_error("invalid paired checkpoint file size");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        file.seekg(0);
        if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
            throw std::runtime_error("short checkpoint read");
        return decode_paired_checkpoint_archive(bytes.data(), bytes.size(), identity, result,
                                                error);
    } catch (const std::exception& e) {
        report(error, e.what());
        return false;
    }
}

bool decode_paired_checkpoint_archive(const uint8_t* data, size_t size, const std::string& identity,
                                      GbaPairedCheckpoint& result, std::string* error) {
    try {
        // The size < 20 test comes first because size - 20 is unsigned and would wrap to a huge
        // number.
        if (!data || size < 20 || size - 20 > kPairedBodyBound)
            throw std::invalid_argument("invalid paired checkpoint archive size");
        const size_t body = size - 20;
        const Sha1Digest trailer = sha1_digest(data, body);
        if (std::memcmp(trailer.data(), data + body, trailer.size()) != 0)
            throw std::invalid_argument("paired checkpoint archive checksum mismatch");
        SimStateReader r(data, body);
        r.expect_header(kMagic, kVersion);
        r.expect_identity(identity);
        const uint32_t tick = r.read_u32();
        Sha1Digest stored{};
        for (uint8_t& b : stored) b = r.read_u8();
        std::vector<uint8_t> state = r.read_vector(kPairedStateBound);
        // Bytes left over after the state are refused, even when the trailing digest covers them.
        if (state.empty() || !r.at_end() || sha1_digest(state.data(), state.size()) != stored)
            throw std::invalid_argument("invalid paired checkpoint archive");
        // The caller's result is touched only from here on, after the last check that can fail.
        result.tick = tick;
        result.state = std::move(state);
        if (error) error->clear();
        return true;
    } catch (const std::exception& e) {
        report(error, e.what());
        return false;
    }
}

}  // namespace gbaostrel
