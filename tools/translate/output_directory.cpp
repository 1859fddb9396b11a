/*
 * Brings a directory up to date with a set of named texts. Each text is compared with the file on
 * disk, and a differing or unreadable one is written to a temporary neighbour, flushed and renamed
 * over the old file. The first failure throws, leaving files already replaced in place.
 */
#include "output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace translate {
namespace {

[[noreturn]] void fail(const std::string& path, const char* what) {
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

bool same_text(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream old;
    old << in.rdbuf();
    return old.str() == text;
}

void replace_file(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL makes the call fail if the name exists again after the unlink, so the text goes into
    // a newly created file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail(temp, "cannot create");
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(temp.c_str());
            fail(temp, "write failed");
        }
        // write may take fewer bytes than asked; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    // Flushing before the rename keeps an incomplete file from taking the final name.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        fail(temp, "flush failed");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        fail(path, "rename failed");
    }
}

}  // namespace

void write_output_files(const std::string& directory, const OutputFiles& files) {
    // Creates the last path component only; its parents must exist.
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) fail(directory, "cannot create");
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A successful stat sets no errno, so fail needs one that fits.
        errno = ENOTDIR;
        fail(directory, "not a directory");
    }
    for (const auto& [name, text] : files) {
        const std::string path = directory + "/" + name;
        if (!same_text(path, text)) replace_file(path, text);
    }
}

}  // namespace translate
