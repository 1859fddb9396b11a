/*
 * Three byte arrays change in a fixed way from the frame number and the keys, so equal starting
 * states fed equal keys give equal bytes. The driver exposes that machine to a replay session
 * through callbacks and makes the session's calls before stepping. last_handled holds the frame
 * whose calls are already done; load_state and the load_checkpoint hook set it to the loaded
 * frame, so those calls are not repeated for it.
 */
#include "fake_machine.h"

#include <cstring>

namespace gbaostrel::debug::testing {

// The counter moves first and the rest uses the new number: flip_ewram_at_frame = 5 acts in the
// step from frame 4 to 5.
void FakeMachine::step() {
    ++frame;
    // Touches sixteen different bytes, 131 apart. At frame 1 with keys 1023, i = 0 adds 1024, cut
    // to 0, at index 7, and i = 1 adds 1 at index 138.
    for (size_t i = 0; i < 16; ++i)
        ewram[(frame * 7 + i * 131) % ewram.size()] += static_cast<uint8_t>(keys + frame + i);
    iwram[frame % iwram.size()] ^= static_cast<uint8_t>(frame * 3);
    if (frame % 100 == 0) {
        ++save[frame % save.size()];
        ++save_generation;
    }
    if (call_stack_differs) ++call_stack[frame % call_stack.size()];
    if (flip_ewram_at_frame != 0 && frame == flip_ewram_at_frame) ewram[5] ^= 1;
}

// The call stack, the keys and save_generation are left out, so a checkpoint does not bring them
// back. Padding goes last, where load ignores it.
std::vector<uint8_t> FakeMachine::serialize() const {
    std::vector<uint8_t> out(sizeof frame);
    std::memcpy(out.data(), &frame, sizeof frame);
    out.insert(out.end(), ewram.begin(), ewram.end());
    out.insert(out.end(), iwram.begin(), iwram.end());
    out.insert(out.end(), save.begin(), save.end());
    out.resize(out.size() + checkpoint_padding, 0);
    return out;
}

bool FakeMachine::load(const std::vector<uint8_t>& bytes) {
    const size_t need = sizeof frame + ewram.size() + iwram.size() + save.size();
    // Tested before the first copy, so short input leaves the machine unchanged.
    if (bytes.size() < need) return false;
    const uint8_t* p = bytes.data();
    std::memcpy(&frame, p, sizeof frame);
    p += sizeof frame;
    std::memcpy(ewram.data(), p, ewram.size());
    p += ewram.size();
    std::memcpy(iwram.data(), p, iwram.size());
    p += iwram.size();
    std::memcpy(save.data(), p, save.size());
    ++save_generation;
    return true;
}

void FakeDriver::load_state(const std::vector<uint8_t>& bytes) {
    machine.load(bytes);
    ++load_generation;
    last_handled = machine.frame;
}

// The callbacks keep this driver's address, so it must neither move nor be destroyed while they
// are in use.
ReplayHooks FakeDriver::hooks() {
    ReplayHooks h;
    h.frame_counter = [this] { return machine.frame; };
    h.load_generation = [this] { return load_generation; };
    h.save_checkpoint = [this](std::vector<uint8_t>& out, std::string&) {
        out = machine.serialize();
        return true;
    };
    h.load_checkpoint = [this](const std::vector<uint8_t>& in, std::string& error) {
        if (!machine.load(in)) {
            error = "short checkpoint";
            return false;
        }
        last_handled = machine.frame;
        ++load_generation;
        return true;
    };
    h.clock_text = [] { return std::string("1 2 3 4 -5"); };
    h.apply_clock_text = [](const std::string& text) { return text == "1 2 3 4 -5"; };
    h.regions = [this](std::vector<DiagnosticRegion>& list) {
        list.push_back({"EWRAM", machine.ewram.data(), machine.ewram.size(), false});
        list.push_back({"IWRAM", machine.iwram.data(), machine.iwram.size(), false});
        list.push_back({"call-stack", machine.call_stack.data(), machine.call_stack.size(), true});
    };
    h.save_bytes = [this](std::vector<uint8_t>& out) { out = machine.save; };
    h.save_generation = [this] { return machine.save_generation; };
    h.read_input = [this](DiagnosticFrameInput& in) { in.keyinput = machine.keys; };
    h.apply_input = [this](const DiagnosticFrameInput& in) { machine.keys = in.keyinput; };
    h.after_checkpoint_load = [] {};
    return h;
}

ReplayConfig FakeDriver::config(const std::string& directory) const {
    ReplayConfig c;
    c.directory = directory;
    c.name = "fake";
    c.rom_sha1 = "0123456789abcdef0123456789abcdef01234567";
    c.build_revision = "000000000000";
    c.build_id = "00000000000000ff";
    c.title = "Fake Game";
    c.text_files = {{"fake\n--window\n", ".args.txt"}};
    return c;
}

void FakeDriver::run_frame(const std::function<void()>& after_input) {
    if (machine.frame != last_handled) {
        session.is_start_frame();
        session.end_frame();
        // Set before frame_input so that read_input can pick up this frame's keys. In a replay the
        // keys are left to apply_input.
        if (capturing) machine.keys = player_keys(machine.frame);
        session.frame_input('h');
        last_handled = machine.frame;
        if (after_input) after_input();
    }
    machine.step();
}

// From frame 0 with a limit of 10, frames 0 to 9 get their calls and a step, then frame 10 gets
// the calls alone.
void FakeDriver::replay(uint64_t limit) {
    capturing = false;
    for (uint64_t i = 0; i < limit && !session.ended() && !session.failed(); ++i) run_frame();
    // The frame loop notices the end at the next frame boundary.
    if (!session.ended() && !session.failed()) {
        session.is_start_frame();
        session.end_frame();
        session.frame_input('h');
    }
}

}  // namespace gbaostrel::debug::testing
