/*
 * Wraps POSIX file calls for recordings and reports failure as a null stream, false or an empty
 * string. Output files that must be new go through create_new, while the dump writer may replace
 * an existing file. The readers and the dump writer open without blocking and then ask fstat about
 * the descriptor itself, so the type check applies to the object actually opened, even if the path
 * changes meanwhile.
 */
#include "runtime/diagnostics/replay_file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gba/state/file_replace.h"

namespace gbaostrel::debug {

namespace {

// O_EXCL makes an existing name fail, a dangling link included.
int create_new(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

std::FILE* replay_create_output(const std::string& path) {
    const int fd = create_new(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    // A failed fdopen leaves the descriptor with the caller; after success, fclose on the stream
    // releases it.
    if (!f) ::close(fd);
    return f;
}

bool replay_write_new_file(const std::string& path, const void* bytes, uint64_t length) {
    const int fd = create_new(path);
    if (fd < 0) return false;
    const bool wrote = write_all_bytes(fd, bytes, length);
    // close comes first in the expression so the descriptor is released even after a failed write,
    // and an error reported only by close still counts.
    return ::close(fd) == 0 && wrote;
}

bool replay_copy_file(const std::string& source, const std::string& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // ENOTDIR means a parent in the path is no directory, so the source is as absent as with
    // ENOENT; other errors, such as denied permission, fail the copy.
    if (in < 0) return errno == ENOENT || errno == ENOTDIR;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return true;
    }
    const int out = create_new(destination);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool good = true;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) good = false;
        if (n <= 0) break;
        if (!write_all_bytes(out, block, static_cast<size_t>(n))) {
            good = false;
            break;
        }
    }
    good = ::close(out) == 0 && good;
    ::close(in);
    return good;
}

bool replay_write_dump(const std::string& path, const void* bytes, uint64_t length) {
    // O_NONBLOCK makes opening a FIFO without a reader fail instead of waiting for one.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const bool wrote = write_all_bytes(fd, bytes, length);
    return ::close(fd) == 0 && wrote;
}

std::FILE* replay_open_input(const std::string& path) {
    // O_NONBLOCK serves only the open; it is cleared again before the stream is made.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

bool replay_probe_directory(const std::string& directory) {
    // The error is dropped because creating the probe file decides the result.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    const std::string probe = directory + "/.probe-" + std::to_string(::getpid());
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string replay_private_temp_directory(const std::string& name) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error || temp.empty()) return {};
    std::string pattern = (temp / (name + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return {};
    const std::string replays = std::string(buffer.data()) + "/replays";
    if (::mkdir(replays.c_str(), 0700) != 0) return {};
    return replays;
}

std::string replay_absolute_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Normalizing is textual: "/a/./b/../c" becomes "/a/c" without consulting links on disk.
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace gbaostrel::debug
