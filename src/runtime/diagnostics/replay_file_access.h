// File access of recordings. Segment files and sidecars are always new files
// (O_CREAT|O_EXCL|O_NOFOLLOW), so nothing is written through a link another
// user planted; record and checkpoint files are read only when they are
// regular files, so a FIFO named as a recording cannot block the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gbaostrel::debug {

// A new file opened for writing raw bytes; null when it exists or cannot be made.
std::FILE* replay_create_output(const std::string& path);
// Creates a new file holding exactly the bytes.
bool replay_write_new_file(const std::string& path, const void* bytes, uint64_t length);
// Byte copy of a regular source file; a missing or non-regular source makes
// nothing and succeeds.
bool replay_copy_file(const std::string& source, const std::string& destination);
// Replaces a diagnostic dump (frame dumps, the divergence dump): opened
// without following a link, truncated, written whole.
bool replay_write_dump(const std::string& path, const void* bytes, uint64_t length);
// An existing regular file opened for reading raw bytes, or null.
std::FILE* replay_open_input(const std::string& path);

// Creates the directory with its missing parents and checks that a file can
// be created in it.
bool replay_probe_directory(const std::string& directory);
// A fresh private directory (0700) below the system's temporary directory,
// named after `name`, with a "replays" directory inside; empty when none can be made.
std::string replay_private_temp_directory(const std::string& name);
// The path made absolute against the working directory.
std::string replay_absolute_path(const std::string& path);

}  // namespace gbaostrel::debug
