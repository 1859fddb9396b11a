// The paired checkpoint file as a resumed match reads it: the whole archive
// check and parse, against the identity the archives of the seeds carry,
// then the session snapshot it holds loaded into two linked machines.
#include "fuzz_target.h"
#include "netplay/match/paired_checkpoint.h"
#include "runtime/multiplayer/multiplayer_session.h"

namespace {

constexpr const char* kIdentity = "gba-cable/1:tvlo-usa:fuzz";

gbaostrel::GbaMultiplayerSession& machines() {
    static std::vector<uint8_t> rom(1024, 0);
    static std::unique_ptr<gbaostrel::GbaMultiplayerSession> session = [] {
        gbaostrel::GbaMultiplayerSession::Config c;
        for (int32_t id : {0, 1}) c.machines.push_back({id, "tvlo-usa", std::string(40, 'c'), 0});
        c.links.push_back({0, {0, 1}});
        c.seats = {0, 1};
        auto s = std::make_unique<gbaostrel::GbaMultiplayerSession>(std::move(c));
        for (const auto& m : s->machines()) {
            m->console.load_cartridge({rom.data(), rom.size()});
            m->bus.save.init_flash(65536);
        }
        return s;
    }();
    return *session;
}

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
    gbaostrel::GbaAgreedCheckpoint whole;
    whole.agreed = true;
    whole.identity = kIdentity;
    whole.state = machines().snapshot();
    seeds.push_back(gbaostrel::encode_paired_checkpoint_archive(whole));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gbaostrel::GbaPairedCheckpoint result;
    std::string error;
    if (gbaostrel::decode_paired_checkpoint_archive(data, size, kIdentity, result, &error) &&
        (result.state.empty() || !error.empty()))
        __builtin_trap();  // accepted archives carry a state and no error
    if (!result.state.empty())
        machines().load_snapshot(result.state.data(), result.state.size(), &error);
    return 0;
}
