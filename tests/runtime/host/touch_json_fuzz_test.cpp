// The fuzz entry points on a few inputs, so that they build, run and hold
// their own invariants in every ordinary test run.
#include "touch_json_fuzz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The span borrows the string's storage, so the string must outlive it; the explicit size keeps
// embedded NUL bytes.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FuzzEntries, RunOnSampleInputs) {
    // The 70 nested arrays reach depth 69, past the 65 that walk allows, so the reader must refuse
    // them or the run aborts. The string holding a NUL needs its explicit length of 5, quotes
    // included.
    const std::vector<std::string> inputs = {
        "",
        "{}",
        std::string(70, '[') + std::string(70, ']'),
        "{\"a\":[1,2,{\"b\":\"\\ud83d\\ude00\"}],\"a\":null}",
        std::string("\"\x00\x01\xff\"", 5),
        "{\"cmd\":\"touch_tap\",\"x\":1e308,\"y\":-1e308,\"hold_frames\":\"0x7fffffff\"}",
        "{\"cmd\":\"touch_drag\",\"frames_per_point\":-3,\"points\":[[1,2],[3,4],[5,6]]}",
        "{\"cmd\":\"touch_script\",\"space\":\"drawable\",\"steps\":[{\"phase\":\"down\","
        "\"f\":-1},{\"phase\":\"up\",\"pointer\":99999999999}]}",
        "{\"cmd\":\"touch_events\",\"since\":-1,\"limit\":-1}",
        "{\"cmd\":\"key_synth\",\"since_frame\":1e30}",
        "{\"cmd\":\"touch_nope\"}",
        "{\"cmd\":\"touch_tap\"",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        // A broken invariant aborts the whole program instead of failing this comparison.
        EXPECT_EQ(gbaostrel::fuzz::fuzz_json_reader(bytes_of(input)), 0);
        EXPECT_EQ(gbaostrel::fuzz::fuzz_touch_command(bytes_of(input)), 0);
    }
}

}  // namespace
