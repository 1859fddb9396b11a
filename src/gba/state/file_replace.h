// Putting a finished file in place of another without losing either copy.
#pragma once

#include <cstddef>
#include <string>

// Renames temp_path over final_path. The temporary file is flushed to stable
// storage first. When the plain rename fails, the previous final_path is moved
// to final_path + ".bak" and the rename is tried again; the ".bak" is deleted
// once that succeeds and put back when it does not. Returns false with a
// one-line reason in *error_text (when given) that names where the new bytes
// and, if it could not be put back, the previous bytes are.
bool replace_file_with_backup(const std::string& temp_path, const std::string& final_path,
                              std::string* error_text);

// Writes all `size` bytes to fd, going on after short writes and EINTR.
// False on an error (errno holds it) or a write that makes no progress.
bool write_all_bytes(int fd, const void* data, size_t size);

// Writes `size` bytes to a new file at temp_path (a stale file of that name is
// removed first; the file is created exclusively and never through a symbolic
// link), then flushes it to stable storage and closes it. On failure the
// temporary file is removed and *error_text (when given) holds the reason.
bool write_file_synced(const std::string& temp_path, const void* data, size_t size,
                       std::string* error_text);

// The file that output for `path` lands in: the file a symbolic link at
// `path` names (followed to its end), else `path` itself.
std::string output_target_of(const std::string& path);

// True when nothing but a regular file (or nothing at all) is at `path`,
// following symbolic links. Otherwise false with "<path> is not a regular
// file (refusing to replace it)" in *error_text (when given).
bool output_path_replaceable(const std::string& path, std::string* error_text);

// The temporary name for a new copy of final_path: final_path + ".tmp." +
// this process's id, so that two copies of the program never share one.
std::string temp_path_for(const std::string& final_path);

// Puts `size` bytes in place of the file at `path`: through a symbolic link
// to its target, refused for anything but a regular file, written to a
// temporary file beside the target, flushed and renamed over it
// (replace_file_with_backup). Any failure leaves the previous file whole and
// returns false with the reason in *error_text (when given), which names
// where the new bytes were kept when they got that far.
bool write_file_replacing(const std::string& path, const void* data, size_t size,
                          std::string* error_text);

// As write_file_replacing, for files of the program's own that a symbolic
// link must not redirect (the remembered-path files): a link at `path` is
// replaced by the new file, never written through.
bool write_own_file_replacing(const std::string& path, const void* data, size_t size,
                              std::string* error_text);
