/*
 * Boots the machine through the BIOS with an observer attached that watches each rendered line for
 * the first frame with sprites on. From there it counts completed frames, and copies the chosen
 * one into the caller's RecordedFrame. The frame callback polls the observer's done flag, which
 * also decides success after the run.
 */
#include "demo_recorder.h"

#include <unistd.h>

#include <cstring>
#include <exception>

#include "exec_machine.h"

namespace gba::test {
namespace {

// Watches the lines the machine renders; copies the chosen frame.
class Recorder : public GbaPpu::PresentationObserver {
public:
    Recorder(uint32_t frames_into_play, RecordedFrame* out)
        : frames_into_play_(frames_into_play), out_(out) {}

    void on_scanline(GbaPpu&, uint32_t line, uint16_t dispcnt, const uint8_t* regs,
                     const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) override {
        if (line == 0 && !in_play_ && (dispcnt & 0x1000) != 0 && (dispcnt & 0x80) == 0) {
            in_play_ = true;
        }
        if (!in_play_ || done_ || played_ != frames_into_play_ || line >= 160) return;
        if (line == 0) {
            std::memcpy(out_->vram.data(), vram, out_->vram.size());
            std::memcpy(out_->oam.data(), oam, out_->oam.size());
            std::memcpy(out_->palette.data(), palette, out_->palette.size());
        }
        out_->dispcnt[line] = dispcnt;
        std::memcpy(out_->regs[line].data(), regs, out_->regs[line].size());
        if (line == 159) done_ = true;
    }
    void on_frame_complete() override {
        // With frames_into_play 2, two completed frames raise played_ to 2 and the third is
        // copied; with 0, the detected frame itself is.
        if (in_play_ && !done_) ++played_;
    }
    void on_state_restored() override {}

    bool done() const { return done_; }

private:
    uint32_t frames_into_play_;
    RecordedFrame* out_;
    bool in_play_ = false;
    bool done_ = false;
    uint32_t played_ = 0;
};

}  // namespace

bool record_demo_frame(const std::string& rom_path, const std::string& bios_path,
                       uint32_t frames_into_play, uint32_t max_frames, RecordedFrame* out,
                       std::string* error) {
    if (access(rom_path.c_str(), R_OK) != 0 || access(bios_path.c_str(), R_OK) != 0) {
        *error = rom_path + " or " + bios_path + " is missing";
        return false;
    }
    try {
        exec_test::ExecMachine machine(exec_test::read_file(rom_path), bios_path);
        machine.stop_at_self_branch = false;
        Recorder recorder(frames_into_play, out);
        machine.boot(exec_test::Boot::Bios);
        machine.ppu().set_observer(&recorder);
        machine.on_frame = [&recorder](uint64_t, const exec_test::RunResult&) {
            return !recorder.done();
        };
        machine.run(exec_test::CpuMode::Interp, max_frames);
        machine.ppu().set_observer(nullptr);
        // max_frames must cover the frames before play as well as frames_into_play.
        if (!recorder.done()) {
            *error = "the demo's play screen did not appear";
            return false;
        }
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    return true;
}

}  // namespace gba::test
