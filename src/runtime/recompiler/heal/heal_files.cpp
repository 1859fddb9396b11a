// The files of the per-user overlay cache: private directories, fresh
// temporaries renamed into place, the user's cache base and the program's
// build id that keeps one program's overlays apart from another's.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "digest/digest.h"
#include "gba/state/file_replace.h"
#include "runtime/recompiler/heal/heal_build.h"

namespace {

// Prepares the directories of the overlay cache, writes files into it and supplies the names and
// ids used for it. self_heal_make_private_dir creates each level of a path and then puts the base
// and what lies below it through is_private. That test uses lstat, so a symbolic link fails it,
// and it wants a directory owned by the effective user that neither group nor others can write:
// mode 0755 passes, 0775 does not. Files are written under a temporary name and renamed, so a
// reader finds the old content or the whole new one.
bool is_private(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Callback for dl_iterate_phdr, which stops at the first nonzero return. Both exits return 1, so
// the shared libraries after the program are not searched.
int build_id_note(struct dl_phdr_info* info, size_t, void* data) {
    // The first object is the program itself.
    std::string& out = *static_cast<std::string*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const uint8_t* name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to a multiple of four: a size of 5 takes 8
            // bytes, a size of 4 stays 4. Without the rounding the next header would be read from
            // the wrong place.
            const uint8_t* desc = name + ((note->n_namesz + 3u) & ~3u);
            // A descriptor that would run past the segment ends the walk of this segment; the next
            // program header is still tried.
            if (desc + note->n_descsz > end) break;
            // The size 4 counts the terminating null, which the memcmp compares as well.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                static const char kHex[] = "0123456789abcdef";
                for (uint32_t k = 0; k < note->n_descsz; ++k) {
                    out += kHex[desc[k] >> 4];
                    out += kHex[desc[k] & 15];
                }
                return 1;
            }
            p = desc + ((note->n_descsz + 3u) & ~3u);
        }
    }
    // No id was found: the string stays empty, which tells self_heal_program_build_id to hash the
    // executable instead.
    return 1;
}

}  // namespace

bool self_heal_make_private_dir(const std::string& base, const std::string& dir,
                                std::string* offending) {
    // Every prefix of `dir` that ends at a separator, then `dir` itself.
    std::vector<std::string> levels;
    // The search starts at 1 to skip the leading slash: "/a/b/c" gives "/a" and "/a/b" here, and
    // the full path is added after the loop.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        levels.push_back(dir.substr(0, at));
    levels.push_back(dir);
    for (const std::string& level : levels) {
        if (level.empty()) continue;
        // The failure is not reported here. A level that could not be made fails the lstat in
        // is_private below, if it lies at or under the base.
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) break;
    }
    std::string b = base;
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    for (const std::string& level : levels) {
        // Levels above the base, such as the home directory's parents, are not judged. The
        // separator test on the next line keeps a base "/c/app" from matching "/c/app2".
        if (level.size() < b.size() || level.compare(0, b.size(), b) != 0) continue;
        if (level.size() > b.size() && level[b.size()] != '/') continue;
        if (!is_private(level)) {
            if (offending != nullptr) *offending = level;
            return false;
        }
    }
    return true;
}

// A relative XDG_CACHE_HOME is ignored in favour of HOME. An empty result means that neither
// variable gave a usable base.
std::string self_heal_user_cache_base() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/gbaostrel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.cache/gbaostrel";
    return {};
}

std::string self_heal_program_build_id() {
    std::string id;
    dl_iterate_phdr(build_id_note, &id);
    if (!id.empty()) return id;
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return sha1_hex(sha1_digest(bytes.data(), bytes.size()));
}

// The process id keeps processes apart and the atomic counter keeps threads apart: "x.c" in
// process 42 first becomes "x.c.tmp.42.1".
std::string self_heal_temporary_name(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

bool self_heal_write_file(const std::string& path, const std::string& bytes) {
    const std::string temp = self_heal_temporary_name(path);
    // O_EXCL makes the open fail if the name already exists, even as a link, so nothing already
    // there is written through.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write_all_bytes(fd, bytes.data(), bytes.size());
    // The close comes first so that the descriptor is released on every path, and because a write
    // error may only show there. The rename runs only after both succeeded.
    if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
