/*
 * Runs a cartridge on a whole emulated console and turns the outcome into a summary plus failure
 * text. The run is steered by a per-frame callback that counts frames from the cartridge's entry,
 * sets the keypad for the coming frame and checks the pictures due. Picture results reach the
 * caller as newline-separated lines, while registers, stop reason and memory access go into the
 * returned summary. The BIOS backend is global runtime state, so it is chosen before the run and
 * put back afterwards.
 */
#include "full_machine_run.h"

#include <algorithm>
#include <cstdio>

#include "pictures.h"
#include "runtime/bios/hle_bios.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/core/guest_cpu.h"

namespace cartridge_test {

namespace {

constexpr uint32_t kCartridgeEntry = 0x08000000;
// Frames a BIOS may take to boot before the cartridge runs (the freely
// licensed replacement BIOS plays an intro of about a second).
constexpr uint64_t kBootFramesAllowed = 600;

// Text after the last slash, so "ref/a.png" gives "a.png"; a path without a slash comes back
// whole.
std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the PPU's current frame into a picture of its own, three bytes per pixel: a 240x160 view
// takes 115,200 bytes.
Picture presented(gba::GbaPpu& ppu) {
    Picture picture;
    picture.width = ppu.view_width();
    picture.height = ppu.view_height();
    const uint8_t* rgb = ppu.presented_frame();
    picture.rgb.assign(rgb, rgb + size_t{picture.width} * picture.height * 3);
    return picture;
}

// Compares (or writes) one picture; returns what went wrong, empty on a match.
std::string check_picture(const PictureCheck& check, const Picture& got,
                          const std::string& write_dir) {
    std::string error;
    // In write mode nothing is compared, so a successful write counts as a match. The output takes
    // only the reference's file name, so references with equal names in different directories
    // would overwrite one another.
    if (!write_dir.empty()) {
        const std::string out = write_dir + "/" + base_name(check.reference);
        if (!write_picture(out, got, &error)) return error;
        std::printf("wrote %s (frame %llu)\n", out.c_str(),
                    static_cast<unsigned long long>(check.frame));
        return {};
    }
    Picture expected;
    if (!read_picture(check.reference, &expected, &error)) return error;
    const std::string difference = picture_difference(expected, got);
    if (difference.empty()) return {};
    return "frame " + std::to_string(check.frame) + " against " + check.reference + ": " +
           difference;
}

}  // namespace

RunSummary run_whole_console(exec_test::ExecMachine& machine, const FullRunPlan& plan,
                             std::string* picture_failures) {
    // Key presses and pictures are scheduled in frames since the cartridge
    // took control, so that one schedule serves a direct start and a BIOS
    // boot of any length; the run may take the BIOS boot on top.
    uint64_t last_picture = 0;
    for (const PictureCheck& check : plan.pictures)
        last_picture = std::max(last_picture, check.frame);
    // With pictures, plan.frames is ignored and the limit leaves room for the boot: a last picture
    // at frame 120 allows 720 frames in all.
    const uint64_t frames = plan.pictures.empty() ? plan.frames : last_picture + kBootFramesAllowed;

    machine.boot(exec_test::Boot::Bios);
    // Must follow machine.boot: it moves the start to the cartridge entry, which is how the HLE
    // run skips the intro.
    if (plan.hle) runtime_direct_boot(kCartridgeEntry);
    runtime_set_bios_backend(plan.hle ? RUNTIME_BIOS_BACKEND_HLE : RUNTIME_BIOS_BACKEND_LLE);
    // A cartridge may show its final screen from a branch to itself, so that stop is off while
    // pictures are still due.
    machine.stop_at_self_branch = plan.pictures.empty();
    std::string failures;  // one line per failure
    const auto add_failure = [&failures](const std::string& line) {
        if (!failures.empty()) failures += '\n';
        failures += line;
    };
    size_t pictures_taken = 0;
    machine.on_frame = [&](uint64_t frame, const exec_test::RunResult& so_far) {
        // Until the cartridge has control there is no origin to count from, so the run goes on
        // with the keypad untouched.
        if (!so_far.entry_frame) return true;
        const uint64_t since_entry = frame - *so_far.entry_frame;
        uint16_t held = 0;
        for (const KeyPress& press : plan.presses) {
            // The keys set here serve the next frame, hence the + 1: a press from 10 to 12 is set
            // in the callbacks for frames 9, 10 and 11.
            if (since_entry + 1 >= press.from && since_entry + 1 <= press.to) held |= press.keys;
        }
        // KEYINPUT is active low over ten bits: held 0x001 becomes 0x3FE, and no key gives 0x3FF.
        machine.bus().io.set_keyinput(static_cast<uint16_t>(~held & 0x3FF));
        for (const PictureCheck& check : plan.pictures) {
            if (check.frame != since_entry) continue;
            ++pictures_taken;
            const std::string failure =
                check_picture(check, presented(machine.ppu()), plan.write_dir);
            if (!failure.empty()) add_failure(failure);
        }
        return plan.pictures.empty() || since_entry < last_picture;
    };
    const exec_test::RunResult result = machine.run(plan.cpu, frames);
    // The callback holds references to locals of this function, so it must not stay in the
    // machine, which outlives the call.
    machine.on_frame = nullptr;
    runtime_set_bios_backend(RUNTIME_BIOS_BACKEND_LLE);

    RunSummary run;
    run.self_branch = result.self_branch;
    char where[96];
    std::snprintf(where, sizeof where, "%s at 0x%08X after %zu frames",
                  result.self_branch ? "branch to itself" : "frame limit", result.pc,
                  result.frame_digests.size());
    run.where = where;
    if (plan.cpu == exec_test::CpuMode::Bridge)
        run.where += "; " + std::to_string(miss_log_distinct_count()) + " dispatch misses";
    for (uint32_t i = 0; i < 16; ++i) run.regs[i] = g_cpu.R[i];
    gba::GbaBus& bus = machine.bus();
    // Reads the live bus by reference, so the summary's peek32 may only be used while the machine
    // exists.
    run.peek32 = [&bus](uint32_t address) { return bus.read32(address); };
    // Picture runs are meant to stop before the limit, so a short run counts as a failure only
    // without pictures.
    if (plan.pictures.empty() && result.frame_digests.size() < frames && !result.self_branch &&
        failures.empty())
        add_failure("the run ended before its last frame");
    if (!result.entry_frame) {
        add_failure("the cartridge never took control");
    } else if (pictures_taken < plan.pictures.size()) {
        // Three planned pictures with one taken reports 2 not reached.
        add_failure(std::to_string(plan.pictures.size() - pictures_taken) +
                    " picture(s) not reached: the run ended " +
                    std::to_string(result.frame_digests.size() - *result.entry_frame) +
                    " frames after the cartridge took control");
    }
    *picture_failures = failures;
    return run;
}

}  // namespace cartridge_test
