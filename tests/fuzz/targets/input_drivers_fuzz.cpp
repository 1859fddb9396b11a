// The key-input trace file and the assist script text, as the run reads
// them from GBAOSTREL_INPUT_REPLAY and GBAOSTREL_ASSIST_SCRIPT, and the
// native-set and clock texts of a replay recording. The first byte picks
// the reader; the rest is its text. An accepted trace keeps its frames in
// order and its keys within ten bits; an accepted script names slots 1-10.
#include <string>

#include "fuzz_target.h"
#include "runtime/session/input_trace.h"
#include "runtime/session/replay_hooks.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    std::vector<fuzz::Bytes> seeds;
    auto add = [&seeds](uint8_t pick, const std::string& text) {
        fuzz::Bytes seed{pick};
        seed.insert(seed.end(), text.begin(), text.end());
        seeds.push_back(std::move(seed));
    };
    add(0, "# gbaostrel-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n120,0x03FE\n");
    add(1, "60:fast_on;60:save3;120:load1;130:rewind;140:fast_off");
    add(2, "1a 2b3 0xff");
    add(3, "123456789 42 41 7 -300");
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string bad;
    switch (data[0] % 4) {
        case 0: {
            std::vector<gbaostrel::KeyTraceEvent> events;
            if (gbaostrel::parse_key_trace(text, &events, &bad)) {
                for (size_t i = 0; i < events.size(); ++i) {
                    if (events[i].keys > 0x3FF) __builtin_trap();
                    if (i > 0 && events[i].frame < events[i - 1].frame) __builtin_trap();
                }
            }
            break;
        }
        case 1: {
            std::vector<gbaostrel::AssistEvent> events;
            if (gbaostrel::parse_assist_script(text, &events, &bad)) {
                for (const gbaostrel::AssistEvent& e : events) {
                    const bool slotted = e.kind == gbaostrel::AssistAction::Save ||
                                         e.kind == gbaostrel::AssistAction::Load;
                    if (slotted && (e.slot < 1 || e.slot > 10)) __builtin_trap();
                    if (e.frame == 0) __builtin_trap();
                }
            }
            break;
        }
        case 2: {
            std::vector<uint64_t> keys;
            if (gbaostrel::parse_native_set(text, &keys, &bad)) {
                std::vector<uint64_t> again;
                if (!gbaostrel::parse_native_set(gbaostrel::native_set_text(keys), &again, &bad) ||
                    again != keys)
                    __builtin_trap();
            }
            break;
        }
        default: {
            RuntimeClockState state{};
            if (gbaostrel::parse_clock_state_text(text, &state)) {
                RuntimeClockState again{};
                if (!gbaostrel::parse_clock_state_text(gbaostrel::clock_state_text(state),
                                                       &again) ||
                    again.cycles != state.cycles || again.event_budget != state.event_budget)
                    __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
