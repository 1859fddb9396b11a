/*
 * Fills the BIOS buffer from a file of exactly the right size and accepts it when its SHA-1 fits
 * the expected one. The loaded flag is set last, after size, read and digest have passed, and the
 * read methods depend on it.
 */
#include "gba/image/bios_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "digest/digest.h"

namespace gba {

namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// Continues after partial reads and signals; a result below count means end of file or a read
// error.
size_t read_fully(int fd, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

bool GbaBiosImage::load(const std::string& path, const std::string& expected_sha1,
                        std::string* error) {
    // Cleared first, so a failed reload also disables an image loaded earlier, whatever the buffer
    // then holds.
    loaded = 0;
    digest_hex.clear();

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        set_error(error, "open failed: " + path);
        return false;
    }
    // Only a regular file has a size to compare; anything else counts as a
    // size that cannot be determined.
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The short circuit matters: st_size means something here only when fstat succeeded on a
    // regular file.
    if (!sized || info.st_size != kSize) {
        ::close(fd);
        set_error(error, std::string("BIOS size mismatch: expected 16384 bytes, got ") +
                             (sized ? std::to_string(info.st_size) : "<seek failed>"));
        return false;
    }
    const size_t got = read_fully(fd, bytes, kSize);
    ::close(fd);
    if (got < kSize) {
        set_error(error, "short read from BIOS file: " + path);
        return false;
    }

    // Stored before the comparison, so after a mismatch the caller can still see which digest the
    // file had.
    digest_hex = sha1_hex(sha1_digest(bytes, kSize));
    if (expected_sha1.empty() || expected_sha1 == digest_hex) {
        loaded = 1;
        return true;
    }
    set_error(error, "BIOS SHA-1 mismatch: got " + digest_hex + " expected " + expected_sha1);
    return false;
}

}  // namespace gba
