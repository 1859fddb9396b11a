/*
 * Builds the whole JSON text in memory, writes it to a temporary file and renames that to its
 * final name, so a half-written report never carries a session file's name. Only after a
 * successful rename are the older reports pruned, which means a failed write costs no earlier
 * report. The environment check sits in the outer function; the inner one writes whatever it is
 * asked to.
 */
#include "runtime/session/session_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/host/touch_state.h"
#include "runtime/session/environment.h"

namespace gbaostrel {

namespace {

namespace fs = std::filesystem;

constexpr size_t kKeptFiles = 8;

// Callback for the game's diagnostics writer: target must be the std::string given along with it.
// Pieces are appended in call order, and null or empty ones are skipped.
void append_bytes(void* target, const char* bytes, size_t count) {
    if (bytes && count) static_cast<std::string*>(target)->append(bytes, count);
}

bool is_session_file(const fs::path& path) {
    const std::string name = path.filename().string();
    // The 8 is the length of "session-". A leftover "session-1-2-exit.json.tmp" has the extension
    // ".tmp", so it is neither counted nor removed.
    return name.size() >= 8 && name.compare(0, 8, "session-") == 0 && path.extension() == ".json";
}

void prune(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_session_file(it->path())) files.push_back(it->path().string());
    // Names start with the unix time, so name order puts the oldest first as long as the times
    // have equally many digits.
    std::sort(files.begin(), files.end());
    // With 10 files, i = 0 and 1 are removed and 2 + 8 < 10 ends the loop. Adding to i instead of
    // subtracting from the size keeps the unsigned arithmetic from wrapping when there are fewer
    // than 8 files.
    for (size_t i = 0; i + kKeptFiles < files.size(); ++i) fs::remove(files[i], ec);
}

}  // namespace

std::string write_session_diagnostics_file(const std::string& folder, const RunOptions& options,
                                           const char* reason, uint64_t frame,
                                           const std::string& touch_json, int64_t unix_time) {
    std::error_code ec;
    // The error is not looked at here: a folder that could not be made shows up below, when the
    // temporary file fails to open.
    fs::create_directories(folder, ec);
    char name[96];
    std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", static_cast<long long>(unix_time),
                  static_cast<unsigned long long>(frame), reason);
    const std::string path = folder + "/" + name;
    std::string text;
    text.reserve(1 << 20);
    char opening[160];
    std::snprintf(opening, sizeof opening,
                  "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,"
                  "\"touch\":",
                  reason, static_cast<long long>(unix_time),
                  static_cast<unsigned long long>(frame));
    text += opening;
    text += touch_json;
    text += ",\"game\":";
    std::string game;
    if (options.diagnostics_writer) options.diagnostics_writer(append_bytes, &game);
    // A game without a writer, or one that wrote nothing, still needs a value after the key for
    // the JSON to parse.
    text += game.empty() ? "null" : game;
    text += "}\n";

    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        // Checked after the flush, so one test covers a failed open, write or flush. The enclosing
        // block closes the stream before the rename.
        if (!out) {
            std::fprintf(stderr, "[gbaostrel:runtime] session diagnostics write FAILED: %s\n",
                         temporary.c_str());
            return {};
        }
    }
    // A failed rename leaves only the temporary file, which is no session
    // file: say so instead of reporting the final path as written.
    fs::rename(temporary, path, ec);
    if (ec) {
        std::fprintf(stderr, "[gbaostrel:runtime] session diagnostics write FAILED: %s\n",
                     path.c_str());
        return {};
    }
    prune(folder);
    std::fprintf(stderr, "[gbaostrel:runtime] session diagnostics (%s): %s (%zu bytes)\n", reason,
                 path.c_str(), text.size());
    std::fflush(stderr);
    return path;
}

void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame) {
    if (!options.touch_handler && !options.diagnostics_writer) return;
    const char* wanted = env_text("GBAOSTREL_SESSION_DIAGNOSTICS");
    if (!wanted || !*wanted || wanted[0] == '0') return;
    // The folder is relative to the working directory. The returned path is dropped, so a failure
    // is seen only on stderr and does not touch the exit status.
    write_session_diagnostics_file("diagnostics", options, reason, frame,
                                   touch_report_json(touch_state()),
                                   static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace gbaostrel
