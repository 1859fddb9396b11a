// The capture setting of config.ini and the identity of the running build.
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/diagnostics/fingerprint_hash.h"
#include "runtime/diagnostics/replay_session.h"

#ifndef GBAOSTREL_BUILD_REVISION
// Used when the build does not define the revision itself.
#define GBAOSTREL_BUILD_REVISION "unknown"
#endif

namespace gbaostrel::debug {

namespace {

std::string trim(const std::string& text) {
    // Including "\r" lets files with Windows line endings parse the same.
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // A non-blank character exists here, so find_last_not_of cannot return npos.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Scans the whole file, so the last matching key wins. The default stands if the file cannot be
// opened or the key is absent from the section.
bool read_replay_capture_setting(const std::string& ini_path, bool default_value) {
    std::ifstream in(ini_path);
    if (!in) return default_value;
    bool value = default_value;
    bool in_section = false;
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name; blanks inside the
            // brackets are trimmed.
            in_section =
                trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)) ==
                "Diagnostics";
            continue;
        }
        const size_t equals = line.find('=');
        if (!in_section || equals == std::string::npos) continue;
        if (trim(line.substr(0, equals)) != "replay_capture") continue;
        // Only the exact text "0" turns capture off; an empty value or "false" turns it on.
        value = trim(line.substr(equals + 1)) != "0";
    }
    return value;
}

const char* build_revision() { return GBAOSTREL_BUILD_REVISION; }

std::string build_id() {
    static std::once_flag once;
    static std::string id;
    // The executable is hashed once, on the first call, and concurrent callers wait for it. Each
    // early return keeps "unknown" for the life of the process.
    std::call_once(once, [] {
        id = "unknown";
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is held back for it.
        const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
        if (n <= 0) return;
        target[n] = '\0';
        std::FILE* exe = std::fopen(target, "rb");
        if (!exe) return;
        FingerprintHasher hasher;
        std::vector<char> chunk(1048576);
        size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), exe)) > 0)
            hasher.update(chunk.data(), got);
        // The error flag must be read before fclose; a partial read would otherwise yield a wrong
        // identity.
        const bool failed = std::ferror(exe) != 0;
        std::fclose(exe);
        if (failed) return;
        char text[24];
        std::snprintf(text, sizeof text, "%016" PRIx64, hasher.digest());
        id = text;
    });
    return id;
}

}  // namespace gbaostrel::debug
