// The paired checkpoint file as a resumed match reads it: the whole archive
// check and parse, against the identity the archives of the seeds carry.
#include "fuzz_target.h"
#include "netplay/match/paired_checkpoint.h"

namespace {

constexpr const char* kIdentity = "gba-cable/1:tvlo-usa:fuzz";

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    std::vector<fuzz::Bytes> seeds;
    for (size_t length : {size_t{1}, size_t{40}, size_t{700}}) {
        gbaostrel::GbaAgreedCheckpoint a;
        a.agreed = true;
        a.identity = kIdentity;
        a.tick = static_cast<uint32_t>(length * 3);
        for (size_t i = 0; i < length; ++i) a.state.push_back(static_cast<uint8_t>(i ^ 0xA5));
        seeds.push_back(gbaostrel::encode_paired_checkpoint_archive(a));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gbaostrel::GbaPairedCheckpoint result;
    std::string error;
    if (gbaostrel::decode_paired_checkpoint_archive(data, size, kIdentity, result, &error) &&
        (result.state.empty() || !error.empty()))
        __builtin_trap();  // accepted archives carry a state and no error
    return 0;
}
