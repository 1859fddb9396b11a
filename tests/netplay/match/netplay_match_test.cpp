// Two matches of one process (seats 0 and 1), each over its own linked
// session of two demo consoles, on 127.0.0.1: startup assembly, lockstep
// ticks, a planned checkpoint agreed and written as byte-identical paired
// files, and the resume from those files. (The rollback driver's pacing is
// process-wide, so rollback matches run in two processes elsewhere.)
#include "netplay/match/netplay_match.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../../runtime/multiplayer/linked_demo.h"
#include "netplay/net/qnet.h"

namespace {

namespace fs = std::filesystem;
using gbaostrel::GbaNetplayMatch;
using gbaostrel::GbaNetplayMatchOptions;

// The resume test also tries this text with 0:1 turned into 1:0 and expects the same file to be
// refused.
constexpr const char* kTransport = "gba-cable/1:tvlo-usa:test:0:1:native-lle";

// A file that cannot be opened reads as an empty vector, so two missing files would compare equal;
// the callers assert both saves first.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class LockstepMatch : public linked_test::LinkedDemo {
protected:
    void SetUp() override {
        LinkedDemo::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested again
        // here.
        if (IsSkipped()) return;
        std::string pattern = (fs::temp_directory_path() / "gbaostrel-match-XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern itself, so dir_ can only be taken from
        // it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Two matches that are to meet take the same checkpoint_tick and paired values and differ in
    // the seat; OtherIdentitiesNeverStart shows what a differing tick does.
    GbaNetplayMatchOptions options(uint8_t seat, uint32_t checkpoint_tick, bool paired) const {
        GbaNetplayMatchOptions o;
        o.net.seat_count = 2;
        o.net.local_seat = seat;
        o.net.input_delay = 2;
        o.net.extra_window = 3;
        o.net.match_id = 77;
        o.net.session_key = 0x514E4554u;
        o.net.active_seat_mask = 3;
        o.transport_identity = transport_;
        o.identity_hash = 0x1234;
        o.start_time = 1700000000;
        o.rollback = false;
        o.checkpoint_tick = checkpoint_tick;
        o.paired_startup = paired;
        return o;
    }

    // Opens both transports on 127.0.0.1 (seat 0 learns its peer) and steps
    // both matches, advancing every iteration, until both reach `until` or
    // one fails.
    static void open(GbaNetplayMatch& host, GbaNetplayMatch& guest) {
        // Port 0 lets the system pick a free port. The host must be bound first, because the
        // guest's target is built from the port it got.
        ASSERT_EQ(ostrel_net_open_udp(host.net_session(), "127.0.0.1:0", nullptr), 0);
        const std::string target =
            "127.0.0.1:" + std::to_string(ostrel_net_bound_port(host.net_session()));
        ASSERT_EQ(ostrel_net_open_udp(guest.net_session(), "127.0.0.1:0", target.c_str()), 0);
    }
    static void run(GbaNetplayMatch& a, GbaNetplayMatch& b, GbaNetplayMatch::State until,
                    uint64_t limit_ms = 30000) {
        // Running out of time is not reported here: the loop just ends, and the callers find out
        // by asserting the state.
        const uint64_t start = qnet_now_ms();
        while (qnet_now_ms() - start < limit_ms) {
            // Both matches are stepped on each pass, since either may be waiting for the other.
            // ReturnToLobby is tested before the >= below, so a failed match ends the run whatever
            // its place in the enum.
            const int ra = a.step(true), rb = b.step(true);
            if (a.state == GbaNetplayMatch::ReturnToLobby ||
                b.state == GbaNetplayMatch::ReturnToLobby)
                return;
            // This relies on the order of the State enumerators: a match already past `until`
            // counts as having reached it.
            if (a.state >= until && b.state >= until) return;
            if (ra == 0 && rb == 0) usleep(200);
        }
    }

    // Each seat's machine starts from its own save.
    std::unique_ptr<linked_test::Session> machines(uint32_t local_seat) const {
        auto s = make(2);
        // Only the local seat's machine gets the pattern. The other machine keeps the save that
        // make() gave it, so the two sessions differ at the start.
        auto& media = s->machine(static_cast<int32_t>(local_seat)).bus.save;
        std::vector<uint8_t> save = media.flash_enabled ? media.flash_bytes() : media.sram_bytes();
        // Every 97th byte becomes seat plus offset, cut to 8 bits: at offset 291 seat 0 writes 291
        // - 256 = 35 and seat 1 writes 36, so the two saves differ at each touched byte.
        for (size_t i = 0; i < save.size(); i += 97) save[i] = static_cast<uint8_t>(local_seat + i);
        if (media.flash_enabled) {
            media.load_flash(save.data(), save.size());
        } else {
            media.load_sram(save.data(), save.size());
        }
        return s;
    }

    fs::path dir_;
    std::string transport_ = kTransport;
};

TEST_F(LockstepMatch, CheckpointAgreedSavedAndResumed) {
    auto host_machines = machines(0), guest_machines = machines(1);
    GbaNetplayMatch host(*host_machines, options(0, 40, false));
    GbaNetplayMatch guest(*guest_machines, options(1, 40, false));
    // The seats send different keys on different frames, the host at 0, 9, 18 and the guest at 0,
    // 5, 10, so a mix-up of the two inputs is not hidden by equal values.
    host.key_source = [](uint32_t f) { return static_cast<uint16_t>(f % 9 == 0 ? 1 : 0); };
    guest.key_source = [](uint32_t f) { return static_cast<uint16_t>(f % 5 == 0 ? 0x10 : 0); };
    EXPECT_EQ(host.checkpoint_target, 40u);
    open(host, guest);
    run(host, guest, GbaNetplayMatch::Agreed);
    ASSERT_EQ(host.state, GbaNetplayMatch::Agreed) << host.error;
    ASSERT_EQ(guest.state, GbaNetplayMatch::Agreed) << guest.error;
    EXPECT_EQ(host.agreed_checkpoint().tick, 40u);
    EXPECT_EQ(host.timeline().sim_tick(), 40u) << "lockstep stops at the boundary";
    EXPECT_EQ(host.agreed_checkpoint().state, guest.agreed_checkpoint().state);
    EXPECT_EQ(host.step(true), 0) << "no tick runs once agreed";

    const fs::path a = dir_ / "a.paired", b = dir_ / "b.paired";
    std::string error;
    ASSERT_TRUE(host.save_paired_checkpoint(a, &error)) << error;
    ASSERT_TRUE(guest.save_paired_checkpoint(b, &error)) << error;
    EXPECT_EQ(read_all(a), read_all(b));

    // Resume: both restore the file, agree tick 0, and agree the next checkpoint.
    gbaostrel::GbaPairedCheckpoint paired;
    ASSERT_TRUE(gbaostrel::load_paired_checkpoint(a, transport_, paired, &error)) << error;
    EXPECT_EQ(paired.tick, 40u);
    // This load is meant to fail and must leave `paired` alone, because its state is still loaded
    // into both resumed sessions below.
    EXPECT_FALSE(gbaostrel::load_paired_checkpoint(a, "gba-cable/1:tvlo-usa:test:1:0:native-lle",
                                                   paired, &error));
    EXPECT_EQ(error, "program identity mismatch");

    auto resumed_host = make(2), resumed_guest = make(2);
    for (auto* s : {resumed_host.get(), resumed_guest.get()})
        ASSERT_TRUE(s->load_snapshot(paired.state.data(), paired.state.size(), &error)) << error;
    // The loaded sessions have already run, and a match takes such a session only with paired
    // startup. Checkpoint 30 is below the stored 40, so it counts from the resumed match's own
    // tick 0.
    GbaNetplayMatch second_host(*resumed_host, options(0, 30, true));
    GbaNetplayMatch second_guest(*resumed_guest, options(1, 30, true));
    open(second_host, second_guest);
    run(second_host, second_guest, GbaNetplayMatch::Agreed);
    ASSERT_EQ(second_host.state, GbaNetplayMatch::Agreed) << second_host.error;
    ASSERT_EQ(second_guest.state, GbaNetplayMatch::Agreed) << second_guest.error;
    ASSERT_TRUE(second_host.save_paired_checkpoint(a, &error)) << error;
    ASSERT_TRUE(second_guest.save_paired_checkpoint(b, &error)) << error;
    EXPECT_EQ(read_all(a), read_all(b));
}

TEST_F(LockstepMatch, SavedAndLeftOnRequest) {
    auto host_machines = machines(0), guest_machines = machines(1);
    // Tick 0 plans no checkpoint and leaves it to the request below.
    GbaNetplayMatch host(*host_machines, options(0, 0, false));
    GbaNetplayMatch guest(*guest_machines, options(1, 0, false));
    host.request_checkpoint();
    EXPECT_FALSE(host.checkpoint_requested) << "no request while starting";
    open(host, guest);
    run(host, guest, GbaNetplayMatch::Running);
    ASSERT_EQ(host.state, GbaNetplayMatch::Running) << host.error;
    for (int i = 0; i < 20; ++i) {
        host.step(true);
        guest.step(true);
    }
    guest.request_checkpoint();  // only the guest asks; the host plans the same boundary
    run(host, guest, GbaNetplayMatch::Agreed);
    ASSERT_EQ(host.state, GbaNetplayMatch::Agreed) << host.error;
    ASSERT_EQ(guest.state, GbaNetplayMatch::Agreed) << guest.error;
    // The boundary is picked while the matches run, so the two targets are compared with each
    // other and not with a fixed number.
    EXPECT_EQ(host.checkpoint_target, guest.checkpoint_target);
    EXPECT_EQ(host.agreed_checkpoint().tick, host.checkpoint_target);
    EXPECT_EQ(host.agreed_checkpoint().state, guest.agreed_checkpoint().state);
}

TEST_F(LockstepMatch, OtherIdentitiesNeverStart) {
    auto host_machines = machines(0), guest_machines = machines(1);
    GbaNetplayMatch host(*host_machines, options(0, 0, false));
    GbaNetplayMatchOptions other = options(1, 0, false);
    other.checkpoint_tick = 99;  // part of the match identity
    GbaNetplayMatch guest(*guest_machines, other);
    open(host, guest);
    // run() returns as soon as either side goes back to the lobby, so a refused startup does not
    // use up the 30 second limit.
    run(host, guest, GbaNetplayMatch::Running);
    EXPECT_EQ(host.state, GbaNetplayMatch::ReturnToLobby);
    EXPECT_EQ(host.error, "program identity mismatch");
}

TEST_F(LockstepMatch, OptionsRefused) {
    auto s = make(2);
    struct Case {
        std::function<void(GbaNetplayMatchOptions&)> change;
        const char* text;
    };
    const char* kInvalid = "invalid GBA cable match configuration";
    // Each row starts from valid options and changes one field, so a refusal points at that field.
    // Predictions 5 and 17 are refused even though rollback is off. The last row is the exception:
    // a seat mask of 0 is accepted, and its empty text stands for a constructor that did not
    // throw.
    const Case cases[] = {
        {[](GbaNetplayMatchOptions& o) { o.net.input_delay = 1; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.net.input_delay = 21; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.prediction = 5; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.prediction = 17; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.net.active_seat_mask = 1; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.net.seat_count = 3; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.net.match_id = 0; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.identity_hash = 0; }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.transport_identity.clear(); }, kInvalid},
        {[](GbaNetplayMatchOptions& o) { o.net.active_seat_mask = 0; }, ""},
    };
    for (const Case& c : cases) {
        GbaNetplayMatchOptions o = options(0, 0, false);
        c.change(o);
        std::string text;
        try {
            GbaNetplayMatch m(*s, o);
        } catch (const std::invalid_argument& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.text);
    }
    // This comes last because it advances the shared session, after which the accepted row of the
    // table would be refused too.
    step(*s, 0);
    try {
        GbaNetplayMatch m(*s, options(0, 0, false));
        ADD_FAILURE() << "built on an advanced session";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "an advanced session requires paired checkpoint startup");
    }
}

}  // namespace
