// Internal resolution of the run (see internal_resolution.h).
#include "runtime/session/internal_resolution.h"

#include <cstdio>
#include <new>

#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "runtime/session/run_config.h"
#include "runtime/session/run_options.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

// The game's predicate type is declared apart from the picture processor's, and
// apply_internal_resolution hands one over as the other; a difference in size stops the build
// here.
static_assert(sizeof(HdLinePredicate) == sizeof(gba::HdLinePredicate));

bool settle_internal_resolution(const RunConfig& config, const RunOptions& options) {
    // Native scale passes without a predicate, so games that offer none still run at 1x.
    if (config.internal_resolution <= 1 || options.hd_line_predicate) return true;
    std::fprintf(stderr, "This game has not enabled higher internal resolution.\n");
    return false;
}

void apply_internal_resolution(Session& s) {
    const uint32_t wanted = static_cast<uint32_t>(s.config.internal_resolution);
    const gba::HdLinePredicate predicate = s.options.hd_line_predicate;
    try {
        s.ppu->set_internal_resolution(wanted < 1 ? 1 : wanted, predicate);
    } catch (const std::bad_alloc&) {
        // The picture processor is asked what it still holds after the failed allocation; no
        // renderer means native scale.
        const gba::GbaHdRenderer* kept = s.ppu->hd_renderer();
        const uint32_t scale = kept != nullptr ? kept->scale() : 1;
        std::fprintf(stderr,
                     "[gbaostrel:runtime] internal resolution %ux of a %ux%u view needs more "
                     "memory than is available; rendering at %ux\n",
                     wanted, s.ppu->view_width(), s.ppu->view_height(), scale);
        // Writing the kept scale back makes the next frame ask for what already fits, so the
        // failed allocation and its message are not repeated.
        s.config.internal_resolution = static_cast<int32_t>(scale);
        return;
    }
    // A view change the surfaces could not follow drops the renderer.
    if (wanted > 1 && s.ppu->hd_renderer() == nullptr) s.config.internal_resolution = 1;
}

HdPicture internal_resolution_picture(const Session& s) {
    const gba::GbaHdRenderer* hd = s.ppu->hd_renderer();
    // The empty picture has null pixels, which tells the presenter to use the native frame.
    if (hd == nullptr || !hd->surface_ready()) return {};
    return {hd->presented_surface(), hd->surface_width(), hd->surface_height()};
}

void print_presentation_summary(const Session& s) {
    const gba::GbaHdRenderer* hd = s.ppu->hd_renderer();
    if (hd == nullptr) return;
    // A renderer view width of 0 means there is no surface size to report, so the native view size
    // is printed instead.
    const bool held = hd->view_width() != 0;
    std::printf(
        "presentation scale=%u effective=%ux%u complete_frames=%llu affine_lines=%llu "
        "samples=%llu hd_presented=%llu\n",
        hd->scale(), held ? hd->surface_width() : s.ppu->view_width(),
        held ? hd->surface_height() : s.ppu->view_height(),
        static_cast<unsigned long long>(hd->complete_frames),
        static_cast<unsigned long long>(hd->affine_lines),
        static_cast<unsigned long long>(hd->samples),
        static_cast<unsigned long long>(s.hd_presented));
}

}  // namespace gbaostrel
