/*
 * Turns a path, given or remembered, into a checked image in memory. The resolve functions choose
 * the path and hand it to load_checked_image, which reads the file, compares size and digests, and
 * reports through ok, error and warning. A path that was given and loaded well can be written to a
 * small file, which a later call without a usable path reads back. Failures come back in the
 * result rather than as exceptions of these functions' own.
 */
#include "gba/image/image_resolution.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "digest/digest.h"
#include "gba/image/binary_file.h"
#include "gba/state/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Remembered-path files hold one path; anything longer is not ours.
constexpr uint64_t kMaxRememberFileBytes = 64 * 1024;

// Lets the identity's text fields be null: building a std::string from a null pointer is
// undefined.
std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// Folds A-Z by hand, so the result does not depend on the locale.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Eight digits and the terminating NUL fill the nine bytes exactly; 0x1A2B gives "00001A2B".
std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Whether the path's status can be read and shows anything but "not found".
bool path_exists(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// An absolute remember_file replaces the directory, as the path operator / does.
std::string remember_file_path(const std::string& directory, const ImageIdentity& identity) {
    return (fs::path(directory) / text_or_empty(identity.remember_file)).string();
}

// First line of the remembered-path file without its line end; empty when
// the file is missing or unreadable.
std::string read_remembered_path(const std::string& file) {
    // The error text is dropped: a failed read gives no bytes and so an empty line, which the
    // caller takes as nothing remembered.
    std::string error;
    const std::vector<uint8_t> bytes = read_binary_file(file, &error, kMaxRememberFileBytes);
    std::string line(bytes.begin(), bytes.end());
    const size_t newline = line.find('\n');
    // Cuts at the first newline; the loop below then removes a carriage return left before it, so
    // "a.gba\r\nx" becomes "a.gba".
    if (newline != std::string::npos) line.resize(newline);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// Replaces the remembered-path file atomically; failures are not errors.
void write_remembered_path(const std::string& file, const std::string& image_path) {
    const std::string content = image_path + "\n";
    write_own_file_replacing(file, content.data(), content.size(), nullptr);
}

}  // namespace

// Checks run from cheap to costly: read, emptiness, size, then digests. A result that fails before
// the digests has an empty sha1, and one that fails on size or digest still carries the bytes, so
// callers must test ok and not whether bytes is empty.
LoadedImage load_checked_image(const std::string& path, const ImageIdentity& identity) {
    LoadedImage result;
    result.path = path;
    const std::string label = text_or_empty(identity.label);

    std::string read_error;
    result.bytes = read_binary_file(path, &read_error, kMaxImageBytes);
    if (!read_error.empty()) {
        result.error = read_error;
        return result;
    }
    // An empty file reads without an error, so it has to be refused here.
    if (result.bytes.empty()) {
        result.error = "read failed: " + path;
        return result;
    }
    if (identity.expected_size != 0 && identity.expected_size != result.bytes.size()) {
        result.error = label + " size mismatch: got " + std::to_string(result.bytes.size()) +
                       " bytes, expected " + std::to_string(identity.expected_size) + " bytes.";
        return result;
    }

    result.sha1 = sha1_hex(sha1_digest(result.bytes.data(), result.bytes.size()));
    result.crc32 = crc32_update(result.bytes.data(), result.bytes.size());

    const std::string expected_sha1 = text_or_empty(identity.expected_sha1);
    // The computed digest is lowercase while the expected one may be written in either case. An
    // empty expectation passes, as does a CRC-32 of 0 below.
    const bool sha1_matches =
        expected_sha1.empty() || equal_ignoring_ascii_case(expected_sha1, result.sha1);
    const bool crc32_matches =
        identity.expected_crc32 == 0 || identity.expected_crc32 == result.crc32;
    if (sha1_matches && crc32_matches) {
        result.ok = 1;
        return result;
    }

    // Both computed digests are listed even if one of them matched; an expected value appears only
    // where the identity names one.
    std::string text = label + " hash mismatch:\n  SHA-1 got " + result.sha1;
    if (!expected_sha1.empty()) text += "\n        expected " + expected_sha1;
    text += "\n  CRC32 got " + hex8(result.crc32);
    if (identity.expected_crc32 != 0) text += "\n        expected " + hex8(identity.expected_crc32);
    if (identity.refuse_mismatch) {
        result.error = text;
        return result;
    }
    // A tolerated mismatch sets ok and warning together, so a caller that looks at ok alone would
    // miss it.
    result.warning =
        text +
        "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding "
        "anyway.";
    result.ok = 1;
    return result;
}

LoadedImage resolve_image_file(const std::string& path, const ImageIdentity& identity) {
    const std::string label = text_or_empty(identity.label);
    LoadedImage result;
    if (path.empty()) {
        result.error = label + ": no file selected.";
        return result;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // fs::status follows symbolic links, so a link to a regular file passes. Checking here gives
    // the user a labelled message instead of the reader's own.
    if (ec || !fs::is_regular_file(status)) {
        result.path = path;
        result.error = label + ": file is missing or is not a regular file.";
        return result;
    }
    return load_checked_image(path, identity);
}

std::string program_directory() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    // Falls back to the working directory when the link cannot be read.
    if (ec || !executable.has_parent_path()) return ".";
    return executable.parent_path().string();
}

LoadedImage resolve_required_image(const std::string& given_path, const ImageIdentity& identity) {
    return resolve_required_image_in(given_path, identity, program_directory());
}

LoadedImage resolve_required_image_in(const std::string& given_path, const ImageIdentity& identity,
                                      const std::string& remember_directory) {
    // An empty directory means the working directory.
    const std::string directory = remember_directory.empty() ? "." : remember_directory;
    const std::string remember_file = remember_file_path(directory, identity);

    // A given path that exists is final: if its image fails the checks, that error is returned and
    // the remembered path is not tried. A given path that does not exist falls through to the
    // remembered one.
    if (!given_path.empty() && path_exists(given_path)) {
        LoadedImage result = load_checked_image(given_path, identity);
        // Written only after success, so a bad pick does not displace a remembered path that
        // worked.
        if (result.ok && identity.remember_path) write_remembered_path(remember_file, given_path);
        return result;
    }
    if (identity.remember_path) {
        const std::string remembered = read_remembered_path(remember_file);
        if (!remembered.empty() && path_exists(remembered)) {
            LoadedImage result = load_checked_image(remembered, identity);
            // The error of a remembered image that fails is dropped, and the caller gets the
            // general message below.
            if (result.ok) return result;
        }
    }
    LoadedImage result;
    result.error =
        text_or_empty(identity.label) + ": no path provided (use --bios / --rom on this platform).";
    return result;
}
