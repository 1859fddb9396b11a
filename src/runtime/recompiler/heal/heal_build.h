// Building one missed function into a loaded overlay: the unit text, the
// cache key, the compile command and its run, the per-user cache directory
// and the loader. Runs on the worker or on the guest thread; keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/recompiler/heal/heal_types.h"
#include "runtime/recompiler/overlay_callbacks.h"

// The overlay unit of the function the finder finds at (pc, thumb), seeded
// with that address alone; empty when the finder has no record there.
std::string emit_overlay_source(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size,
                                uint32_t image_base, uint32_t* end_out);

// "%08X_%08X_%c": pc, CRC-32 of [pc, end), 't' or 'a'.
std::string self_heal_cache_key(uint32_t pc, uint32_t crc, bool thumb);

// Unit text -> key files -> compile -> rename -> load. The compiler programs
// and the include root come from the recompiler's settings.
bool self_heal_build_overlay(const SelfHealRequest& request, const std::string& cache_dir,
                             const GbaOverlayCallbacks* callbacks, bool allow_compile, int backend,
                             SelfHealOverlay* overlay_out, std::string* error_out);

// Opens the overlay (a regular file of this user, not a link), checks ABI 7,
// hands it the table and finds func_%08X.
bool self_heal_load_overlay(const std::string& path, uint32_t pc,
                            const GbaOverlayCallbacks* callbacks, void** library_out,
                            SelfHealFunction* function_out, std::string* error_out);

// The two include options of every compile, under the header tree `root`.
std::vector<std::string> self_heal_compiler_args(const std::string& root);
// The words of one compile, program first.
std::vector<std::string> self_heal_compile_words(int backend, const std::string& program,
                                                 const std::string& include_root,
                                                 const std::string& output,
                                                 const std::string& source);
// Runs `words` (no shell) with both output streams on `log_fd`; the raw wait
// status, or 127 << 8 when the program cannot be started (the reason is
// written to the log).
int self_heal_run_compiler(const std::vector<std::string>& words, int log_fd);

// A tcc to use without configuration: none here.
std::string self_heal_default_tcc_path();
bool self_heal_has_default_tcc();
// The header tree compiled into the program (the build tree's copy).
std::string self_heal_default_include_root();

// Per-user cache directories. Creates `dir` and every missing directory from
// `base` down (mode 0700), then checks each of them from `base` down: not a
// symbolic link, owned by this user, not writable by group or others.
// False with the offending path when one is not private.
bool self_heal_make_private_dir(const std::string& base, const std::string& dir,
                                std::string* offending);
// $XDG_CACHE_HOME/gbaostrel, else $HOME/.cache/gbaostrel; empty when neither is set.
std::string self_heal_user_cache_base();
// The program's build id: the GNU build-id note as lower-case hexadecimal,
// else the SHA-1 of the program file.
std::string self_heal_program_build_id();
// Writes `bytes` to `path` through a fresh temporary of the same directory
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) renamed into place.
bool self_heal_write_file(const std::string& path, const std::string& bytes);
// A temporary name next to `path` that no other build of this process uses.
std::string self_heal_temporary_name(const std::string& path);
