/*
 * Loads an archive into memory, lists its entries from the ZIP central directory and writes single
 * entries to disk. mods_read_file fills the buffer, zip_read_central_directory turns it into
 * ZipEntry records after checking names, methods and sizes, and zip_extract_entry takes those
 * records back together with the same bytes. Extraction gets its data from zip_entry_data, which
 * checks the offsets and the CRC before a file is created. It does not repeat the name check, so
 * entries must come from zip_read_central_directory. Failures return false, with a message if
 * error is not null.
 */
#include "runtime/mods/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "digest/digest.h"
#include "runtime/mods/inflate.h"

namespace gbaostrel {

namespace {

// Signatures are written as get32 reads them: the bytes 50 4B 05 06 give 0x06054B50.
constexpr uint32_t kEndSignature = 0x06054B50u;
constexpr uint32_t kEntrySignature = 0x02014B50u;
constexpr uint32_t kLocalSignature = 0x04034B50u;
constexpr size_t kEndRecord = 22;
// The end record is 22 bytes plus a comment of at most 65535, so it starts no further than 65557
// bytes from the archive's end.
constexpr size_t kEndSearch = 65557;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into an
// int's sign bit. The caller must have checked that four bytes are there.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Names stay relative, free of control bytes, and normalise to components
// that are neither "." nor ".." nor empty.
bool safe_name(const std::string& name) {
    if (name.empty() || name.size() > 512) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    // Refuses drive prefixes such as "C:", which begin with neither slash.
    if (name.size() > 1 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // Judged after normalising: "a/../b" passes as "b", while "a/.." becomes "." and "../x" keeps
    // its "..", so both are refused.
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    for (const std::filesystem::path& part : normal) {
        const std::string& text = part.native();
        if (text.empty() || text == "." || text == "..") return false;
    }
    return true;
}

std::string system_error() { return std::strerror(errno); }

// Creates every component of `relative` below `base` as a directory,
// refusing symbolic links on the way.
bool make_directories(const std::filesystem::path& base, const std::filesystem::path& relative,
                      std::string* why) {
    std::filesystem::path at = base;
    for (const std::filesystem::path& part : relative) {
        if (part.empty() || part == ".") continue;
        at /= part;
        struct stat st;
        // lstat reports a link itself rather than its target, so a link to a directory is refused
        // too. Directories that already exist are accepted, since entries often share parents.
        if (lstat(at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            // errno is set by hand because lstat succeeded, and system_error takes its text from
            // errno.
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            *why = system_error();
            return false;
        }
        if (mkdir(at.c_str(), 0755) != 0) {
            *why = system_error();
            return false;
        }
    }
    return true;
}

// Entry names are lexically clean after this: "a/../b" becomes "b".
std::filesystem::path relative_path(const std::string& name) {
    return std::filesystem::path(name).lexically_normal().relative_path();
}

}  // namespace

bool mods_read_file(const std::filesystem::path& path, std::vector<uint8_t>* bytes,
                    std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The size limit is applied before the buffer is allocated; a negative size is tellg's failure
    // value.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxArchiveBytes)
        return fail(error, "archive is too large");
    in.seekg(0, std::ios::beg);
    bytes->assign(static_cast<size_t>(size), 0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes->data()), size))
        return fail(error, "cannot read " + path.string());
    return true;
}

bool zip_read_central_directory(const uint8_t* archive, size_t size, std::vector<ZipEntry>* entries,
                                std::string* error) {
    entries->clear();
    if (size < kEndRecord) return fail(error, "not a ZIP archive");
    const size_t lowest = size > kEndSearch ? size - kEndSearch : 0;
    size_t end = SIZE_MAX;
    // Searches backwards from the last place a whole record fits, so the match nearest the end
    // wins. The decrement happens inside the test, which lets at reach lowest, even 0, without
    // wrapping.
    for (size_t at = size - kEndRecord + 1; at-- > lowest;) {
        if (get32(archive + at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (end == SIZE_MAX) return fail(error, "ZIP end record is missing");
    const uint32_t count = get16(archive + end + 10);
    // Offset and size are held in 64 bits so that their sum cannot wrap past the check below.
    const uint64_t dir_size = get32(archive + end + 12);
    const uint64_t dir_offset = get32(archive + end + 16);
    if (count > kMaxArchiveEntries || dir_offset + dir_size > size)
        return fail(error, "ZIP central directory is invalid");
    uint64_t at = dir_offset;
    uint64_t expanded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // 46 is the fixed part of an entry record. at never exceeds size, because the directory
        // start and each record length were checked against it, so the subtraction cannot wrap.
        if (size - at < 46 || get32(archive + at) != kEntrySignature)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t* e = archive + at;
        ZipEntry entry;
        const uint16_t flags = get16(e + 8);
        entry.method = get16(e + 10);
        // Bit 0 of the flags marks an encrypted entry.
        if (flags & 1u) return fail(error, "encrypted ZIP entries are not supported");
        if (entry.method != 0 && entry.method != 8)
            return fail(error, "ZIP compression method is not supported");
        entry.crc32 = get32(e + 16);
        entry.compressed_size = get32(e + 20);
        entry.uncompressed_size = get32(e + 24);
        const uint64_t name_len = get16(e + 28);
        // The next record starts after the name, extra field and comment: lengths of 8, 4 and 0
        // give 46 + 12 = 58 bytes.
        const uint64_t record = 46 + name_len + get16(e + 30) + get16(e + 32);
        entry.local_offset = get32(e + 42);
        if (record > size - at) return fail(error, "ZIP entry name is truncated");
        entry.name.assign(reinterpret_cast<const char*>(e + 46), name_len);
        // Backslashes become slashes before the name check, so "..\x" is examined as "../x" and
        // refused.
        for (char& c : entry.name)
            if (c == '\\') c = '/';
        std::string examined = entry.name;
        if (!examined.empty() && examined.back() == '/') {
            entry.is_directory = true;
            // One trailing slash is dropped, because normalising "docs/" leaves an empty last
            // component that safe_name refuses. A bare "/" becomes empty and is refused as well.
            examined.pop_back();
        }
        if (!safe_name(examined)) return fail(error, "unsafe ZIP path: " + entry.name);
        // Adds up the declared sizes, so an archive that claims too much is refused before
        // anything is inflated.
        expanded += entry.uncompressed_size;
        if (expanded > kMaxArchiveBytes)
            return fail(error, "expanded archive exceeds the size limit");
        entries->push_back(std::move(entry));
        at += record;
    }
    return true;
}

bool zip_entry_data(const uint8_t* archive, size_t size, const ZipEntry& entry,
                    std::vector<uint8_t>* data, std::string* error) {
    const uint64_t local = entry.local_offset;
    if (local + 30 > size || get32(archive + local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    // The local header has its own name and extra lengths, which may differ from those in the
    // central directory, so the payload start is computed from these.
    const uint64_t start = local + 30 + get16(archive + local + 26) + get16(archive + local + 28);
    if (start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* payload = archive + start;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        data->assign(payload, payload + entry.compressed_size);
    } else if (!inflate_entry(payload, entry.compressed_size, entry.uncompressed_size, data)) {
        return fail(error, "cannot inflate ZIP entry: " + entry.name);
    }
    // The CRC is taken over the expanded data and compared with the central directory's value, for
    // stored and deflated entries alike.
    if (crc32_update(data->data(), data->size()) != entry.crc32)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

bool zip_extract_entry(const uint8_t* archive, size_t size, const ZipEntry& entry,
                       const std::filesystem::path& destination, std::string* error) {
    const std::filesystem::path relative = relative_path(entry.name);
    std::string why;
    if (entry.is_directory) {
        if (!make_directories(destination, relative, &why))
            return fail(error, "cannot create archive directory: " + why);
        return true;
    }
    std::vector<uint8_t> data;
    // The data is complete and checked before the target is opened, so a damaged entry leaves no
    // file behind.
    if (!zip_entry_data(archive, size, entry, &data, error)) return false;
    if (!make_directories(destination, relative.parent_path(), &why))
        return fail(error, "cannot create archive parent directory: " + why);
    const std::filesystem::path target = destination / relative;
    // O_EXCL also refuses a second entry that resolves to the same path, such as "a" followed by
    // "b/../a".
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "cannot extract archive entry: " + entry.name);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // close comes first in the test so that the descriptor is released even after a short write.
    const bool ok = close(fd) == 0 && done == data.size();
    if (!ok) return fail(error, "cannot extract archive entry: " + entry.name);
    return true;
}

}  // namespace gbaostrel
