/*
 * Loads a regular file whole: open it, take type and size from the descriptor, refuse what does
 * not fit, then read until that size is reached. Checking the descriptor instead of the path ties
 * the checks to the same file the bytes come from.
 */
#include "gba/image/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

}  // namespace

// Success leaves *error untouched, so a caller that must tell an empty file from a failure passes
// in an empty string.
std::vector<uint8_t> read_binary_file(const std::string& path, std::string* error,
                                      uint64_t max_bytes) {
    // Non-blocking open, so that a FIFO in place of the file cannot stall
    // the caller before the type check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        set_error(error, "open failed: " + path);
        return {};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        ::close(fd);
        set_error(error, "ftell failed: " + path);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        set_error(error, "not a regular file: " + path);
        return {};
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > max_bytes) {
        ::close(fd);
        set_error(error, "file too large: " + path + " (" + std::to_string(size) +
                             " bytes, limit " + std::to_string(max_bytes) + " bytes)");
        return {};
    }

    // Allocated after the limit check, which bounds the memory used. Bytes appended to the file
    // from here on are not read.
    std::vector<uint8_t> bytes(size);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size fstat gave; the check after the loop reports
        // it.
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    ::close(fd);
    if (done < size) {
        set_error(error, "short read: " + path);
        return {};
    }
    return bytes;
}
