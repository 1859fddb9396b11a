/*
 * Saves and loads one payload per slot key as a checksummed file tied to an identity text. Both
 * directions first normalise the key and refuse a drive-relative directory, then build their file
 * names from the same base, so a load looks where a save wrote. A save assembles the whole image
 * in memory, writes it to K.tmp, moves the old K.mods to K.bak and renames the new file into
 * place. A load tries K.mods and turns to K.bak when the first is missing or damaged.
 */
#include "runtime/mods/mod_state_sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "digest/digest.h"
#include "gba/state/file_replace.h"

namespace gbaostrel {

namespace {

constexpr char kMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};
constexpr size_t kHeader = 24;
constexpr uint32_t kMaxIdentity = 256;
constexpr uint32_t kMaxPayload = 16777216;

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Building the value from single bytes gives the same result on any host byte order: 01 02 00 00
// reads as 1 + 2 * 256 = 513.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The by-value parameter is a private copy, so zeroing its checksum field leaves the caller's
// image intact. Save and parse both come through here and so hash the same form; the image must
// hold at least the 24 header bytes.
uint32_t image_crc(std::vector<uint8_t> image) {
    put32(image, 20, 0);
    return crc32_update(image.data(), image.size());
}

}  // namespace

// Upper case is folded, so "Slot1" and "slot1" name the same files. Dots and slashes are refused,
// which keeps the key a single file name inside the directory. `out` is written only on success.
bool mod_state_normalize_slot_key(const std::string& key, std::string* out, std::string* error) {
    if (out == nullptr || key.empty() || key.size() > 48)
        return fail(error, "mod state: invalid slot key");
    std::string k;
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return fail(error, "mod state: slot key contains unsafe characters");
        k.push_back(c);
    }
    if (k[0] == '-' || k[0] == '_')
        return fail(error, "mod state: slot key must start alphanumeric");
    *out = std::move(k);
    return true;
}

// True for a drive letter and colon with no separator after them: "C:" and "C:saves" match,
// "C:/saves" does not. Such a path would depend on the current directory of that drive.
bool path_is_drive_relative(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return false;
    const char c = path[0];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return path.size() == 2 || (path[2] != '/' && path[2] != '\\');
}

SidecarRead parse_sidecar_image(const uint8_t* bytes, size_t size, const std::string& identity,
                                std::vector<uint8_t>* payload) {
    if (size < kHeader || size > kHeader + kMaxIdentity + kMaxPayload) return SidecarRead::Damaged;
    const uint32_t identity_length = get32(bytes + 12);
    const uint32_t payload_length = get32(bytes + 16);
    // The lengths must account for the exact size: identity 5 and payload 10 demand 24 + 5 + 10 =
    // 39 bytes. The 64-bit term keeps the sum from wrapping where size_t has 32 bits.
    if (std::memcmp(bytes, kMagic, 8) != 0 || get32(bytes + 8) != 1 ||
        identity_length > kMaxIdentity || payload_length > kMaxPayload ||
        size != kHeader + uint64_t{identity_length} + payload_length)
        return SidecarRead::Damaged;
    if (image_crc(std::vector<uint8_t>(bytes, bytes + size)) != get32(bytes + 20))
        return SidecarRead::Damaged;
    const std::string stored(reinterpret_cast<const char*>(bytes + kHeader), identity_length);
    // Compared only after the checksum holds, so this result means an intact file that belongs to
    // another identity, which the loader treats differently from damage.
    if (stored != identity) return SidecarRead::OtherIdentity;
    payload->assign(bytes + kHeader + identity_length, bytes + size);
    return SidecarRead::Read;
}

SidecarRead read_sidecar_file(const std::string& path, const std::string& identity,
                              std::vector<uint8_t>* payload) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return SidecarRead::Missing;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SidecarRead::Damaged;
    std::vector<uint8_t> bytes;
    // Anything but a regular file gets size -1 and fails the lower bound below.
    const off_t size = S_ISREG(st.st_mode) ? st.st_size : -1;
    bool ok = size >= static_cast<off_t>(kHeader) &&
              static_cast<uint64_t>(size) <= kHeader + kMaxIdentity + kMaxPayload;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size that stat reported, so a shortened file is
            // Damaged.
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) return SidecarRead::Damaged;
    return parse_sidecar_image(bytes.data(), bytes.size(), identity, payload);
}

bool mod_state_load_sidecar(const std::string& directory, const std::string& key,
                            const std::string& identity, std::vector<uint8_t>* payload,
                            std::string* error) {
    if (payload == nullptr) return fail(error, "mod state: null payload output");
    std::string k;
    if (!mod_state_normalize_slot_key(key, &k, error)) return false;
    if (path_is_drive_relative(directory))
        return fail(error, "mod state: drive-relative sidecar directory rejected");
    const std::string base = (std::filesystem::path(directory) / k).string();
    // Missing and Damaged fall through to the backup. A foreign identity ends the load here, and
    // K.bak is not consulted.
    switch (read_sidecar_file(base + ".mods", identity, payload)) {
        case SidecarRead::Read:
            return true;
        case SidecarRead::OtherIdentity:
            return fail(error, "mod state: sidecar identity mismatch");
        default:
            break;
    }
    switch (read_sidecar_file(base + ".bak", identity, payload)) {
        case SidecarRead::Read:
            return true;
        case SidecarRead::OtherIdentity:
            return fail(error, "mod state: backup identity mismatch");
        default:
            return fail(error, "mod state: no valid sidecar slot");
    }
}

bool mod_state_save_sidecar(const std::string& directory, const std::string& key,
                            const std::string& identity, const std::vector<uint8_t>& payload,
                            std::string* error) {
    std::string k;
    if (!mod_state_normalize_slot_key(key, &k, error)) return false;
    if (path_is_drive_relative(directory))
        return fail(error, "mod state: drive-relative sidecar directory rejected");
    if (identity.size() > kMaxIdentity || payload.size() > kMaxPayload)
        return fail(error, "mod state: sidecar identity or payload too large");
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return fail(error, "mod state: cannot create sidecar directory");

    std::vector<uint8_t> image(kHeader, 0);
    std::memcpy(image.data(), kMagic, 8);
    put32(image, 8, 1);
    put32(image, 12, static_cast<uint32_t>(identity.size()));
    put32(image, 16, static_cast<uint32_t>(payload.size()));
    image.insert(image.end(), identity.begin(), identity.end());
    image.insert(image.end(), payload.begin(), payload.end());
    // Must be the last field filled in, since it covers the header, the identity and the payload.
    put32(image, 20, image_crc(image));

    const std::string base = (std::filesystem::path(directory) / k).string();
    const std::string tmp = base + ".tmp";
    const std::string mods = base + ".mods";
    const std::string bak = base + ".bak";
    ::unlink(tmp.c_str());  // a stale temporary, or a link planted there, goes first
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "mod state: temporary sidecar write failed");
    const bool written = write_all_bytes(fd, image.data(), image.size());
    // The data must reach the disk before the rename gives it the live name; otherwise a crash
    // could leave K.mods with incomplete contents.
    const bool synced = written && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written) return fail(error, "mod state: temporary sidecar write failed");
    if (!synced || !closed) {
        ::unlink(tmp.c_str());
        return fail(error, "mod state: temporary sidecar flush failed");
    }
    struct stat st;
    // lstat looks at the name itself, so even a dangling link counts as present. With no K.mods,
    // as on a first save, the backup stays untouched.
    if (::lstat(mods.c_str(), &st) == 0) {
        ::unlink(bak.c_str());
        if (::rename(mods.c_str(), bak.c_str()) != 0) {
            ::unlink(tmp.c_str());
            return fail(error, "mod state: cannot make sidecar backup");
        }
    }
    // Between the two renames no K.mods exists; a load at that moment finds it missing and reads
    // the previous state from K.bak.
    if (::rename(tmp.c_str(), mods.c_str()) != 0)
        return fail(error, "mod state: atomic sidecar replacement failed (backup retained)");
    return true;
}

}  // namespace gbaostrel
