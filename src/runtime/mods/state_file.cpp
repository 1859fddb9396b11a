// state.toml: written whole from ModsState::states, synced and renamed over
// the previous file; read leniently (no content ever refuses the file).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "runtime/mods/mods_state.h"
#include "runtime/mods/mods_text.h"

namespace gbaostrel {

// Turns a"b into "a\"b" with the quotes included. The reader cuts the text at each newline before
// it looks at quotes, so a raw newline would split the value over two lines. Quotes and
// backslashes are escaped because mods_clean_line follows them to tell a comment's '#' from one
// inside a string.
std::string mods_quote_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// Writes all packages, then features, then assets, each block naming its package by id. Within a
// block the order of keys matters, since mods_read_state_text attaches a line to the ids it has
// already seen.
std::string mods_state_text(const ModsState& state) {
    std::string t = "format_version = 1\n";
    const auto key = [&t](const char* name, const std::string& value) {
        t += name;
        t += " = " + mods_quote_string(value) + "\n";
    };
    for (const auto& [id, p] : state.states) {
        t += "\n[[package]]\n";
        key("id", id);
        key("version", p.version);
    }
    for (const auto& [id, p] : state.states) {
        for (const auto& [feature_id, f] : p.features) {
            t += "\n[[feature]]\n";
            key("package_id", id);
            key("id", feature_id);
            // Without an explicit choice the block carries only its ids, and the reader then
            // leaves enabled and explicit_choice at their defaults.
            if (f.explicit_choice) t += f.enabled ? "enabled = true\n" : "enabled = false\n";
            if (f.values.empty()) continue;
            // This table has no ids of its own. It must directly follow its feature block, whose
            // package and feature the reader still holds.
            t += "\n[feature.values]\n";
            for (const auto& [option, value] : f.values)
                t += option + " = " + mods_quote_string(value) + "\n";
        }
    }
    for (const auto& [id, p] : state.states) {
        for (const auto& [asset_id, path] : p.assets) {
            // An empty path means no file is chosen, so the asset gets no block and is absent
            // after the next read.
            if (path.empty()) continue;
            t += "\n[[asset]]\n";
            key("package_id", id);
            key("id", asset_id);
            key("path", path);
        }
    }
    return t;
}

// Builds the full text in a temporary beside the target, so the final rename stays within one
// directory. Returns false with a message if error is not null.
bool mods_write_state(const ModsState& state, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The result in ec is not examined: if the directory is unusable, the open below fails and
    // reports it.
    fs::create_directories(state.root, ec);
    const fs::path target = state.root / "state.toml";
    const fs::path temp = state.root / ("state.toml." + std::to_string(getpid()) + ".tmp");
    // A temporary left by an earlier run of this pid is stale; a link there is removed, not
    // followed.
    ::unlink(temp.c_str());
    // O_EXCL makes the open fail if something reappears at this name after the unlink, so only a
    // newly created file is written.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot write mod state";
        return false;
    }
    const std::string text = mods_state_text(state);
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may take fewer bytes than asked. With 100 bytes to write and 60 accepted, done
        // becomes 60 and the next round sends the last 40.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal that interrupts the call before any byte is written is no failure; the same
        // range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The call stands left of && so that sync and close both run even after a failed write, and
    // the descriptor is released on every path. Syncing before the rename keeps the new name from
    // pointing at data that has not reached the disk.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        if (error) *error = "cannot finish writing mod state";
        return false;
    }
    // rename() replaces the old file in one step; the old file is never
    // removed first, so a failure keeps the previous choices.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        if (error) *error = std::string("cannot publish mod state: ") + std::strerror(errno);
        return false;
    }
    // Syncing the directory makes the rename itself last through a power loss. The new file is
    // already in place, so a failure here does not turn the result into false.
    const int dir = ::open(state.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Walks the text line by line, keeping the current block, package and item as its whole context.
// Entries are merged into *states, which is not cleared: a repeated id reuses its entry and the
// later value wins. Lines that do not parse or lack their ids are skipped.
void mods_read_state_text(std::string_view text, std::map<std::string, PackageState>* states) {
    enum class Block { None, Package, Feature, Values, Asset };
    Block block = Block::None;
    std::string package;
    std::string item;  // the feature id or the asset id: one slot for both
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline makes find return npos, which min turns into the text's
        // size; pos then passes the end and the loop stops.
        const size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = mods_clean_line(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line == "[[package]]" || line == "[[feature]]" || line == "[[asset]]") {
            block = line == "[[package]]"   ? Block::Package
                    : line == "[[feature]]" ? Block::Feature
                                            : Block::Asset;
            package.clear();
            // Cleared ids keep a block that lacks its own from writing into the package or item of
            // the block before it.
            item.clear();
            continue;
        }
        if (line == "[feature.values]") {
            // Package and item are deliberately kept here, since the values belong to the feature
            // just read.
            block = Block::Values;
            continue;
        }
        std::string key;
        std::string raw;
        if (!mods_split_key(line, &key, &raw)) continue;
        std::string value;
        switch (block) {
            case Block::None:
                // Lines ahead of the first block, such as format_version, have no effect.
                break;
            case Block::Package:
                if (!mods_parse_string(raw, &value)) break;
                if (key == "id") {
                    package = value;
                    (*states)[package];
                } else if (key == "version" && !package.empty()) {
                    (*states)[package].version = value;
                }
                break;
            case Block::Feature:
                if (key == "enabled") {
                    bool on = false;
                    // Both ids must come before this key, as mods_state_text writes them; an
                    // enabled line ahead of them is dropped.
                    if (package.empty() || item.empty() || !mods_parse_boolean(raw, &on)) break;
                    FeatureState& f = (*states)[package].features[item];
                    f.enabled = on;
                    f.explicit_choice = true;
                    break;
                }
                if (!mods_parse_string(raw, &value)) break;
                if (key == "package_id") {
                    package = value;
                    (*states)[package];
                } else if (key == "id") {
                    item = value;
                    // Registers the feature even if no enabled line follows. When id precedes
                    // package_id the entry is not made here but by a later enabled or values line.
                    if (!package.empty()) (*states)[package].features[item];
                }
                break;
            case Block::Values:
                if (package.empty() || item.empty() || !mods_parse_string(raw, &value)) break;
                (*states)[package].features[item].values[key] = value;
                break;
            case Block::Asset:
                if (!mods_parse_string(raw, &value)) break;
                if (key == "package_id") {
                    package = value;
                    (*states)[package];
                } else if (key == "id" && !package.empty()) {
                    // Unlike a feature id, an asset id is taken only after package_id, and a path
                    // only after both.
                    item = value;
                    (*states)[package].assets[item];
                } else if (key == "path" && !package.empty() && !item.empty()) {
                    (*states)[package].assets[item] = value;
                }
                break;
        }
    }
}

}  // namespace gbaostrel
