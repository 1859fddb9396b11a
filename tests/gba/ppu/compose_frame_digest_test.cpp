// The busy frame's pictures, pinned by their digests: every layer kind,
// windows and effects together, in the native view and in a widened one
// with margins on all four sides. A change to how any pixel is composed
// changes a digest.
#include <gtest/gtest.h>

#include "busy_frame.h"
#include "gba/ppu/affine_descriptors.h"
#include "video_fixture.h"

namespace gba::test {
namespace {

struct DigestCase {
    const char* what;
    uint32_t left, right, top, bottom;
    uint64_t digest;
};

TEST(ComposeFrameDigest, BusyFrameDrawsThePinnedPicture) {
    const DigestCase cases[] = {
        {"native view", 0, 0, 0, 0, 0x9882acef398f0f35ull},
        {"widened view, margins on every side", 40, 24, 8, 4, 0xd6ded8014ec3fd2eull},
        {"widened view of native width (top and bottom margins only)", 0, 0, 6, 6,
         0x1155fa350bf1d035ull},
    };
    const RecordedFrame frame = busy_frame();
    ViewSettingsGuard guard;
    clear_hle_affine_descriptors();
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.what);
        GbaPpu ppu;
        ppu.set_view_margins(c.left, c.right, c.top, c.bottom);
        compose_recorded_frame(ppu, frame);
        const size_t bytes = size_t{ppu.view_width()} * ppu.view_height() * 3;
        EXPECT_EQ(picture_digest(ppu.frame_buffer(), bytes), c.digest);
    }
}

}  // namespace
}  // namespace gba::test
