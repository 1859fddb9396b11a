/*
 * Lets the player choose a file or folder through the desktop's own dialog program and reports the
 * outcome as 1, 0 or -1. The public entries go through run_dialog, which turns the title and
 * patterns into a command line for zenity or kdialog and picks which one to try first.
 * launcher_run_picker then starts the child, collects its output through two pipes and turns its
 * exit status into the result. An open-file choice with patterns is checked once more afterwards,
 * because a dialog filter does not stop the user from naming another file. The calls block until
 * the dialog closes.
 */
#include "launcher/picker/native_picker.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Variables that point programs at private libraries, plugins or modules; a system dialog started
// with them could load files that do not fit it. Each entry ends in '=' so that the prefix test
// matches a whole name: "GST_PLUGIN_SYSTEM_PATH=" does not cover GST_PLUGIN_SYSTEM_PATH_1_0, which
// therefore has its own entry.
constexpr const char* kPickerEnvScrub[] = {"LD_LIBRARY_PATH=",
                                           "LD_PRELOAD=",
                                           "LD_AUDIT=",
                                           "GTK_PATH=",
                                           "GTK_EXE_PREFIX=",
                                           "GTK_DATA_PREFIX=",
                                           "GTK_IM_MODULE_FILE=",
                                           "GDK_PIXBUF_MODULE_FILE=",
                                           "GDK_PIXBUF_MODULEDIR=",
                                           "GIO_MODULE_DIR=",
                                           "GSETTINGS_SCHEMA_DIR=",
                                           "GST_PLUGIN_SYSTEM_PATH=",
                                           "GST_PLUGIN_SYSTEM_PATH_1_0=",
                                           "GST_PLUGIN_PATH=",
                                           "QT_PLUGIN_PATH=",
                                           "QML2_IMPORT_PATH=",
                                           "QML_IMPORT_PATH=",
                                           "FONTCONFIG_FILE=",
                                           "FONTCONFIG_PATH=",
                                           "PYTHONHOME=",
                                           "PYTHONPATH=",
                                           "PERLLIB=",
                                           "PERL5LIB=",
                                           "APPDIR=",
                                           "APPIMAGE=",
                                           "ARGV0=",
                                           "OWD=",
                                           "OSTREL_HOST_LD_LIBRARY_PATH="};
// Makes a change to the list deliberate: adding or dropping an entry needs the count changed too.
static_assert(sizeof kPickerEnvScrub / sizeof kPickerEnvScrub[0] == 28);

enum class Kind { Open, Folder, Save };

std::string cut(const std::string& text, size_t limit) { return text.substr(0, limit); }

// A null title and an empty one both select the fallback.
std::string title_or(const char* title, const char* fallback) {
    return title && *title ? title : fallback;
}

// zenity takes its filter as "label | patterns", the reverse of kdialog's order. A folder dialog
// returns before any filter is added.
std::vector<std::string> zenity_args(Kind kind, const std::string& title, const std::string& list,
                                     const char* label, bool no_patterns) {
    std::vector<std::string> a{"zenity", "--file-selection"};
    if (kind == Kind::Folder) a.push_back("--directory");
    if (kind == Kind::Save) {
        a.push_back("--save");
        a.push_back("--confirm-overwrite");
    }
    a.push_back("--title=" + cut(title, 639));
    if (kind == Kind::Folder) return a;
    // The limit covers the whole argument including the 14 characters of "--file-filter=", so
    // label and patterns share 753. Without a label the patterns stand alone.
    a.push_back(cut(label && *label ? "--file-filter=" + std::string(label) + " | " + list
                                    : "--file-filter=" + list,
                    767));
    if (no_patterns) a.push_back("--file-filter=All files | *");
    return a;
}

// kdialog takes the start directory straight after the verb, here the current one, and then the
// filter as "patterns | label". The filter is left out for folders.
std::vector<std::string> kdialog_args(Kind kind, const std::string& title, const std::string& list,
                                      const char* label) {
    const char* verb = kind == Kind::Open     ? "--getopenfilename"
                       : kind == Kind::Folder ? "--getexistingdirectory"
                                              : "--getsavefilename";
    std::vector<std::string> a{"kdialog", verb, "."};
    if (kind != Kind::Folder) a.push_back(cut(label && *label ? list + " | " + label : list, 767));
    a.push_back("--title");
    a.push_back(cut(title, 511));
    return a;
}

// Chooses the program and the fallback. On a KDE-like desktop kdialog goes first, elsewhere
// zenity. The second program is tried only when the first returned -1; a cancel (0) is the user's
// answer and must not open another dialog. With neither program installed the result stays -1.
int run_dialog(Kind kind, const char* title, const char* const* patterns, int count,
               const char* label, char* out, size_t size) {
    if (out == nullptr || size == 0) return -1;
    // Cleared up front so that a cancel or failure leaves an empty string and not the caller's old
    // buffer contents.
    out[0] = '\0';
    const std::string t = title_or(title, kind == Kind::Open     ? "Select file"
                                          : kind == Kind::Folder ? "Select folder"
                                                                 : "Save file");
    const std::string list = launcher_join_patterns(patterns, count);
    // Kept apart from the joined list, which reads "*" both for missing patterns and for a list of
    // empty ones.
    const bool no_patterns = patterns == nullptr || count < 1;
    const bool zenity = launcher_program_on_path("zenity");
    const bool kdialog = launcher_program_on_path("kdialog");
    int result = -1;
    if (launcher_desktop_is_kde_like() && kdialog) {
        result = launcher_run_picker(kdialog_args(kind, t, list, label), out, size);
        if (result == -1 && zenity)
            result = launcher_run_picker(zenity_args(kind, t, list, label, no_patterns), out, size);
        return result;
    }
    if (zenity)
        result = launcher_run_picker(zenity_args(kind, t, list, label, no_patterns), out, size);
    if (result == -1 && kdialog)
        result = launcher_run_picker(kdialog_args(kind, t, list, label), out, size);
    return result;
}

// Writing the bound as i + n <= size avoids the unsigned wrap that size - n would give when the
// part is longer than the text.
bool contains_ignoring_case(const std::string& text, const char* part) {
    const size_t n = std::strlen(part);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part, n) == 0) return true;
    return false;
}

// The desktop's warning box, best effort: the choice is refused either way.
void warn(const std::string& title, const char* text) {
    std::vector<std::string> args;
    if (launcher_program_on_path("zenity"))
        args = {"zenity", "--warning", "--title=" + title, std::string("--text=") + text};
    else if (launcher_program_on_path("kdialog"))
        args = {"kdialog", "--title", title, "--sorry", text};
    else
        return std::fprintf(stderr, "[launcher] %s\n", text), void();
    // launcher_run_picker needs a real buffer of at least one byte even though nothing here reads
    // the answer.
    char ignored[16];
    launcher_run_picker(args, ignored, sizeof ignored);
}

}  // namespace

// Looks for an executable called name in each PATH directory, reading at most the first 4095 bytes
// of PATH. An unset PATH or an empty name gives false.
bool launcher_program_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name == nullptr || *name == '\0') return false;
    const std::string dirs = std::string(path).substr(0, 4095);
    size_t start = 0;
    // For "/bin:/usr/bin" (13 characters) the first pass takes "/bin" and moves start to 5; the
    // second finds no colon, takes "/usr/bin" and moves start to 14, which ends the loop.
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string dir = dirs.substr(start, colon - start);
        start = colon + 1;
        // An empty entry conventionally means the current directory; it is skipped, so a program
        // lying there is not found through it.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (candidate.size() <= 510 && access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The first of the two variables that is set and not empty decides alone; XDG_CURRENT_DESKTOP is
// not consulted when XDG_SESSION_DESKTOP has a value. Matching by substring also accepts lists and
// longer names, such as "plasmawayland".
bool launcher_desktop_is_kde_like() {
    const char* desktop = std::getenv("XDG_SESSION_DESKTOP");
    if (desktop == nullptr || *desktop == '\0') desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop == nullptr || *desktop == '\0') return false;
    const std::string d = desktop;
    return contains_ignoring_case(d, "KDE") || contains_ignoring_case(d, "plasma") ||
           contains_ignoring_case(d, "LXQt");
}

// Joins the patterns with spaces into at most 255 characters, skipping null and empty ones. If
// nothing is left the result is "*", so the dialogs always get a usable filter.
std::string launcher_join_patterns(const char* const* patterns, int count) {
    std::string list;
    for (int i = 0; patterns != nullptr && i < count; ++i) {
        if (patterns[i] == nullptr || *patterns[i] == '\0') continue;
        const size_t extra = (list.empty() ? 0 : 1) + std::strlen(patterns[i]);
        // Patterns are kept whole: with 250 characters collected, a 5-character pattern needs 6
        // with its space, makes 256 and ends the list there.
        if (list.size() + extra > 255) break;
        if (!list.empty()) list += ' ';
        list += patterns[i];
    }
    return list.empty() ? "*" : list;
}

std::vector<std::string> launcher_picker_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool scrub = false;
        for (const char* prefix : kPickerEnvScrub)
            scrub = scrub || std::strncmp(*e, prefix, std::strlen(prefix)) == 0;
        if (!scrub) env.push_back(*e);
    }
    // Read from the launcher's own environment, since the copy has already lost this variable. The
    // loop also dropped any LD_LIBRARY_PATH, so the child sees one at most, and none when the host
    // value is unset or empty.
    const char* host = std::getenv("OSTREL_HOST_LD_LIBRARY_PATH");
    if (host != nullptr && *host != '\0') env.push_back(std::string("LD_LIBRARY_PATH=") + host);
    return env;
}

// Runs args[0] with the given arguments and waits for it. Gives 1 with the first output line in
// out, 0 when the child exits with 1, and -1 after logging for everything else. The caller must
// pass a non-null out and a size of at least 1.
int launcher_run_picker(const std::vector<std::string>& args, char* out, size_t size) {
    const std::string program = args.empty() ? "(picker)" : args[0];
    std::string reason;
    std::string detail;
    // Captures by reference, so reason and detail have to be filled in before the call. It returns
    // -1 so that each error path can end in one statement.
    const auto failed = [&]() {
        std::fprintf(stderr,
                     "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
                     program.c_str(), reason.c_str(), detail.empty() ? "" : " — ", detail.c_str());
        std::fflush(stderr);
        return -1;
    };
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on
    // descriptors 1 and 2 do not carry the flag and survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        reason = "could not be piped";
        detail = std::strerror(errno);
        return failed();
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        reason = "could not be piped";
        detail = std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return failed();
    }
    // Skips negative entries, which is how ends that are already closed are marked.
    const auto close_all = [&] {
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) close(fd);
    };
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2) != 0) {
        close_all();
        reason = "could not be prepared";
        return failed();
    }
    std::vector<std::string> env = launcher_picker_environment();
    std::vector<char*> envp;
    // envp and argv hold raw pointers into these strings, so env and argv_text must stay alive and
    // unchanged until the spawn call has returned.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends before reading. While it held them open, the pipes
    // would never report end of file and the loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_pipe[1] = err_pipe[1] = -1;
    if (spawned != 0) {
        close_all();
        reason = "could not be started";
        // posix_spawnp returns the error number itself, so errno is not consulted.
        detail = std::strerror(spawned);
        return failed();
    }
    std::string stdout_text;
    std::string stderr_text;
    // Both pipes are watched together. Reading one to its end first could deadlock with a child
    // that is blocked writing to the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_ends = 2;
    while (open_ends > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup without data also sets revents; the read then returns 0 and counts as the
            // end of that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[1024];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                // poll ignores negative descriptors, which retires this slot. The descriptor
                // itself is still held in out_pipe or err_pipe and is closed by close_all.
                fds[i].fd = -1;
                --open_ends;
                continue;
            }
            std::string& keep = i == 0 ? stdout_text : stderr_text;
            const size_t limit = i == 0 ? 4095 : 511;
            // Output past the limit is still read but dropped, so the child cannot stall on a full
            // pipe. With 4000 bytes kept and 1024 read, 4095 - 4000 = 95 are appended.
            keep.append(chunk,
                        std::min(static_cast<size_t>(n), limit - std::min(limit, keep.size())));
        }
    }
    close_all();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        reason = "could not be waited on";
        detail = std::strerror(errno);
        return failed();
    }
    while (!stderr_text.empty() && std::strchr(" \t\r\n", stderr_text.back()))
        stderr_text.pop_back();
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // The dialogs end the path with a newline, which must not become part of it.
        const std::string line = stdout_text.substr(0, stdout_text.find_first_of("\r\n"));
        if (code == 0 && !line.empty()) {
            // Leaves one byte for the terminator; a size of 0 would wrap here.
            const size_t n = std::min(line.size(), size - 1);
            std::memcpy(out, line.data(), n);
            out[n] = '\0';
            return 1;
        }
        // Both dialog programs exit with 1 when the user cancels, so this is an answer and is not
        // logged.
        if (code == 1) return 0;
        char text[64];
        std::snprintf(text, sizeof text, "exited %d", code);
        reason = code == 0 ? "exited 0 without printing a path" : text;
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "was killed by signal %d", WTERMSIG(status));
        reason = text;
    }
    detail = stderr_text;
    return failed();
}

// Accepts the path if its extension matches one of the patterns, ignoring case; otherwise shows a
// warning and refuses. Without patterns everything passes.
bool launcher_check_picked_file(const char* title, const char* const* patterns, int count,
                                const char* path) {
    if (patterns == nullptr || count < 1) return true;
    const std::string p = path ? path : "";
    const std::string base =
        p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
    // The dot is searched for in the file name alone, so one in a directory name does not count.
    // "/my.games/disc" has no extension and passes only a "*" or "*.*" pattern.
    const size_t dot = base.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : base.substr(dot);
    for (int i = 0; i < count; ++i) {
        const std::string pattern = patterns[i] ? patterns[i] : "";
        if (pattern == "*" || pattern == "*.*") return true;
        // Skipping the '*' leaves ".cue" of "*.cue", which is compared with the extension
        // including its dot, so "disc.CUE" matches.
        if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 && !extension.empty() &&
            strcasecmp(pattern.c_str() + 1, extension.c_str()) == 0)
            return true;
    }
    warn(title_or(title, "Select file"),
         "That file type is not allowed for this picker.\nPlease choose a file matching the "
         "filter (for PlayStation discs, select the .cue sheet).");
    return false;
}

bool launcher_native_picker_available() {
    return launcher_program_on_path("zenity") || launcher_program_on_path("kdialog");
}

int launcher_native_pick_file(const char* title, const char* const* patterns, int pattern_count,
                              const char* filter_label, char* out, size_t size) {
    const int r = run_dialog(Kind::Open, title, patterns, pattern_count, filter_label, out, size);
    // A refused choice is reported like a cancel, with out emptied, so a caller that falls back on
    // -1 does not open a second picker after the warning.
    if (r == 1 && !launcher_check_picked_file(title, patterns, pattern_count, out)) {
        out[0] = '\0';
        return 0;
    }
    return r;
}

int launcher_native_pick_folder(const char* title, char* out, size_t size) {
    return run_dialog(Kind::Folder, title, nullptr, 0, nullptr, out, size);
}

// The chosen name is returned as it is; unlike the open dialog, no pattern check follows.
int launcher_native_save_file(const char* title, const char* const* patterns, int pattern_count,
                              const char* filter_label, char* out, size_t size) {
    return run_dialog(Kind::Save, title, patterns, pattern_count, filter_label, out, size);
}

// Folds cancel and failure into false, for callers that do not need to tell them apart.
bool launcher_native_pick_file_ok(const char* title, const char* const* patterns, int pattern_count,
                                  const char* filter_label, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    return launcher_native_pick_file(title, patterns, pattern_count, filter_label, out, size) == 1;
}

bool launcher_native_pick_folder_ok(const char* title, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    return launcher_native_pick_folder(title, out, size) == 1;
}

bool launcher_native_save_file_ok(const char* title, const char* const* patterns, int pattern_count,
                                  const char* filter_label, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    return launcher_native_save_file(title, patterns, pattern_count, filter_label, out, size) == 1;
}

// Passes no patterns, so the dialog shows all files and the extension is not checked; judging the
// file is left to the caller.
bool launcher_native_pick_game_file(char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    return run_dialog(Kind::Open, "Select game file", nullptr, 0, nullptr, out, size) == 1;
}
