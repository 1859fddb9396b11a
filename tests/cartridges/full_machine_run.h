// A cartridge run on the whole console (tests/support's machine): the BIOS
// backend, a keypad script and picture checks at given frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exec_machine.h"
#include "verdicts.h"

namespace cartridge_test {

struct KeyPress {
    uint64_t from =
        0;  // first and last frame the keys are held, counted from the cartridge's start
    uint64_t to = 0;
    uint16_t keys = 0;  // KEYINPUT bits, set = pressed
};

struct PictureCheck {
    uint64_t frame = 0;  // frames after the cartridge's start at which the presented frame is taken
    std::string reference;  // PNG path
};

struct FullRunPlan {
    exec_test::CpuMode cpu = exec_test::CpuMode::Interp;
    std::string bios_path;
    bool hle = false;  // high-level BIOS with the intro skipped
    uint64_t frames = 0;
    std::vector<KeyPress> presses;
    std::vector<PictureCheck> pictures;
    std::string write_dir;  // set: write the pictures there instead of comparing
};

// Runs the plan (to a branch to itself or the frame limit when no picture is
// checked, else to the last picture's frame after the cartridge's start) and
// summarises the machine for the verdicts. *picture_failures collects what
// differs from the references (empty when they all match).
RunSummary run_whole_console(exec_test::ExecMachine& machine, const FullRunPlan& plan,
                             std::string* picture_failures);

}  // namespace cartridge_test
