// Writing the translation's files into the output directory: each file is
// replaced atomically, and only when its text changed, so that a rerun with
// the same inputs leaves the build nothing to recompile.
#pragma once

#include <string>

#include "translation_output.h"

namespace translate {

// Throws std::runtime_error naming the file that could not be written.
void write_output_files(const std::string& directory, const OutputFiles& files);

}  // namespace translate
