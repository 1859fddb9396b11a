// The overlay unit of one missed function: the finder runs from that address
// alone and its record of the function is written in overlay form.
#include "runtime/recompiler/finder/code_finder.h"
#include "runtime/recompiler/heal/heal_build.h"
#include "runtime/recompiler/overlay_source.h"

std::string emit_overlay_source(uint32_t pc, bool thumb, const uint8_t* image, uint64_t image_size,
                                uint32_t image_base, uint32_t* end_out) {
    CodeFinder finder(image, image_size, image_base);
    FinderFunction seed;
    seed.address = pc;
    seed.thumb = thumb ? 1 : 0;
    finder.add_seed(seed);
    finder.run(256);
    for (const FoundFunction& fn : finder.functions()) {
        if (fn.address == pc && (fn.thumb == 1) == thumb)
            return overlay_source_for_function(fn, image, image_size, image_base, end_out);
    }
    return {};
}
