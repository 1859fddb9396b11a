// The startup records as a peer receives them: the first byte picks the
// reader (a player's record applied to a machine, or the host's assembly
// checked and applied by a guest), the rest is the record.
#include "fuzz_target.h"
#include "netplay/match/startup_records.h"

namespace {

using gbaostrel::GbaMultiplayerSession;

constexpr const char* kIdentity = "gba-cable/1:tvlo-usa:fuzz";

struct Machines {
    std::vector<uint8_t> rom = std::vector<uint8_t>(1024, 0);
    std::unique_ptr<GbaMultiplayerSession> session;
    Machines() {
        GbaMultiplayerSession::Config c;
        for (int32_t id : {0, 1}) c.machines.push_back({id, "tvlo-usa", std::string(40, 'c'), 0});
        c.links.push_back({0, {0, 1}});
        c.seats = {1, 0};
        session = std::make_unique<GbaMultiplayerSession>(std::move(c));
        for (const auto& m : session->machines()) {
            m->console.load_cartridge({rom.data(), rom.size()});
            m->bus.save.init_eeprom(512);
        }
    }
};

Machines& machines() {
    static Machines m;
    return m;
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    GbaMultiplayerSession& s = *machines().session;
    const auto first = gbaostrel::write_startup_player_state(s.machine(1), kIdentity, 0);
    const auto second =
        gbaostrel::write_startup_player_state(s.machine(0), kIdentity, 4102444799ull);
    fuzz::Bytes player{0};
    player.insert(player.end(), first.begin(), first.end());
    fuzz::Bytes assembly{1};
    const auto whole = gbaostrel::write_startup_assembly(kIdentity, {first, second});
    assembly.insert(assembly.end(), whole.begin(), whole.end());
    return {player, assembly};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    GbaMultiplayerSession& s = *machines().session;
    try {
        if (data[0] & 1) {
            // Seat 1 drives machine 0: its own record is the second.
            const auto own =
                gbaostrel::write_startup_player_state(s.machine(0), kIdentity, 4102444799ull);
            gbaostrel::apply_startup_assembly(s, kIdentity, 1, own, data + 1, size - 1);
        } else {
            gbaostrel::apply_startup_player_state(s.machine(1), kIdentity, data + 1, size - 1);
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
