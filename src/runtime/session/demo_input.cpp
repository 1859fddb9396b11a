/*
 * Computes key presses from the frame number alone, so equal settings and frames give equal keys.
 * read_demo_input picks the mode and strategy, and demo_input_keys then chooses a pattern by mode
 * and phase. Patterns are built with pressed keys as 1 bits and inverted once by active_low on the
 * way out.
 */
#include "runtime/session/demo_input.h"

#include "runtime/session/environment.h"

namespace gbaostrel {

namespace {

constexpr uint16_t kA = 0x001, kB = 0x002, kStart = 0x008, kRight = 0x010, kLeft = 0x020,
                   kUp = 0x040, kDown = 0x080, kR = 0x100, kL = 0x200;
constexpr uint16_t kTurns[4] = {kRight, kDown, kLeft, kUp};
constexpr uint16_t kMenu[12] = {kStart, kA, kA, kDown, kA, kRight, kB, kA, kLeft, kA, kUp, kB};
constexpr uint64_t kLatePhase = 9000;
constexpr uint64_t kStrategyPhase = 14500;

// KEYINPUT has ten key bits where 0 means pressed: no key is 0x3FF, and A alone is 0x3FE.
uint16_t active_low(uint16_t pressed) { return static_cast<uint16_t>(0x3FF ^ pressed); }

bool within(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi; }

uint16_t attack(uint64_t b) {  // A held 18..49 of a 120-frame cycle
    return within(b, 18, 49) ? kA : 0;
}

// A fixed script by offset, each stage measuring its cycle from its own start; only the last one
// is open-ended.
uint16_t strategy_two(uint64_t n) {
    const uint64_t b = n % 120;
    if (n < 5500) return attack(b) | (within(b, 30, 37) ? kR : 0);
    if (n < 5554) return kRight;
    if (n < 6200) return (n - 5554) % 12 <= 3 ? kA : 0;
    if (n < 9700) {
        const uint64_t q = (n - 6200) % 120;
        return attack(q) | (within(q, 30, 37) ? kR : 0);
    }
    if (n < 9820) return (n - 9700) % 12 <= 3 ? kA : 0;
    const uint64_t e = n - 9820;
    // At e = 60 this gives right and B: 60 is within 69, 60 % 12 is 0, and A's window ended at 49.
    return (e <= 69 ? kRight : 0) | (e >= 50 && e % 12 < 4 ? kB : 0) | attack(e % 120);
}

}  // namespace

DemoInput read_demo_input() {
    DemoInput demo;
    const char* mode = env_text("GBAOSTREL_DEMO_INPUT");
    if (!mode) return demo;
    demo.on = true;
    const std::string name = mode;
    // The whole name must match, so "01" or "7" keeps mode 0 while the demo stays on.
    for (int m = 1; m <= 6; ++m)
        if (name == std::to_string(m)) demo.mode = m;
    if (const char* strategy = env_text("GBAOSTREL_BOSS_STRATEGY")) demo.strategy = strategy;
    return demo;
}

uint16_t demo_strategy_keys(const std::string& strategy, uint64_t n) {
    const uint64_t b = n % 120;
    uint16_t pressed = 0;
    if (strategy == "1") {
        pressed = n % 10 <= 2 ? kB : 0;
    } else if (strategy == "2") {
        pressed = strategy_two(n);
    } else if (strategy == "3") {
        pressed = (n % 10 <= 2 ? kB : 0) | attack(b);
    } else if (strategy == "4") {
        pressed = (n <= 179 ? kLeft : 0) | (n % 10 <= 2 ? kB : 0) | attack(b);
    } else if (strategy == "5") {
        pressed = attack(b) | (within(b, 30, 35) ? kB : 0);
    } else if (strategy == "6") {
        pressed = (b <= 71 ? kB : 0) | (within(b, 30, 65) ? kA : 0);
    } else if (strategy == "7") {
        pressed = attack(b) | (within(b, 30, 37) ? kR : 0);
    } else if (strategy == "8") {
        pressed = (b <= 71 ? kR : 0) | (within(b, 30, 65) ? kA : 0);
    } else {
        pressed = kRight | (n % 10 <= 2 ? kB : 0) | attack(b);
    }
    return active_low(pressed);
}

uint16_t demo_input_keys(const DemoInput& demo, uint64_t frame) {
    const int mode = demo.mode;
    // Frame 200 gives down, since 200 / 180 is 1, without A, since 200 % 60 is 20.
    if (mode == 1) return active_low(kTurns[(frame / 180) % 4] | (frame % 60 <= 1 ? kA : 0));
    // Has to precede the kLatePhase test, which is also true by then. The strategy gets an offset
    // starting at 0.
    if (mode == 6 && frame >= kStrategyPhase)
        return demo_strategy_keys(demo.strategy, frame - kStrategyPhase);
    if (frame >= kLatePhase && mode >= 2) {
        const uint64_t f = frame - kLatePhase;
        if (mode == 6 || mode == 5)
            return active_low(kRight | (f % 10 < 3 ? kB : 0) | attack(f % 120));
        if (mode == 4)
            return active_low(kRight | (f % 10 < 3 ? kB : 0) | (f % 120 <= 74 ? kL : 0) |
                              attack(f % 120));
        if (mode == 3)
            return active_low(kRight | (f % 12 < 3 ? kB : 0) | (f % 180 <= 49 ? kL : 0) |
                              (within(f % 180, 30, 39) ? kA : 0));
        return active_low(kTurns[(f / 180) % 4] | (f % 60 <= 1 ? kA : 0));
    }
    // Releasing for every second six frames makes the repeated kA entries separate presses: frames
    // 12 to 17 hold A, 18 to 23 hold nothing.
    if ((frame / 6) % 2 == 1) return 0x3FF;
    return active_low(kMenu[(frame / 12) % 12]);
}

}  // namespace gbaostrel
