#include "runtime/session/save_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gba/state/file_replace.h"

namespace {

// True when `path` still names the file open as fd: a copy that let go of
// the lock removes the lock file first, so a lock won on a file that has
// since been removed guards nothing.
bool still_named(int fd, const std::string& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

SaveLock::~SaveLock() { release(); }

void SaveLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked, so that nobody can win a lock on it after
    // this; closing the last descriptor then lets the lock go.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool SaveLock::acquire(const std::string& save_path, std::string* error) {
    release();
    // Something that is not a regular file at the save path is refused by
    // the save loader; no lock file is made beside it (it may be a device).
    const std::string target = output_target_of(save_path);
    if (!output_path_replaceable(target, nullptr)) return true;
    const std::string lock_path = target + ".lock";
    for (;;) {
        const int fd =
            ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0) {
            // No lock file can be made where no save can be written either
            // (a folder that is missing, not a folder, or read-only): the
            // write-back reports that, and no copy can replace the save there.
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS)
                return true;
            if (error) *error = "cannot lock save " + save_path + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (error) {
                *error = err == EWOULDBLOCK
                             ? "save " + save_path + " is in use by another copy of the program"
                             : "cannot lock save " + save_path + ": " + std::strerror(err);
            }
            return false;
        }
        if (still_named(fd, lock_path)) {
            fd_ = fd;
            path_ = lock_path;
            return true;
        }
        ::close(fd);  // the holder let go and removed it meanwhile: again
    }
}
