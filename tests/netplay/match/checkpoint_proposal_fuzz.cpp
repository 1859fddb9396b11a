// A checkpoint proposal as a guest receives it from the host.
#include "fuzz_target.h"
#include "netplay/match/checkpoint_agreement.h"

namespace {

constexpr const char* kIdentity = "gba-cable/1:tvlo-usa:fuzz";

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    gbaostrel::GbaCheckpointRecord record;
    record.tick = 664;
    record.state.assign(300, 0x3C);
    return {gbaostrel::gba_checkpoint_proposal(kIdentity, record)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        gbaostrel::read_checkpoint_proposal(data, size, kIdentity);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
