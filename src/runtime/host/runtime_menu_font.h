// The software menu renderer's 5 x 7 bitmap font: characters from space to
// underscore. A glyph is 35 bits, seven rows of five; row 0 sits in the
// lowest five bits and the leftmost column in the highest bit of each row.
#pragma once

#include <cstdint>

namespace gbaostrel::host {

// The glyph of a character: lower case drawn as upper case, anything outside
// space..underscore as the fallback glyph. (Bytes of 128 and above are
// skipped by the renderer before it asks.)
uint64_t menu_glyph(char c);

}  // namespace gbaostrel::host
