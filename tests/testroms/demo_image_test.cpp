/*
 * Loads the built demo cartridge through the shared start-up checks and expects a good header, a
 * save type found from the ROM's signature alone, and a clock.
 */
#include "own_cartridge.h"

namespace {

TEST(DemoImage, PassesTheHeaderCheck) {
    own_cartridge::expect_good_header(own_cartridge::look_at("demo"));
}

TEST(DemoImage, DeclaresA64KiBFlashAndAClock) {
    const own_cartridge::StartupView view = own_cartridge::look_at("demo");
    EXPECT_EQ(view.header.save_signature, SaveType::Flash512);
    EXPECT_EQ(view.header.signature_text, "FLASH512_V");
    EXPECT_EQ(view.header.signature_offset % 4, 0u);
    ASSERT_TRUE(view.save_resolved) << view.save_error;
    EXPECT_EQ(view.save.type, SaveType::Flash512);
    // 512 Kbit is 64 KiB, or 65536 bytes.
    EXPECT_EQ(view.save.size, 65536u);
    EXPECT_EQ(view.save.source, SaveConfigSource::RomSignature);
    EXPECT_TRUE(view.has_clock);
}

}  // namespace
