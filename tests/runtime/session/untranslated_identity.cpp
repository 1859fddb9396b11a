// The program built without translated code: no images to match.
#include "runtime/main/game_binding.h"

namespace gbaostrel {

const char* translated_rom_sha1() { return ""; }
const char* translated_bios_sha1() { return ""; }

}  // namespace gbaostrel
