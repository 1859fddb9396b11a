/*
 * Repairs a cartridge header, either in memory or in a file. The file path reads the whole image,
 * passes it to the in-memory fixer, and writes it back only when a byte really changed. The checks
 * for size and entry word come before the first change, so a refused image stays as it was.
 * Failures are returned as text in the outcome rather than thrown, and the helpers build that text
 * from errno before another system call can alter it.
 */
#include "gbafix/header_fix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gbaostrel::gbafix {

namespace {

constexpr std::size_t kLogoBegin = 0x04;
constexpr std::size_t kLogoEnd = 0xA0;
// The logo area has 156 bytes, so at least 16 of them must differ from 0x00 and at least 16 from
// 0xFF.
constexpr std::size_t kBlankLimit = 140;

// Reads errno, so it must be called straight after the call that failed and before any close.
std::string errno_text(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

FixOutcome failure(std::string error) {
    FixOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes, mode_t& mode,
                     std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text("cannot open", path);
        return false;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the answer belongs to the very file that is
    // read below.
    if (::fstat(fd, &st) != 0) {
        error = errno_text("cannot stat", path);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return false;
    }
    // Checked before the buffer is sized, so a huge file is refused without allocating memory for
    // it.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImageSize) {
        error = path + " is larger than 32 MiB (" + std::to_string(st.st_size) +
                " bytes); not a cartridge image";
        ::close(fd);
        return false;
    }
    // Keeps the permission, set-id and sticky bits and drops the file type, ready for fchmod on
    // the replacement.
    mode = st.st_mode & 07777;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A read may return fewer bytes than asked for, so `done` moves forward until the size
        // from fstat is reached; an interrupted call is simply repeated.
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno_text("cannot read", path);
            ::close(fd);
            return false;
        }
        // The file ended before its stated size, for example because it was cut short after fstat.
        if (got == 0) {
            error = "short read from " + path;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Until the rename the original is untouched, so a failure at any earlier step leaves it whole.
// Each step runs only if those before it succeeded, and `error` keeps the first fault.
bool replace_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                        mode_t mode, std::string& error) {
    // The temporary file lies beside the target because rename cannot cross file systems; the
    // process id keeps two running copies apart.
    const std::string temp = path + ".gbafix-" + std::to_string(::getpid()) + ".tmp";
    // O_EXCL refuses a name that already exists. The file stays private to its owner until fchmod
    // gives it the original's mode.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno_text("cannot create temporary file", temp);
        return false;
    }
    bool ok = write_all(fd, bytes);
    if (!ok) error = errno_text("cannot write", temp);
    if (ok && ::fchmod(fd, mode) != 0) {
        error = errno_text("cannot set permissions of", temp);
        ok = false;
    }
    // Synced before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    if (ok && ::fsync(fd) != 0) {
        error = errno_text("cannot sync", temp);
        ok = false;
    }
    // The descriptor is closed on every path, but a close error counts only when nothing failed
    // earlier.
    if (::close(fd) != 0 && ok) {
        error = errno_text("cannot close", temp);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno_text("cannot rename " + temp + " to", path);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

std::uint8_t header_complement(const std::uint8_t* header) {
    // If all the summed bytes are zero except 0x96 at 0xB2, the sum is 0x19 + 0x96 = 0xAF and the
    // result is 0x51.
    unsigned sum = 0x19;
    for (std::size_t i = 0xA0; i <= 0xBC; ++i) sum += header[i];
    return static_cast<std::uint8_t>(0u - sum);
}

bool entry_is_branch(const std::uint8_t* header) {
    const std::uint32_t word =
        static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
        static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    // Bits 27 to 25 must be 101 and the top four bits 0xE. Bit 24, which makes a BL of a B, is not
    // looked at. 0xEA00002E passes.
    return ((word >> 25) & 7u) == 5u && (word >> 28) == 0xEu;
}

bool logo_area_plausible(const std::uint8_t* header) {
    std::size_t zeros = 0;
    std::size_t ones = 0;
    for (std::size_t i = kLogoBegin; i < kLogoEnd; ++i) {
        zeros += header[i] == 0x00;
        ones += header[i] == 0xFF;
    }
    return zeros <= kBlankLimit && ones <= kBlankLimit;
}

FixOutcome fix_header(std::vector<std::uint8_t>& image) {
    if (image.size() < kHeaderSize) {
        return failure("image is smaller than the cartridge header (" +
                       std::to_string(image.size()) + " bytes, need at least 192)");
    }
    if (image.size() > kMaxImageSize) {
        return failure("image is larger than 32 MiB (" + std::to_string(image.size()) + " bytes)");
    }
    if (!entry_is_branch(image.data())) {
        return failure("entry word at offset 0 is not an ARM B/BL; the image would not boot");
    }
    FixOutcome outcome;
    outcome.ok = true;
    // Notes a change only when the byte differs, so a correct header leaves `changed` false. The
    // complement must be set last, because the fixed byte and the unit code are both part of its
    // sum.
    auto set = [&](std::size_t offset, std::uint8_t value) {
        if (image[offset] != value) {
            image[offset] = value;
            outcome.changed = true;
        }
    };
    set(kFixedByteOffset, kFixedByteValue);
    set(kUnitCodeOffset, 0x00);
    set(kComplementOffset, header_complement(image.data()));
    if (!logo_area_plausible(image.data())) {
        outcome.notes.push_back(
            "logo area 0x04-0x9F is blank; header checks will call it implausible "
            "(this tool writes no logo bytes)");
    }
    return outcome;
}

FixOutcome fix_file(const std::string& path) {
    std::vector<std::uint8_t> image;
    mode_t mode = 0644;
    std::string error;
    if (!read_whole_file(path, image, mode, error)) return failure(std::move(error));
    FixOutcome outcome = fix_header(image);
    if (!outcome.ok) {
        outcome.error = path + ": " + outcome.error;
        return outcome;
    }
    // A header that was already right causes no write at all, so the file keeps its inode and
    // times.
    if (outcome.changed && !replace_atomically(path, image, mode, error)) {
        return failure(std::move(error));
    }
    return outcome;
}

}  // namespace gbaostrel::gbafix
