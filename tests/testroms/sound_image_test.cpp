/*
 * Loads the built sound cartridge through the shared start-up checks and expects a good header;
 * having no save memory must still resolve, with size 0.
 */
#include "own_cartridge.h"

namespace {

TEST(SoundImage, PassesTheHeaderCheck) {
    own_cartridge::expect_good_header(own_cartridge::look_at("sound"));
}

TEST(SoundImage, HasNoSaveMediaAndNoClock) {
    const own_cartridge::StartupView view = own_cartridge::look_at("sound");
    EXPECT_EQ(view.header.save_signature, SaveType::None);
    ASSERT_TRUE(view.save_resolved) << view.save_error;
    EXPECT_EQ(view.save.type, SaveType::None);
    EXPECT_EQ(view.save.size, 0u);
    EXPECT_FALSE(view.has_clock);
}

}  // namespace
