/*
 * Refuses a run whose save or savestate output is already one of its input files. Files are
 * compared by device and inode, so different spellings of a path still match. The pairs are tried
 * in table order and only the first clash is reported.
 */
#include "runtime/session/output_guard.h"

#include <sys/stat.h>

#include "runtime/session/save_file.h"

bool same_existing_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {};
    struct stat sb {};
    // A path that can't be examined, such as an output not created yet, counts as different and
    // passes.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool outputs_spare_inputs(const RunConfig& config, std::string* error) {
    const std::string save =
        config.save_path.empty() ? default_save_path_for(config.rom_path) : config.save_path;
    // Holds references, so save must be a named local that outlives the table.
    struct Case {
        const char* option;
        const std::string& output;
        const char* input_name;
        const std::string& input;
    };
    const Case cases[] = {
        {"--save", save, "game ROM", config.rom_path},
        {"--save", save, "BIOS", config.bios_path},
        {"--dump-state", config.dump_state_path, "game ROM", config.rom_path},
        {"--dump-state", config.dump_state_path, "BIOS", config.bios_path},
        {"--dump-state", config.dump_state_path, "save file", save},
    };
    for (const Case& c : cases) {
        if (!same_existing_file(c.output, c.input)) continue;
        // A null error still gets the false result, just without the text.
        if (error) {
            *error = std::string(c.option) + " " + c.output + " is the " + c.input_name + " (" +
                     c.input + "); refusing to write over it";
        }
        return false;
    }
    return true;
}
