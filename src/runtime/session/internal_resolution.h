// The internal resolution of a run: whether the game allows it, handing the
// configured scale to the picture processor once per presented frame, the
// surface to present and the presentation summary.
#pragma once

#include <cstdint>

struct RunConfig;

namespace gbaostrel {

struct RunOptions;
struct Session;

// A scale above 1 needs the game's line predicate. False: refused (the
// message is printed).
bool settle_internal_resolution(const RunConfig& config, const RunOptions& options);

// Hands the configured scale and the game's predicate to the picture
// processor. When the surfaces of that scale cannot be allocated, the run
// keeps the scale it had (1x when none) and says so once.
void apply_internal_resolution(Session& s);

// The complete internal-resolution picture to present, or null to present
// the native frame.
struct HdPicture {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};
HdPicture internal_resolution_picture(const Session& s);

// "presentation scale=..." when a renderer exists.
void print_presentation_summary(const Session& s);

}  // namespace gbaostrel
