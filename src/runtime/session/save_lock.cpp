#include "runtime/session/save_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gba/state/file_replace.h"

SaveLock::~SaveLock() { release(); }

void SaveLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets the lock go
    fd_ = -1;
}

bool SaveLock::acquire(const std::string& save_path, std::string* error) {
    release();
    // Something that is not a regular file at the save path is refused by
    // the save loader; no lock file is made beside it (it may be a device).
    const std::string target = output_target_of(save_path);
    if (!output_path_replaceable(target, nullptr)) return true;
    const std::string lock_path = target + ".lock";
    const int fd =
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        // A folder that does not exist yet is made by the first write-back;
        // nobody else can hold a lock in it either.
        if (errno == ENOENT) return true;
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
    fd_ = fd;
    return true;
}
