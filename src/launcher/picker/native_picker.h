// The desktop's own file dialogs (zenity or kdialog), run as a child
// process through posix_spawnp with a cleaned environment; the chosen path is
// read from the child's standard output. Results of the tri-state entries:
// 1 a path was chosen, 0 the user cancelled (or an open-file choice failed
// the pattern check), -1 no dialog ran (the reason is logged once).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

bool launcher_native_picker_available();
int launcher_native_pick_file(const char* title, const char* const* patterns, int pattern_count,
                              const char* filter_label, char* out, size_t size);
int launcher_native_pick_folder(const char* title, char* out, size_t size);
int launcher_native_save_file(const char* title, const char* const* patterns, int pattern_count,
                              const char* filter_label, char* out, size_t size);
bool launcher_native_pick_file_ok(const char* title, const char* const* patterns, int pattern_count,
                                  const char* filter_label, char* out, size_t size);
bool launcher_native_pick_folder_ok(const char* title, char* out, size_t size);
bool launcher_native_save_file_ok(const char* title, const char* const* patterns, int pattern_count,
                                  const char* filter_label, char* out, size_t size);
bool launcher_native_pick_game_file(char* out, size_t size);

// Steps, exposed for their tests.
bool launcher_program_on_path(const char* name);
bool launcher_desktop_is_kde_like();
std::string launcher_join_patterns(const char* const* patterns, int count);
int launcher_run_picker(const std::vector<std::string>& args, char* out, size_t size);
bool launcher_check_picked_file(const char* title, const char* const* patterns, int count,
                                const char* path);
// The environment a dialog child gets: the scrub list removed, the host's
// library path restored from OSTREL_HOST_LD_LIBRARY_PATH.
std::vector<std::string> launcher_picker_environment();
