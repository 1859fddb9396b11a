/*
 * Exercises the netplay launch settings from command-line text to a validated result. Each parsing
 * case starts from a fresh launch object and hands the parser a full argument list, from which
 * accepted netplay options are removed and other arguments are kept. A refusal arrives as
 * std::invalid_argument, whose exact text is compared, and must leave both the list and the launch
 * as they were. Further tests bypass the parser: they set fields directly to check the validation
 * rules, the derived topology and the port list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/session/netplay_seam.h"

namespace {

using gbaostrel::GbaNetplayLaunch;
using Args = std::vector<std::string>;

// 64 lowercase hexadecimal digits, the form validation accepts; a later case breaks it with a
// single capital letter.
const std::string kDigest(64, 'a');

// The maximum width of 372 sits between two view choices: 160 lines at 16:9 come to about 284
// columns and at 21:9 to about 373. The tests accept the first and refuse the second.
std::shared_ptr<GbaNetplayLaunch> fresh() {
    auto launch = gbaostrel::make_gba_netplay_launch("tvlo-usa", kDigest, std::string(64, '0'));
    launch->view_policy.wide_views = true;
    launch->view_policy.adaptive_view = true;
    launch->view_policy.max_width = 372;
    return launch;
}

// The options of a minimal direct launch, and anything after them.
Args direct(Args more = {}) {
    // The required options come first, so a case can replace one by repeating it in `more`: the
    // later value wins.
    Args args = {
        "--netplay-bind", "127.0.0.1:7000", "--netplay-seat", "0", "--netplay-session", "7"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An empty error means the options were accepted. The launch is held by value, so it outlives the
// shared object it was parsed into.
struct Outcome {
    std::string error;
    Args remaining;
    GbaNetplayLaunch launch;
};

Outcome parse(const Args& options) {
    // Ordinary arguments stand on both sides of the netplay options, so the caller can see that
    // only the latter are taken out and the order of the rest is kept.
    Args args = {"gbaostrel", "--frames", "5"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("game.toml");
    auto launch = fresh();
    Outcome out;
    try {
        gbaostrel::parse_netplay_options(args, *launch);
    } catch (const std::invalid_argument& e) {
        out.error = e.what();
    }
    // Reached after a refusal as well, so the outcome shows the state in either case.
    out.remaining = args;
    out.launch = *launch;
    return out;
}

TEST(NetplayLaunch, AcceptedOptions) {
    struct Case {
        Args options;
        std::function<bool(const GbaNetplayLaunch&)> check;
        const char* what;
    };
    // Options that only set a view, device or file path do not request a launch; the direct ones
    // do. Views are stored as indexes, with 16:9 as 1 and adaptive as 4.
    const Case cases[] = {
        {{},
         [](const GbaNetplayLaunch& l) { return !l.launch_requested && l.rollback; },
         "no option keeps the defaults"},
        {{"--netplay-view", "16:9", "--netplay-resume", "r.paired"},
         [](const GbaNetplayLaunch& l) {
             return !l.launch_requested && l.view == 1 && l.view_chosen &&
                    l.resume_path == "r.paired";
         },
         "view and resume alone request nothing"},
        {{"--netplay-device", "cable", "--netplay-checkpoint", "c.paired"},
         [](const GbaNetplayLaunch& l) {
             return !l.launch_requested && l.device == 0 && l.checkpoint_path == "c.paired";
         },
         "device and checkpoint alone request nothing"},
        {direct(),
         [](const GbaNetplayLaunch& l) {
             // With two players, seat 0 may leave its peer empty. Seat 1 may not, as the refused
             // cases show.
             return l.launch_requested && l.rollback && l.bind == "127.0.0.1:7000" && l.seat == 0 &&
                    l.session_id == 7 && l.peer.empty();
         },
         "seat 0 may wait for its peer"},
        {direct({"--netplay-delay-sync"}), [](const GbaNetplayLaunch& l) { return !l.rollback; },
         "delay sync"},
        {direct({"--netplay-delay-sync", "--netplay-rollback"}),
         [](const GbaNetplayLaunch& l) { return l.rollback; }, "later mode wins"},
        {direct({"--netplay-ports", "1,0"}),
         [](const GbaNetplayLaunch& l) { return l.ports[0] == 1 && l.ports[1] == 0; },
         "seat 0 drives port 1"},
        {direct({"--netplay-delay", "20", "--netplay-peer", std::string(63, 'p')}),
         [](const GbaNetplayLaunch& l) { return l.input_delay == 20 && l.peer.size() == 63; },
         "delay 20 and a 63-character peer"},
        {direct({"--netplay-seat", "1", "--netplay-peer", "127.0.0.1:7001"}),
         [](const GbaNetplayLaunch& l) { return l.seat == 1 && l.rollback; },
         "seat 1 with a peer; a later seat overrides"},
        {direct({"--netplay-view", "adaptive"}),
         [](const GbaNetplayLaunch& l) { return l.view == 4; }, "adaptive view"},
    };
    for (const Case& c : cases) {
        const Outcome out = parse(c.options);
        EXPECT_EQ(out.error, "") << c.what;
        // The same list is expected in every case, whatever the number of netplay options given.
        EXPECT_EQ(out.remaining, (Args{"gbaostrel", "--frames", "5", "game.toml"})) << c.what;
        EXPECT_TRUE(c.check(out.launch)) << c.what;
    }
}

// Parsing is all or nothing. In a case such as a delay of 21, the bind address and session before
// it are valid, yet none of them may remain in the launch.
TEST(NetplayLaunch, RefusedOptionsChangeNothing) {
    const std::string kInvalid = "invalid GBA multiplayer launch";
    struct Case {
        Args options;
        std::string text;
    };
    // Many cases sit just past a limit: delay 21 where 20 is accepted, and a 64-character peer
    // where 63 is. The seat 4294967296 is 2 to the power 32, which would become 0 if cut to 32
    // bits, so it must be refused as a number. Empty entries in a port list, leading or trailing,
    // are refused too.
    const std::vector<Case> cases = {
        {{"--netplay-device"}, "missing value for --netplay-device"},
        {{"--netplay-device", "usb"}, "netplay device must be cable or wireless"},
        {{"--netplay-device", "wireless"}, "game does not support the selected serial device"},
        {{"--netplay-view", "16:10"}, "netplay view must be native, 16:9, 21:9, 32:9 or adaptive"},
        {{"--netplay-view", "21:9"}, "this game does not authorize a netplay view that wide"},
        {{"--netplay-bind", "x", "--netplay-seat", "0"},
         "direct netplay requires bind, seat and session"},
        {direct({"--netplay-seat", "1"}), kInvalid},
        {direct({"--netplay-seat", "-1"}), "invalid value for --netplay-seat"},
        {direct({"--netplay-seat", "4294967296"}), "invalid value for --netplay-seat"},
        {direct({"--netplay-seat", "1x"}), "invalid value for --netplay-seat"},
        {direct({"--netplay-seat", ""}), "invalid value for --netplay-seat"},
        {direct({"--netplay-session", "0"}), kInvalid},
        {direct({"--netplay-delay", "1"}), kInvalid},
        {direct({"--netplay-delay", "21"}), kInvalid},
        {direct({"--netplay-players", "3"}), "this game links two consoles"},
        {direct({"--netplay-players", "1"}), "this game links two consoles"},
        {direct({"--netplay-ports", "0,0"}), "netplay seats must map to distinct cable ports"},
        {direct({"--netplay-ports", "0,2"}), "netplay seats must map to distinct cable ports"},
        {direct({"--netplay-ports", "0,1,"}), "invalid value for --netplay-ports"},
        {direct({"--netplay-ports", "0,1,2,3,0"}), "invalid value for --netplay-ports"},
        {direct({"--netplay-ports", ",1"}), "invalid value for --netplay-ports"},
        {direct({"--netplay-ports", "0"}), "--netplay-ports must name one port per player"},
        {direct({"--netplay-bind", std::string(64, 'b')}), kInvalid},
        {direct({"--netplay-bind", ""}), kInvalid},
        {direct({"--netplay-peer", std::string(64, 'p')}), kInvalid},
        {direct({"--netplay-relay"}), kInvalid},
        {direct({"--netplay-seat=0", "x"}), "unknown option --netplay-seat=0"},
        {direct({"--netplay-bogus"}), "missing value for --netplay-bogus"},
    };
    for (const Case& c : cases) {
        Args args = {"gbaostrel", "--scale", "2"};
        // The case's options end the list with nothing after them, unlike in parse(). A last
        // option without a value can therefore be seen as such, and --netplay-bogus is reported
        // for its missing value rather than its unknown name.
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Copied before the call, because the parser edits args in place when it accepts them.
        const Args before = args;
        auto launch = fresh();
        std::string error;
        try {
            gbaostrel::parse_netplay_options(args, *launch);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.text) << c.options.back();
        EXPECT_EQ(args, before) << c.text;
        EXPECT_FALSE(launch->launch_requested) << c.text;
        // These are the values of an untouched launch, so any option stored before the refusal
        // would show up here.
        EXPECT_TRUE(launch->bind.empty() && launch->seat == 0 && launch->session_id == 0 &&
                    launch->view == 0 && !launch->view_chosen)
            << c.text;
    }
}

TEST(NetplayLaunch, ValidationRules) {
    // The smallest launch that validates: two players, seat 0 and no peer. The first case leaves
    // it unchanged to prove this, so each later refusal comes from its own change.
    auto base = [] {
        auto l = fresh();
        l->launch_requested = true;
        l->bind = "127.0.0.1:7000";
        l->session_id = 9;
        return l;
    };
    // Turns the result into text, with an empty string for acceptance. Only std::invalid_argument
    // is caught; another exception type would fail the test.
    auto refusal = [](const GbaNetplayLaunch& l) -> std::string {
        try {
            l.validate();
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    };
    struct Case {
        std::function<void(GbaNetplayLaunch&)> change;
        std::string text;
    };
    // Some cases change several fields so that an earlier rule does not answer first. Raising
    // players alone, for instance, would meet the limit of two consoles.
    const std::vector<Case> cases = {
        {[](GbaNetplayLaunch&) {}, ""},
        {[](GbaNetplayLaunch& l) { l.max_players = 1; },
         "game multiplayer capability must be two to four consoles"},
        {[](GbaNetplayLaunch& l) { l.max_players = 3, l.players = 4; },
         "this game links two or three consoles"},
        {[](GbaNetplayLaunch& l) { l.max_players = 4, l.players = 5; },
         "this game links two to four consoles"},
        {[](GbaNetplayLaunch& l) {
             // Wireless is allowed here through link_devices, and three players through
             // max_players, so what remains to refuse is the combination of the two.
             l.link_devices = 3, l.device = 1, l.max_players = 3, l.players = 3;
         },
         "wireless adapter sessions are qualified for two consoles only"},
        {[](GbaNetplayLaunch& l) { l.device = 2; },
         "game does not support the selected serial device"},
        {[](GbaNetplayLaunch& l) { l.launch_requested = false; }, "invalid GBA multiplayer launch"},
        {[](GbaNetplayLaunch& l) { l.prediction = 17; }, "invalid GBA multiplayer launch"},
        {[](GbaNetplayLaunch& l) { l.cartridge_id.clear(); }, "invalid GBA multiplayer launch"},
        {[](GbaNetplayLaunch& l) { l.identity_digest[5] = 'A'; }, "invalid GBA multiplayer launch"},
        {[](GbaNetplayLaunch& l) { l.lobby_digest.pop_back(); }, "invalid GBA multiplayer launch"},
        // Three players: seat 0 is the hub and takes no peer, others need one.
        {[](GbaNetplayLaunch& l) { l.max_players = 3, l.players = 3; }, ""},
        {[](GbaNetplayLaunch& l) { l.max_players = 3, l.players = 3, l.peer = "h:1"; },
         "invalid GBA multiplayer launch"},
        {[](GbaNetplayLaunch& l) { l.max_players = 3, l.players = 3, l.seat = 2; },
         "invalid GBA multiplayer launch"},
        {[](GbaNetplayLaunch& l) { l.max_players = 3, l.players = 3, l.seat = 2, l.peer = "h:1"; },
         ""},
        {[](GbaNetplayLaunch& l) { l.relay = true, l.peer = "relay:1"; }, ""},
        // Ports of seats beyond the player count are not looked at.
        {[](GbaNetplayLaunch& l) { l.ports[2] = 0, l.ports[3] = 9; }, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new launch for each case keeps changes from carrying over. The index labels failures
        // because many cases expect the same text.
        auto l = base();
        cases[i].change(*l);
        EXPECT_EQ(refusal(*l), cases[i].text) << "case " << i;
    }
}

TEST(NetplayLaunch, TopologyAndPortList) {
    GbaNetplayLaunch l;
    using T = GbaNetplayLaunch::Topology;
    // The defaults are two players and seat 0, with seat 0 on port 0 and seat 1 on port 1.
    EXPECT_EQ(l.topology(), T::Direct);
    EXPECT_EQ(l.port_list(), "0:1");
    l.players = 3;
    // The list gives each seat's port in seat order, joined by colons and cut to the player count,
    // so ports 2, 0 and 1 read "2:0:1".
    l.ports[0] = 2, l.ports[1] = 0, l.ports[2] = 1;
    EXPECT_EQ(l.topology(), T::HubHost);
    EXPECT_EQ(l.port_list(), "2:0:1");
    // With three players the seat decides the role: seat 0 hosts the hub and seat 1 is a guest.
    l.seat = 1;
    EXPECT_EQ(l.topology(), T::HubGuest);
    // The relay flag outranks player count and seat, which alone would still give HubGuest.
    l.relay = true;
    EXPECT_EQ(l.topology(), T::Relay);
    // With no players there is no entry and no stray separator.
    l.players = 0;
    EXPECT_EQ(l.port_list(), "");
    // Exactly 64 characters from 0-9 and a-f pass. One character short, a capital F or a letter
    // beyond f each fails.
    EXPECT_TRUE(gbaostrel::is_lowercase_hex64(std::string(32, 'f') + std::string(32, '9')));
    EXPECT_FALSE(gbaostrel::is_lowercase_hex64(std::string(63, 'f')));
    EXPECT_FALSE(gbaostrel::is_lowercase_hex64(std::string(63, 'f') + "F"));
    EXPECT_FALSE(gbaostrel::is_lowercase_hex64(std::string(63, 'f') + "g"));
}

}  // namespace
