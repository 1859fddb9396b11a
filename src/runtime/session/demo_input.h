// The demo-input bot of unattended headless runs: a key pattern that is a
// pure function of the frame number, by mode, with a late-phase strategy in
// mode 6. GBAOSTREL_DEMO_INPUT names the mode ("1" to "6"; any other value
// gives the menu pattern for every frame), GBAOSTREL_BOSS_STRATEGY the
// strategy ("1" to "8"; unset is "2", any other name the fallback row).
#pragma once

#include <cstdint>
#include <string>

namespace gbaostrel {

struct DemoInput {
    bool on = false;
    int mode = 0;  // 1..6, 0 the menu pattern
    std::string strategy = "2";
    uint64_t last_frame = UINT64_MAX;
};

// Reads the two variables (headless runs only).
DemoInput read_demo_input();
// KEYINPUT (active low) for frame F.
uint16_t demo_input_keys(const DemoInput& demo, uint64_t frame);
// KEYINPUT of the strategy at frame offset n.
uint16_t demo_strategy_keys(const std::string& strategy, uint64_t n);

}  // namespace gbaostrel
