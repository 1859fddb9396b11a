// Savestate files: written whole to a temporary file of this process beside
// the target (created exclusively, never through a symbolic link, synced)
// and put in place atomically, the previous file staying recoverable; a
// symbolic link at the path is written through, anything but a regular file
// is refused. Read whole, within a size bound, before anything is checked.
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
    const std::string target = output_target_of(path);
    std::string reason;
    if (!output_path_replaceable(target, &reason)) return fail(error, "snapshot: " + reason);
    const std::string temp = temp_path_for(target);
    if (!write_file_synced(temp, bytes.data(), bytes.size(), &reason)) {
        // write_file_synced says "cannot create ..." when the file did not open.
        const bool not_opened = reason.rfind("cannot create ", 0) == 0;
        return fail(
            error,
            (not_opened ? "snapshot: cannot open for write: " : "snapshot: write failed: ") + temp);
    }
    if (!replace_file_with_backup(temp, target, &reason)) return fail(error, "snapshot: " + reason);
    return true;
}

bool read_snapshot_file(const char* path, const SnapshotContext& context, std::string* error) {
    // Non-blocking, so that a FIFO at the path cannot stall the open before
    // the type check refuses it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(error, std::string("snapshot: cannot open for read: ") + path);
    // Only a regular file has a length to go by (a directory or a device
    // would report none, or an endless one).
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return fail(error, std::string("snapshot: empty/unreadable: ") + path);
    }
    if (static_cast<uint64_t>(st.st_size) > kSnapshotMaxFileBytes) {
        ::close(fd);
        return fail(error, std::string("snapshot: file too large: ") + path);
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
