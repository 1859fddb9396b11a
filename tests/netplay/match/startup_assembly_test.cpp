// The startup assembly and its records: two peers in one process, each with
// its own linked session of two machines, over a loopback pair of peer
// sessions; and the record checks one at a time.
#include "netplay/match/startup_assembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../net/peer_harness.h"
#include "netplay/match/startup_records.h"
#include "netplay/net/qnet.h"

namespace {

using gbaostrel::GbaMultiplayerSession;
using gbaostrel::GbaStartupAssembly;

// Plays the startup exchange to its end between two peers in one process, and calls the record
// writers and readers directly to check each refusal. In the loopback tests run_both steps the
// host's and the guest's assembly in turn; a step gives 0 while work remains, 1 when finished and
// 2 when failed. The guest uploads its own save and clock, the host broadcasts the assembled
// records, and both sessions end in the same state. The direct tests spoil one property of a good
// record at a time, so the exact error text shows which check refused it.
constexpr const char* kIdentity = "gba-cable/1:tvlo-usa:startup-test";
const std::string kCartridge(40, 'c');

// Since 31 is odd, any 256 bytes in a row are all different, and two seeds that differ modulo 256
// differ at every position. Seed 3 gives 3, 34, 65 and so on, so one player's save can't pass for
// the other's.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    return bytes;
}

struct Peer {
    // Declared before the session, so it is destroyed after it: the consoles are given a view of
    // these bytes.
    std::vector<uint8_t> rom = std::vector<uint8_t>(4096, 0);
    std::unique_ptr<GbaMultiplayerSession> session;

    // Two machines on a cable, each with a 64 KiB Flash; this player's own
    // machine holds `own_save`, the other a fresh one.
    explicit Peer(uint32_t local_seat, const std::vector<uint8_t>& own_save, bool sram = false) {
        GbaMultiplayerSession::Config c;
        for (int32_t id : {0, 1}) c.machines.push_back({id, "tvlo-usa", kCartridge, 0});
        c.links.push_back({0, {0, 1}});
        c.seats = {0, 1};
        session = std::make_unique<GbaMultiplayerSession>(std::move(c));
        for (const auto& m : session->machines()) {
            m->console.load_cartridge({rom.data(), rom.size()});
            if (sram) {
                m->bus.save.init_sram(32768);
            } else {
                m->bus.save.init_flash(65536);
            }
        }
        // The seat list is {0, 1}, so seat n drives machine n and the save goes to the local
        // player's machine alone.
        auto& media = gbaostrel::machine_for_seat(*session, local_seat).bus.save;
        // An empty save leaves the media as the init call made it; for Flash that is 0xFF in every
        // byte.
        if (!own_save.empty()) {
            // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
            // can't be used in a constructor.
            EXPECT_TRUE(sram ? media.load_sram(own_save.data(), own_save.size())
                             : media.load_flash(own_save.data(), own_save.size()));
        }
    }
};

// Steps both assemblies until both finished, one failed, or `limit_ms` passed.
void run_both(GbaStartupAssembly& host, GbaStartupAssembly& guest, int results[2],
              uint64_t limit_ms = 10000) {
    const uint64_t start = qnet_now_ms();
    results[0] = results[1] = 0;
    while (qnet_now_ms() - start < limit_ms) {
        // A result is kept once it is no longer 0, so a finished side is not stepped again while
        // the other catches up.
        if (results[0] == 0) results[0] = host.step(qnet_now_ms32());
        if (results[1] == 0) results[1] = guest.step(qnet_now_ms32());
        // One failure ends the run at once, so the other side's result may still be 0; the failure
        // tests therefore check the host's result alone.
        if ((results[0] && results[1]) || results[0] == 2 || results[1] == 2) return;
        usleep(200);
    }
}

class StartupOverLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // The second argument is the seat: peers_[0] is the host at seat 0 and peers_[1] the guest
        // at seat 1.
        peers_.push_back(make_peer(test_config(2, 0, 2)));
        peers_.push_back(make_peer(test_config(2, 1, 2)));
        ASSERT_TRUE(open_loopback(peers_));
    }
    std::vector<std::unique_ptr<TestPeer>> peers_;
};

TEST_F(StartupOverLoopback, EveryPeerHoldsEveryPlayersSaveAndClock) {
    // Each side starts with its own save only, so finding the other one later proves that it
    // crossed the link.
    const std::vector<uint8_t> host_save = pattern(65536, 3), guest_save = pattern(65536, 90);
    Peer host(0, host_save), guest(1, guest_save);
    const uint64_t seed = 1700000000;
    GbaStartupAssembly a(*host.session, peers_[0]->session, 0, kIdentity, seed);
    GbaStartupAssembly b(*guest.session, peers_[1]->session, 1, kIdentity, seed);
    // The starting phases differ by role: the host waits for records, the guest has one to send.
    EXPECT_EQ(a.phase(), gbaostrel::GbaStartupPhase::collect);
    EXPECT_EQ(b.phase(), gbaostrel::GbaStartupPhase::upload);
    int results[2];
    run_both(a, b, results);
    ASSERT_EQ(results[0], 1) << a.error_text();
    ASSERT_EQ(results[1], 1) << b.error_text();
    for (Peer* p : {&host, &guest}) {
        EXPECT_EQ(p->session->machine(0).bus.save.flash_bytes(), host_save);
        EXPECT_EQ(p->session->machine(1).bus.save.flash_bytes(), guest_save);
        // A save received at startup must not look like one the game has just written.
        EXPECT_FALSE(p->session->machine(1).bus.save.dirty);
    }
    // The saves alone are not enough: the two simulations run from the same inputs, so their whole
    // state has to agree before the first tick.
    EXPECT_EQ(host.session->state_digest(), guest.session->state_digest());
    EXPECT_EQ(host.session->snapshot(), guest.session->snapshot());
    EXPECT_EQ(a.step(qnet_now_ms32()), 1) << "a finished assembly stays finished";
}

TEST_F(StartupOverLoopback, OtherIdentitiesFail) {
    Peer host(0, {}), guest(1, {});
    GbaStartupAssembly a(*host.session, peers_[0]->session, 0, kIdentity, 0);
    // Only the identity differs here, so the host has to refuse the guest's record by its program
    // identity.
    GbaStartupAssembly b(*guest.session, peers_[1]->session, 1, "gba-cable/1:other", 0);
    int results[2];
    run_both(a, b, results);
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(a.error_text(), "program identity mismatch");
    EXPECT_EQ(a.step(qnet_now_ms32()), 2) << "a failed assembly stays failed";
}

TEST_F(StartupOverLoopback, OtherSaveHardwareFails) {
    // A 32 KiB SRAM against the host's 64 KiB Flash; the identities match, so the hardware check
    // is the one that decides.
    Peer host(0, {}), guest(1, {}, /*sram=*/true);
    GbaStartupAssembly a(*host.session, peers_[0]->session, 0, kIdentity, 0);
    GbaStartupAssembly b(*guest.session, peers_[1]->session, 1, kIdentity, 0);
    int results[2];
    run_both(a, b, results);
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(a.error_text(), "peer save/RTC configuration mismatch");
}

TEST_F(StartupOverLoopback, TimeOutIsWrapSafe) {
    // No assembly runs for the guest, so the host can only wait and time is the one thing that can
    // end it.
    Peer host(0, {});
    GbaStartupAssembly a(*host.session, peers_[0]->session, 0, kIdentity, 0);
    // The first call starts the clock just before the 32-bit wrap.
    EXPECT_EQ(a.step(0xFFFFFF00u), 0);
    // From 0xFFFFFF00 to the wrap is 256 ms, and 256 + 59,000 = 59,256, still under the limit of
    // 60,000.
    EXPECT_EQ(a.step(59000u), 0) << "59,256 ms later, across the wrap";
    // 256 + 59,744 is exactly 60,000, so the limit itself already counts as timed out.
    EXPECT_EQ(a.step(59744u), 2) << "60,000 ms later";
    EXPECT_EQ(a.error_text(), "multiplayer startup timed out");

    Peer other(0, {});
    GbaStartupAssembly back(*other.session, peers_[0]->session, 0, kIdentity, 0);
    EXPECT_EQ(back.step(5000), 0);
    // As an unsigned 32-bit difference 4999 - 5000 is 4,294,967,295, far above the limit, so a
    // step back of 1 ms ends the startup too.
    EXPECT_EQ(back.step(4999), 2) << "a clock that went back";
    EXPECT_EQ(back.error_text(), "multiplayer startup timed out");
}

TEST(StartupAssembly, ConstructionBoundaries) {
    std::vector<std::unique_ptr<TestPeer>> peers;
    peers.push_back(make_peer(test_config(2, 0, 2)));
    Peer host(0, {});
    // Gives the message of the refused construction, or an empty string if it succeeded. The
    // assembly ends with the try block, so the calls can share one session and one peer.
    auto refusal = [&](OstrelNetSession* peer, uint32_t seat, std::string identity,
                       uint64_t seed) -> std::string {
        try {
            GbaStartupAssembly a(*host.session, peer, seat, std::move(identity), seed);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    };
    const std::string kBoundary = "invalid multiplayer startup boundary";
    EXPECT_EQ(refusal(peers[0]->session, 0, kIdentity, 0), "");
    // The last second of 2099 in UTC; one more is the first second of 2100 and is refused.
    EXPECT_EQ(refusal(peers[0]->session, 0, kIdentity, 4102444799ull), "");
    EXPECT_EQ(refusal(peers[0]->session, 0, kIdentity, 4102444800ull),
              "RTC seed outside 1970..2099");
    EXPECT_EQ(refusal(nullptr, 0, kIdentity, 0), kBoundary);
    EXPECT_EQ(refusal(peers[0]->session, 1, kIdentity, 0), kBoundary) << "peer of another seat";
    // The session has seats 0 and 1 only.
    EXPECT_EQ(refusal(peers[0]->session, 2, kIdentity, 0), kBoundary);
    EXPECT_EQ(refusal(peers[0]->session, 0, "", 0), kBoundary);
    EXPECT_EQ(refusal(peers[0]->session, 0, std::string(1025, 'i'), 0), kBoundary);
}

// The guest's check of the host's broadcast, on records made as a host
// would make them.
TEST(StartupAssembly, GuestChecksTheBroadcast) {
    std::vector<std::unique_ptr<TestPeer>> peers;
    peers.push_back(make_peer(test_config(2, 1, 2)));
    Peer guest(1, pattern(65536, 9));
    Peer host(0, pattern(65536, 4));
    // No link is opened: apply_assembly is called directly, so the checks run without any network
    // traffic.
    GbaStartupAssembly b(*guest.session, peers[0]->session, 1, kIdentity, 123);
    const std::vector<uint8_t> host_record = gbaostrel::write_startup_player_state(
        gbaostrel::machine_for_seat(*host.session, 0), kIdentity, 123);
    // The guest's own record is the reference: the broadcast has to bring back exactly these bytes
    // for its seat.
    const std::vector<uint8_t> own = b.local_record();

    auto refusal = [&](const std::vector<uint8_t>& bytes) -> std::string {
        try {
            b.apply_assembly(bytes.data(), bytes.size());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    std::vector<uint8_t> flipped = own;
    // The last 65,536 bytes are the save image, so this flips one bit inside the save. The record
    // stays well formed, and only the comparison with the guest's own record can notice.
    flipped[flipped.size() - 100] ^= 1;
    std::vector<uint8_t> trailing =
        gbaostrel::write_startup_assembly(kIdentity, {host_record, own});
    trailing.push_back(0);
    EXPECT_EQ(refusal(gbaostrel::write_startup_assembly(kIdentity, {host_record, flipped})),
              "host did not assemble this player's exact save and clock");
    EXPECT_EQ(refusal(trailing), "trailing startup assembly data");
    // Three records for a session of two machines.
    EXPECT_EQ(refusal(gbaostrel::write_startup_assembly(kIdentity, {host_record, own, own})),
              "simulation state identity mismatch");
    EXPECT_EQ(refusal(gbaostrel::write_startup_assembly("other", {host_record, own})),
              "program identity mismatch");
    // The host's record was valid and came first in these broadcasts, so applying records one by
    // one before all checks were done would have left its save here.
    EXPECT_EQ(guest.session->machine(0).bus.save.flash_bytes(), std::vector<uint8_t>(65536, 0xFF))
        << "nothing applied from a refused broadcast";
    EXPECT_EQ(refusal(gbaostrel::write_startup_assembly(kIdentity, {host_record, own})), "");
    EXPECT_EQ(guest.session->machine(0).bus.save.flash_bytes(), pattern(65536, 4));
}

TEST(StartupRecords, PlayerStateMustFitTheMachine) {
    Peer flash(0, pattern(65536, 1));
    Peer sram(0, {}, /*sram=*/true);
    auto& machine = gbaostrel::machine_for_seat(*flash.session, 1);
    // Uses the latest seed allowed, so the same record serves for the accepted case and, one
    // second later, for the refused one.
    const std::vector<uint8_t> good = gbaostrel::write_startup_player_state(
        gbaostrel::machine_for_seat(*flash.session, 0), kIdentity, 4102444799ull);
    auto refusal = [&](const std::vector<uint8_t>& bytes, GbaMultiplayerSession::Machine& m) {
        try {
            gbaostrel::apply_startup_player_state(m, kIdentity, bytes.data(), bytes.size());
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The record names machine 0: machine 1 refuses it by id.
    EXPECT_EQ(refusal(good, machine), "simulation state identity mismatch");
    auto& target = flash.session->machine(0);
    // The unchanged record is accepted by its own machine, so each later refusal on this target
    // comes from the change made to it.
    EXPECT_EQ(refusal(good, target), "");
    std::vector<uint8_t> extra = good;
    extra.push_back(0);
    EXPECT_EQ(refusal(extra, target), "peer save/RTC configuration mismatch");
    EXPECT_EQ(refusal(good, sram.session->machine(0)), "peer save/RTC configuration mismatch")
        << "Flash record on an SRAM machine";
    // The seed field sits just before the save image's length and bytes.
    std::vector<uint8_t> late = good;
    // Counted from the end: 65,536 bytes of save, 4 of length and 8 of seed, so the seed starts
    // 65,548 bytes before the end.
    const size_t seed_at = good.size() - 65536 - 4 - 8;
    // The seed is stored low byte first. 4,102,444,799 is 0xF48656FF, so turning the two low bytes
    // FF 56 into 00 57 gives 0xF4865700, one second past the limit.
    late[seed_at] = 0x00, late[seed_at + 1] = 0x57;
    EXPECT_EQ(refusal(late, target), "peer save/RTC configuration mismatch") << "4,102,444,800";
    std::vector<uint8_t> cut(good.begin(), good.begin() + 10);
    EXPECT_EQ(refusal(cut, target), "truncated simulation state");
}

TEST(StartupRecords, PlayerList) {
    EXPECT_EQ(gbaostrel::format_player_list(0), "");
    // Bit n stands for player n + 1: bits 1 and 2 are players 2 and 3.
    EXPECT_EQ(gbaostrel::format_player_list(0b110), "player 2, player 3");
    EXPECT_EQ(gbaostrel::format_player_list(1u << 31), "player 32");
}

}  // namespace
