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

// Writes `size` bytes to a new file at temp_path (a stale file of that name is
// removed first; the file is created exclusively and never through a symbolic
// link), then flushes it to stable storage and closes it. On failure the
// temporary file is removed and *error_text (when given) holds the reason.
bool write_file_synced(const std::string& temp_path, const void* data, size_t size,
                       std::string* error_text);
