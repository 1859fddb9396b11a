// The runtime's JSON reader and its escaping error writer, over any bytes.
#include "fuzz_target.h"
#include "touch_json_fuzz.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    return {fuzz::bytes_of(R"({"cmd":"touch_tap","x":120,"y":80,"frames":[1,2.5e3,-0]})"),
            fuzz::bytes_of(R"(["\u00e9\ud83d\ude00",{"a":{"b":[null,true,false]}}])"),
            fuzz::bytes_of("\"tab\\t quote\\\" nul\\u0000\"")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return gbaostrel::fuzz::fuzz_json_reader({data, size});
}
