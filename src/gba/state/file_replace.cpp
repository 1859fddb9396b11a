/*
 * Puts new bytes in place of a file by writing them under a temporary name beside it, flushing
 * them and renaming that over the final name. Both replacing writers run the same path: check the
 * target, write the temporary file, then hand over to replace_file_with_backup. They differ in
 * whether a symbolic link is resolved first. The low-level helpers report failure through errno
 * values, which the public functions turn into one line of text.
 */
#include "gba/state/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Returns 0, or the errno of a failed rename.
int rename_path(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string parent_directory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a finished rename durable. Best effort: the rename itself already
// happened, so a failure here is not reported.
void sync_directory_of(const std::string& path) {
    // Flushing the directory is what persists the changed name entry; flushing the file covers
    // only its contents.
    const int fd = ::open(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Returns 0, or the errno of a failed flush. A file that cannot be opened is
// left to the rename, which then reports why.
int sync_file(const std::string& path) {
    // A read-only descriptor is enough for fsync.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // errno is taken before close, which may overwrite it.
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

void set_error(std::string* error_text, std::string text) {
    if (error_text != nullptr) {
        *error_text = std::move(text);
    }
}

}  // namespace

std::string output_target_of(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a missing path or anything but a link comes back
    // unchanged.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // A dangling link: its target is where the new file goes.
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path;
    // readlink adds no terminator; the size passed above leaves room for this one.
    target[n] = '\0';
    if (target[0] == '/') return target;
    // A relative link counts from the link's own directory, not the working directory: "/a/link"
    // naming "b/c" gives "/a/b/c".
    return parent_directory(path) + "/" + target;
}

bool output_path_replaceable(const std::string& path, std::string* error_text) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    set_error(error_text, path + " is not a regular file (refusing to replace it)");
    return false;
}

std::string temp_path_for(const std::string& final_path) {
    return final_path + ".tmp." + std::to_string(::getpid());
}

bool write_own_file_replacing(const std::string& path, const void* data, size_t size,
                              std::string* error_text) {
    // The check follows a link, so a link to a directory is refused although the rename would
    // replace only the link.
    if (!output_path_replaceable(path, error_text)) return false;
    const std::string temp = temp_path_for(path);
    if (!write_file_synced(temp, data, size, error_text)) return false;
    return replace_file_with_backup(temp, path, error_text);
}

bool write_file_replacing(const std::string& path, const void* data, size_t size,
                          std::string* error_text) {
    const std::string target = output_target_of(path);
    if (!output_path_replaceable(target, error_text)) return false;
    // Built from the resolved target, so both names share a directory; rename cannot cross file
    // systems.
    const std::string temp = temp_path_for(target);
    if (!write_file_synced(temp, data, size, error_text)) return false;
    return replace_file_with_backup(temp, target, error_text);
}

bool replace_file_with_backup(const std::string& temp_path, const std::string& final_path,
                              std::string* error_text) {
    // Closes the parenthesis each message opens, as in "cannot replace F (reason); new data kept
    // in T".
    const std::string kept = "); new data kept in " + temp_path;
    // A directory, device, FIFO or socket in the way is not ours to move.
    if (std::string why; !output_path_replaceable(final_path, &why)) {
        set_error(error_text, "cannot replace " + final_path + " (not a regular file" + kept);
        return false;
    }
    // The flush must precede the rename, or a crash could leave the final name on a file whose
    // data never reached the disk. Callers may pass a temporary file that write_file_synced did
    // not make.
    if (const int err = sync_file(temp_path); err != 0) {
        set_error(error_text,
                  "cannot replace " + final_path + " (flush failed: " + errno_text(err) + kept);
        return false;
    }
    const int first_err = rename_path(temp_path, final_path);
    if (first_err == 0) {
        sync_directory_of(final_path);
        return true;
    }

    const std::string backup = final_path + ".bak";
    // unlink, not remove: a directory of that name is left alone (and the
    // rename below then fails instead of moving the previous copy into it).
    ::unlink(backup.c_str());

    struct stat st {};
    // Kept for the rollback below: only a copy that was moved aside can be moved back.
    const bool final_present = ::stat(final_path.c_str(), &st) == 0;
    if (final_present && rename_path(final_path, backup) != 0) {
        // Reports why the first rename failed; the error from moving the old file aside is
        // dropped.
        set_error(error_text, "cannot replace " + final_path + " (" + errno_text(first_err) + kept);
        return false;
    }

    const int second_err = rename_path(temp_path, final_path);
    if (second_err == 0) {
        ::unlink(backup.c_str());
        sync_directory_of(final_path);
        return true;
    }

    std::string text = "cannot replace " + final_path + " (" + errno_text(second_err) + kept;
    // Tries to restore the old file, and names the backup only when a previous copy exists and is
    // still there.
    if (final_present && rename_path(backup, final_path) != 0) {
        text += ", previous copy in " + backup;
    }
    set_error(error_text, std::move(text));
    return false;
}

bool write_all_bytes(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        // An interrupted write transferred nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A zero return sets no errno, so one is supplied for the caller to report; retrying
            // could loop forever.
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_file_synced(const std::string& temp_path, const void* data, size_t size,
                       std::string* error_text) {
    ::unlink(temp_path.c_str());
    // With O_EXCL, a name that reappears after the unlink makes the open fail instead of being
    // reused.
    const int fd =
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_error(error_text, "cannot create " + temp_path + ": " + errno_text(errno));
        return false;
    }
    int err = 0;
    if (!write_all_bytes(fd, data, size)) {
        err = errno;
    }
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    // close runs even after an error to release the descriptor, but its own failure counts only
    // when nothing failed earlier.
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temp_path.c_str());
        set_error(error_text, "cannot write " + temp_path + ": " + errno_text(err));
        return false;
    }
    return true;
}
