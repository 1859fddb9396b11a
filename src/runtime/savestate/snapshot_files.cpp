// Savestate files: written whole to path + ".tmp" (created exclusively,
// never through a symbolic link, synced) and put in place atomically, the
// previous file staying recoverable; read whole before anything is checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gba/state/file_replace.h"
#include "runtime/savestate/container_detail.h"
#include "runtime/savestate/snapshot_container.h"

using snapshot_detail::fail;

bool write_snapshot_file(const char* path, const SnapshotContext& context, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!write_snapshot(&bytes, context, error)) return false;
    const std::string temp = std::string(path) + ".tmp";
    std::string reason;
    if (!write_file_synced(temp, bytes.data(), bytes.size(), &reason)) {
        // write_file_synced says "cannot create ..." when the file did not open.
        const bool not_opened = reason.rfind("cannot create ", 0) == 0;
        return fail(
            error,
            (not_opened ? "snapshot: cannot open for write: " : "snapshot: write failed: ") + temp);
    }
    if (!replace_file_with_backup(temp, path, &reason)) return fail(error, "snapshot: " + reason);
    return true;
}

bool read_snapshot_file(const char* path, const SnapshotContext& context, std::string* error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, std::string("snapshot: cannot open for read: ") + path);
    // Only a regular file has a length to go by (a directory or a device
    // would report none, or an endless one).
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return fail(error, std::string("snapshot: empty/unreadable: ") + path);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) return fail(error, std::string("snapshot: read failed: ") + path);
    return read_snapshot(bytes.data(), bytes.size(), context, error);
}
