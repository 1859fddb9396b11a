// What every fuzz target defines, and the helpers the targets share.
//
// A target is one reader of outside bytes. LLVMFuzzerTestOneInput hands it
// one input; the reader may refuse it in any way it documents (a false
// result, an error text, an exception of the kind it promises), but a crash,
// an abort, a sanitizer report or a hang is a finding. seed_inputs() returns
// well-formed inputs made by the same code that writes such files, so that
// the replay and libFuzzer start from real bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> seed_inputs();

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An input given to a reader that takes a path: the bytes in an anonymous
// in-memory file, named through /proc/self/fd. Nothing touches the disk.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        size_t done = 0;
        while (fd_ >= 0 && done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
    }
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace fuzz
