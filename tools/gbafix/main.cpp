// gbaostrel-gbafix: fixes the header of a cartridge image in place.
#include <cstdio>
#include <cstring>

#include "gbafix/header_fix.h"

// Exit status 2 means that only the usage text was printed, 1 that the image could not be fixed,
// and 0 that its header is right, whether or not the file had to be rewritten.
int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "usage: gbaostrel-gbafix IMAGE.gba\n"
                     "Sets the fixed byte (0xB2), the unit code (0xB3) and the complement\n"
                     "check byte (0xBD) of a cartridge header; the file is replaced atomically.\n");
        return 2;
    }
    const gbaostrel::gbafix::FixOutcome outcome = gbaostrel::gbafix::fix_file(argv[1]);
    // Notes do not affect the exit status.
    for (const std::string& note : outcome.notes) {
        std::fprintf(stderr, "gbaostrel-gbafix: note: %s: %s\n", argv[1], note.c_str());
    }
    if (!outcome.ok) {
        std::fprintf(stderr, "gbaostrel-gbafix: error: %s\n", outcome.error.c_str());
        return 1;
    }
    return 0;
}
