// The debug server's touch commands and their touch-script parser, played
// for a few frames on a private touch state.
#include "fuzz_target.h"
#include "touch_json_fuzz.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    return {fuzz::bytes_of(R"({"cmd":"touch_tap","x":120,"y":80})"),
            fuzz::bytes_of(R"({"cmd":"touch_drag","points":[[10,10],[60,40],[100,90]]})"),
            fuzz::bytes_of(R"({"cmd":"touch_script","steps":[{"f":0,"phase":"down","pointer":1,)"
                           R"("x":5,"y":6},{"f":3,"phase":"up","pointer":1,"x":5,"y":6}]})"),
            fuzz::bytes_of(R"({"cmd":"touch_long_press","x":30,"y":30,"ms":650})"),
            fuzz::bytes_of(R"({"cmd":"touch_status"})")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return gbaostrel::fuzz::fuzz_touch_command({data, size});
}
