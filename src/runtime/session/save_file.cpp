/*
 * Moves cartridge save bytes between disk and the save memory. load_save_file comes first: it
 * enables one kind of memory and fills in an empty config.save_path, and write_save_file later
 * works from both. The write path goes from checks that may refuse, through a backup when the file
 * would shrink, to a synced temporary file that then replaces the save. media.dirty ties the two
 * ends together: it is cleared as the last step of a successful write, so a failed write stays due
 * for the next call.
 */
#include "runtime/session/save_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gba/image/binary_file.h"
#include "gba/state/file_replace.h"

namespace fs = std::filesystem;

// Success is judged by the empty reason, not by the byte count, so an empty file reads as true
// with no bytes. A null error drops the message.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* error,
                     uint64_t max_bytes) {
    std::string why;
    bytes = read_binary_file(path, &why, max_bytes);
    if (why.empty()) return true;
    // The binary reader's words, in this file's terms.
    const std::pair<const char*, const char*> words[] = {{"open failed: ", "could not open "},
                                                         {"ftell failed: ", "could not stat "},
                                                         {"short read: ", "could not read "}};
    // Searching at position 0 matches a prefix alone, so the same words inside a path stay
    // untouched: "open failed: /a.sav" becomes "could not open /a.sav". Reasons with another
    // prefix pass through unchanged.
    for (const auto& [from, to] : words) {
        if (why.rfind(from, 0) == 0) why = to + why.substr(std::strlen(from));
    }
    if (error) *error = why;
    return false;
}

bool file_holds_bytes(const std::string& path, const void* data, size_t size) {
    struct stat st {};
    // lstat does not follow a link, so a link counts as different. Type and size are settled
    // before the open, which keeps a FIFO from blocking it and spares the read when the sizes
    // differ.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != size)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> held(size);
    // The peek must hit the end of the file, so a file that grew after the lstat counts as
    // different.
    if (!in.read(held.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF) return false;
    // With size 0 the comparison is skipped, so data may then be null.
    return size == 0 || std::memcmp(held.data(), data, size) == 0;
}

std::string default_save_path_for(const std::string& rom_path) {
    // Just the last extension is replaced: "game.v1.gba" gives "game.v1.sav".
    return fs::path(rom_path).replace_extension(".sav").string();
}

namespace {

// What differs between the three kinds of memory, so that one sequence of size checks, load call
// and messages serves them all.
struct MediaPart {
    const char* name;        // in "failed to load %s save"
    const char* size_label;  // in "save file too large"
    uint64_t size;
    bool (gba::GbaSaveMedia::*load)(const uint8_t*, uint64_t);
};

}  // namespace

// A save file that does not exist yet counts as success and leaves the memory as its init call set
// it up. Other stat errors, a wrong file type, an oversized file, a failed read or a refused load
// give false.
bool load_save_file(gba::GbaSaveMedia& media, const SaveConfig& save, RunConfig& config) {
    const uint64_t size = save.size;
    // A configured size of 0 selects the default for the type: 32 KiB SRAM, 64 KiB or 128 KiB
    // flash, 8 KiB EEPROM.
    switch (save.type) {
        case SaveType::Sram:
            media.init_sram(size ? size : 32768);
            break;
        case SaveType::Flash512:
            media.init_flash(size ? size : 65536);
            break;
        case SaveType::Flash1M:
            media.init_flash(size ? size : 131072);
            break;
        case SaveType::Eeprom:
            media.init_eeprom(size ? size : 8192);
            break;
        default:
            // No memory is enabled here and the save path is left as it was, even when empty.
            return true;
    }
    if (config.save_path.empty()) config.save_path = default_save_path_for(config.rom_path);
    const std::string& path = config.save_path;
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted, matching write_save_file, which
    // writes through the link.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;  // no save yet
        std::fprintf(stderr, "[gbaostrel:runtime] could not stat %s\n", path.c_str());
        return false;
    }
    // Checked before the file is opened: a FIFO would block the open, a
    // device would never end.
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "[gbaostrel:runtime] not a regular file: %s\n", path.c_str());
        return false;
    }
    // The switch above lets just three kinds through, so the last branch can assume EEPROM. Sizes
    // come from the media after its init, not from the configuration, where 0 may stand for a
    // default.
    MediaPart part{};
    if (media.sram_enabled) {
        part = {"SRAM", "SRAM is", media.sram_size, &gba::GbaSaveMedia::load_sram};
    } else if (media.flash_enabled) {
        part = {"flash", "flash is", media.flash_size, &gba::GbaSaveMedia::load_flash};
    } else {
        part = {"EEPROM", "EEPROM is", media.eeprom_size, &gba::GbaSaveMedia::load_eeprom};
    }
    // The largest file taken: the part's size, or an 8 KiB EEPROM file.
    const uint64_t limit =
        media.eeprom_enabled ? gba::GbaSaveMedia::kEepromArrayBytes : uint64_t{part.size};
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    if (file_size > limit) {
        std::fprintf(stderr,
                     "[gbaostrel:runtime] save file too large: %s (%llu bytes, %s %zu bytes)\n",
                     path.c_str(), static_cast<unsigned long long>(file_size), part.size_label,
                     static_cast<size_t>(part.size));
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // The limit is passed on to the reader as well, since the file may have grown after the stat.
    if (!read_file_bytes(path, bytes, &error, limit)) {
        std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
        return false;
    }
    uint64_t load_length = bytes.size();
    if (media.eeprom_enabled && bytes.size() == gba::GbaSaveMedia::kEepromArrayBytes &&
        part.size < gba::GbaSaveMedia::kEepromArrayBytes) {
        // Saves of small EEPROMs are often kept padded to 8 KiB. Switching the
        // part to the 8 KiB (14-bit address) form would hide the save from a
        // game that addresses 6 bits, so the part keeps its size and takes the
        // leading bytes; the first write-back keeps the long file as the
        // ".prev-size.bak" copy.
        load_length = part.size;
    }
    // This can still trigger for a small EEPROM: with a 512-byte part, a 1024-byte file passes the
    // 8192-byte limit above but is refused here, while an 8192-byte file was cut to a load length
    // of 512. For SRAM and flash the limit was already the part's size.
    if (load_length > part.size) {
        std::fprintf(stderr,
                     "[gbaostrel:runtime] save file too large: %s (%zu bytes, %s %zu bytes)\n",
                     path.c_str(), bytes.size(), part.size_label, static_cast<size_t>(part.size));
        return false;
    }
    if (!(media.*part.load)(bytes.data(), load_length)) {
        std::fprintf(stderr, "[gbaostrel:runtime] failed to load %s save %s\n", part.name,
                     path.c_str());
        return false;
    }
    if (!config.quiet)
        std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", path.c_str(), bytes.size(),
                    static_cast<size_t>(part.size));
    return true;
}

namespace {

// A file that exists and that the user made read-only (no write permission
// bit at all), or that this process may not write.
bool is_read_only(const std::string& path) {
    // The mode bits are tested as well as access() because root passes access() on a file without
    // write bits. The check is needed at all because a rename asks for write permission on the
    // folder, not on the file it replaces. A path that cannot be examined is not called read-only,
    // so a first save can be created.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Copies `from` to `to` through a synced temporary file.
bool copy_file_safely(const std::string& from, const std::string& to, std::string* error) {
    std::vector<uint8_t> bytes;
    // The default limit applies, so a file above 131072 bytes cannot be copied and the caller
    // gives up its write.
    if (!read_file_bytes(from, bytes, error)) return false;
    const std::string temp = temp_path_for(to);
    if (!write_file_synced(temp, bytes.data(), bytes.size(), error)) return false;
    // The rename puts the finished copy in place in one step, so `to` does not appear half
    // written. On failure the temporary file is removed.
    if (std::rename(temp.c_str(), to.c_str()) != 0) {
        if (error) *error = std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// writer.media and writer.config must be set; error and refusal_reported may be null. The order
// matters: the old file is left alone until the refusal checks, the backup and the synced
// temporary file have all succeeded.
int write_save_file(const SaveWriter& writer) {
    gba::GbaSaveMedia& media = *writer.media;
    const RunConfig& config = *writer.config;
    std::string scratch;
    std::string& error = writer.error ? *writer.error : scratch;
    std::vector<uint8_t> bytes;
    if (media.sram_enabled)
        bytes = media.sram_bytes();
    else if (media.flash_enabled)
        bytes = media.flash_bytes();
    else if (media.eeprom_enabled)
        bytes = media.eeprom_bytes();
    else
        return 0;
    if (config.save_path.empty() || !media.dirty) return 0;
    // Through a symbolic link to the file it names.
    const std::string path = output_target_of(config.save_path);
    std::string refusal;
    if (output_path_replaceable(path, &refusal) && is_read_only(path))
        refusal = path + " is read-only";
    if (!refusal.empty()) {
        error = "save not written: " + refusal;
        // The save stays dirty after a refusal, so later flushes come back here; the flag limits
        // the message to the first time. Without a flag it is printed on every refusal.
        if (!writer.refusal_reported || !*writer.refusal_reported)
            std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
        if (writer.refusal_reported) *writer.refusal_reported = true;
        return 2;
    }

    std::error_code ec;
    const uintmax_t current = fs::file_size(path, ec);
    // A missing file sets ec and needs no backup. A 512-byte EEPROM loaded from an 8192-byte file
    // gets here on its first write, as 512 < 8192.
    if (!ec && bytes.size() < current) {
        const std::string backup = path + ".prev-size.bak";
        std::error_code backup_ec;
        // An existing backup is kept, so a later shrink cannot overwrite the first long file. If
        // its existence cannot be determined, the copy is attempted.
        if (!fs::exists(backup, backup_ec) || backup_ec) {
            std::string why;
            if (!copy_file_safely(path, backup, &why)) {
                std::fprintf(stderr,
                             "[gbaostrel:runtime] save not written: could not back up %s before "
                             "shrinking it (%s)\n",
                             path.c_str(), why.c_str());
                if (writer.error) error = "could not back up " + path;
                return 2;
            }
        }
    }

    const std::string temp = temp_path_for(path);
    const fs::path directory = fs::path(temp).parent_path();
    // An empty parent means the current folder, where there is nothing to create.
    if (!directory.empty()) {
        std::error_code dir_ec;
        fs::create_directories(directory, dir_ec);
        if (dir_ec) {
            error =
                "could not create save directory " + directory.string() + ": " + dir_ec.message();
            std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
            return 2;
        }
    }
    std::string why;
    if (!write_file_synced(temp, bytes.data(), bytes.size(), &why)) {
        // The writer's reason ends with the errno text.
        const size_t colon = why.rfind(": ");
        // The file name and errno text are carried over: "cannot create X: Permission denied"
        // becomes "could not open save file for write " + temp + ": Permission denied".
        error = (why.rfind("cannot create ", 0) == 0 ? "could not open save file for write "
                                                     : "could not write save file ") +
                temp + (colon == std::string::npos ? "" : why.substr(colon));
        std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
        return 2;
    }
    if (!replace_file_with_backup(temp, path, &why)) {
        error = why;
        std::fprintf(stderr, "[gbaostrel:runtime] save %s\n", why.c_str());
        return 2;
    }
    // Cleared after the replacement and not before, because the flag is what makes a later flush
    // try again.
    media.dirty = false;
    if (!config.quiet) {
        std::printf("save_flushed path=\"%s\" size=%zu\n", path.c_str(), bytes.size());
        std::fflush(stdout);
    }
    return 1;
}
