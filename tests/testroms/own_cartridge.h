// Start-up checks of one of our game-like cartridges (demo, picture, sound):
// the image is read as the session reads it, its header checked, its save
// type detected and resolved without configuration, and the clock's
// presence decided from the image.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gba/cartridge/rtc.h"
#include "gba/cartridge/save_config.h"
#include "gba/image/binary_file.h"
#include "gba/image/rom_header.h"

namespace own_cartridge {

struct StartupView {
    std::vector<uint8_t> image;
    RomHeaderCheck header;
    SaveConfig save;
    bool save_resolved = false;
    std::string save_error;
    bool has_clock = false;
};

inline StartupView look_at(const std::string& name) {
    StartupView view;
    std::string error;
    const std::string path = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/" + name + ".gba";
    view.image = read_binary_file(path, &error);
    EXPECT_FALSE(view.image.empty()) << path << ": " << error;
    if (view.image.empty()) return view;
    view.header = check_rom_header(view.image.data(), view.image.size());
    view.save_resolved = resolve_save_config(view.header.save_signature, nullptr, 0, nullptr,
                                             &view.save, &view.save_error);
    unsetenv("OSTREL_RTC_OFF");
    gba::GbaRtc clock;
    clock.detect(view.image.data(), view.image.size());
    view.has_clock = clock.enabled();
    return view;
}

// The header passes the check the session makes before it runs an image.
inline void expect_good_header(const StartupView& view) {
    EXPECT_TRUE(view.header.ok) << view.header.problem;
    EXPECT_TRUE(view.header.complement_ok);
    EXPECT_TRUE(view.header.logo_plausible);
    EXPECT_EQ(view.header.entry_target, 0x080000C0u);
    EXPECT_EQ(view.header.title, "GBAOSTREL");
}

}  // namespace own_cartridge
