// One copy of the program per save file: an advisory lock (flock) held for
// the whole run on "<save>.lock" beside the save, removed when the run lets
// go of it (a lock file left by a killed run is simply taken over). The lock
// is not taken on the save itself because every write-back replaces the
// save's file by a new one, and a lock on the old file would no longer stop
// anybody.
#pragma once

#include <string>

class SaveLock {
public:
    SaveLock() = default;
    ~SaveLock();
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Takes the lock for the save at `save_path` (a symbolic link is followed
    // to the save it names). False, with "save <path> is in use by another
    // copy of the program" or the reason the lock file could not be opened
    // in *error, when it cannot be had; the lock of an earlier call is let go
    // first.
    bool acquire(const std::string& save_path, std::string* error);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};
