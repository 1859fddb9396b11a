// A fresh temporary directory per test, removed afterwards, and the way a
// test puts a program copy into one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "gbaostrel-session-XXXXXX").string();
        // Without a directory every file name would land at the root.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary directory at " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        std::ofstream(file(name), std::ios::binary) << text;
    }
    void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> read_bytes(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// Puts `program` at `exe` as its own name: a hard link where both lie on one
// file system, a copy otherwise. The program finds its remembered paths from
// the name it was started by, and a link costs no space (a sanitizer build of
// the program is near 200 MB, and many tests run at once).
inline void place_program(const std::filesystem::path& program, const std::filesystem::path& exe) {
    std::error_code ec;
    std::filesystem::create_hard_link(program, exe, ec);
    if (ec) std::filesystem::copy_file(program, exe);
}
