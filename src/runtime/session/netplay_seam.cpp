/*
 * Moves netplay options from the command line into a launch record and checks that the record
 * describes a playable match. parse_netplay_options works on a copy, applies the defaults that
 * depend on several options after its loop, and calls validate only if some option asked for a
 * launch. validate in turn uses topology to decide whether a peer address is required, optional or
 * forbidden. Errors leave as std::invalid_argument, and the caller's list and record are replaced
 * only at the end.
 */
#include "runtime/session/netplay_seam.h"

#include <stdexcept>
#include <string_view>

namespace gbaostrel {
namespace {

using Topology = GbaNetplayLaunch::Topology;

constexpr std::string_view kPrefix = "--netplay-";
// Longest bind or peer text accepted, in characters; 63 passes and 64 is refused.
constexpr size_t kEndpointLimit = 63;

// Common refusal for the checks in validate that have no message of their own.
[[noreturn]] void refuse_launch() { throw std::invalid_argument("invalid GBA multiplayer launch"); }

[[noreturn]] void refuse_device() {
    throw std::invalid_argument("game does not support the selected serial device");
}

// An unsigned decimal number of 32 bits: digits only, not empty.
bool parse_u32(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value never grows past ten times the 32-bit maximum plus 9
        // and the 64-bit sum can't overflow, however long the text. "4294967295" passes;
        // "4294967296" fails on its last digit.
        if (value > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// One to four comma-separated numbers, each non-empty.
bool parse_ports(const std::string& text, uint32_t (&ports)[4], size_t& count) {
    // Collected locally so that a bad list leaves the caller's ports and count untouched.
    uint32_t parsed[4] = {};
    size_t n = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The count is tested before parsed[n] is formed, so a fifth number is refused without
        // indexing past the array. A trailing comma, as in "0,1,", yields an empty last item,
        // which parse_u32 rejects.
        if (n == 4 || !parse_u32(item, parsed[n])) return false;
        ++n;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (size_t i = 0; i < n; ++i) ports[i] = parsed[i];
    count = n;
    return true;
}

// Expects 2 to 4; validate checks max_players before it asks for the words.
const char* linked_console_words(uint32_t max_players) {
    if (max_players == 2) return "two";
    if (max_players == 3) return "two or three";
    return "two to four";
}

}  // namespace

bool is_lowercase_hex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The relay flag overrides the player count. Without it, two players connect directly, and from
// three up seat 0 is the hub: players 3 with seat 2 gives HubGuest.
GbaNetplayLaunch::Topology GbaNetplayLaunch::topology() const {
    if (relay) return Topology::Relay;
    if (players < 3) return Topology::Direct;
    return seat == 0 ? Topology::HubHost : Topology::HubGuest;
}

std::string GbaNetplayLaunch::port_list() const {
    std::string list;
    // The second bound protects the four-element array when players hasn't been validated. Two
    // players with the default ports give "0:1".
    for (uint32_t s = 0; s < players && s < 4; ++s) {
        if (s) list += ':';
        list += std::to_string(ports[s]);
    }
    return list;
}

// The order matters: max_players is held to 4 and players to max_players before the port loop
// indexes the four-element array with it. The first failing check decides the message.
void GbaNetplayLaunch::validate() const {
    validate_netplay_view(view, view_policy);
    // Testing device > 1 first keeps the shift small. With link_devices 1, device 1 tests 1 & 2,
    // which is 0, and is refused.
    if (device > 1 || (link_devices & (1u << device)) == 0) refuse_device();
    if (max_players < 2 || max_players > 4)
        throw std::invalid_argument("game multiplayer capability must be two to four consoles");
    if (players < 2 || players > max_players)
        throw std::invalid_argument(std::string("this game links ") +
                                    linked_console_words(max_players) + " consoles");
    if (device == 1 && players != 2)
        throw std::invalid_argument(
            "wireless adapter sessions are qualified for two consoles only");
    for (uint32_t s = 0; s < players; ++s) {
        // Each port must be below the player count and differ from those of lower seats, so the
        // ports form a permutation of 0 to players - 1. For three players 0,2,1 passes, while
        // 0,1,3 and 0,1,1 fail.
        bool distinct = ports[s] < players;
        for (uint32_t lower = 0; lower < s && distinct; ++lower)
            distinct = ports[lower] != ports[s];
        if (!distinct)
            throw std::invalid_argument("netplay seats must map to distinct cable ports");
    }
    // A session id of 0 is the record's initial value and counts as not given.
    if (!launch_requested || seat >= players || session_id == 0) refuse_launch();
    if (input_delay < 2 || input_delay > 20 || prediction < 6 || prediction > 16) refuse_launch();
    if (bind.empty() || bind.size() > kEndpointLimit) refuse_launch();
    // A relay client and a hub guest must name a peer, and a hub host must not. In a direct match
    // only seat 0 may leave it out.
    switch (topology()) {
        case Topology::Relay:
        case Topology::HubGuest:
            if (peer.empty()) refuse_launch();
            break;
        case Topology::Direct:
            if (peer.empty() && seat != 0) refuse_launch();
            break;
        case Topology::HubHost:
            if (!peer.empty()) refuse_launch();
            break;
    }
    if (peer.size() > kEndpointLimit) refuse_launch();
    if (cartridge_id.empty() || cartridge_id.size() > 128) refuse_launch();
    if (!is_lowercase_hex64(identity_digest) || !is_lowercase_hex64(lobby_digest)) refuse_launch();
}

// Fills in the game's identity and hook and leaves the other fields at their defaults. The runner
// is therefore still null, and run_netplay_branch refuses such a record until one is set.
std::shared_ptr<GbaNetplayLaunch> make_gba_netplay_launch(
    std::string cartridge_id, std::string identity_digest, std::string lobby_digest,
    void (*machine_hook)(GbaMultiplayerSession&, int32_t)) {
    auto launch = std::make_shared<GbaNetplayLaunch>();
    launch->cartridge_id = std::move(cartridge_id);
    launch->identity_digest = std::move(identity_digest);
    launch->lobby_digest = std::move(lobby_digest);
    launch->machine_hook = machine_hook;
    return launch;
}

// Device, view, resume and checkpoint options only change settings; the other recognised options
// also request a launch, and with it the requirement for bind, seat and session. A repeated option
// overwrites its earlier value.
void parse_netplay_options(std::vector<std::string>& arguments, GbaNetplayLaunch& launch) {
    // Parsed into copies, assigned only once everything has passed.
    GbaNetplayLaunch parsed = launch;
    std::vector<std::string> kept;
    bool mode_chosen = false, bind_given = false, seat_given = false, session_given = false;
    bool ports_given = false;
    size_t port_count = 0;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Element 0 is kept whatever it looks like, since it is the program name.
        if (i == 0 || argument.size() < kPrefix.size() ||
            argument.compare(0, kPrefix.size(), kPrefix) != 0) {
            kept.push_back(argument);
            continue;
        }
        const bool has_value = i + 1 < arguments.size();
        // Advances i past the value, so the loop doesn't see it as an option, even if it starts
        // with the netplay prefix. argument stays bound to the option's own element, so later
        // comparisons and messages still use the option name.
        auto take_value = [&]() -> const std::string& {
            if (!has_value) throw std::invalid_argument("missing value for " + argument);
            return arguments[++i];
        };
        if (argument == "--netplay-device") {
            const std::string& value = take_value();
            if (value == "cable") {
                parsed.device = 0;
            } else if (value == "wireless") {
                parsed.device = 1;
            } else {
                throw std::invalid_argument("netplay device must be cable or wireless");
            }
            // Checked here as well as in validate, which doesn't run when no launch is requested;
            // the same goes for the view below.
            if ((parsed.link_devices & (1u << parsed.device)) == 0) refuse_device();
            continue;
        }
        if (argument == "--netplay-view") {
            const GbaNetplayView view = netplay_view_from_name(take_value());
            validate_netplay_view(view, parsed.view_policy);
            parsed.view = view;
            parsed.view_chosen = true;
            continue;
        }
        if (argument == "--netplay-resume") {
            parsed.resume_path = take_value();
            continue;
        }
        if (argument == "--netplay-checkpoint") {
            parsed.checkpoint_path = take_value();
            continue;
        }
        parsed.launch_requested = true;
        if (argument == "--netplay-delay-sync" || argument == "--netplay-rollback") {
            parsed.rollback = argument == "--netplay-rollback";
            mode_chosen = true;
            continue;
        }
        if (argument == "--netplay-relay") {
            parsed.relay = true;
            continue;
        }
        if (!has_value) throw std::invalid_argument("missing value for " + argument);
        if (argument == "--netplay-bind") {
            parsed.bind = take_value();
            bind_given = true;
        } else if (argument == "--netplay-peer") {
            parsed.peer = take_value();
        } else if (argument == "--netplay-seat" || argument == "--netplay-session" ||
                   argument == "--netplay-delay" || argument == "--netplay-players") {
            uint32_t value = 0;
            if (!parse_u32(take_value(), value))
                throw std::invalid_argument("invalid value for " + argument);
            if (argument == "--netplay-seat") {
                parsed.seat = value;
                seat_given = true;
            } else if (argument == "--netplay-session") {
                parsed.session_id = value;
                session_given = true;
            } else if (argument == "--netplay-delay") {
                parsed.input_delay = value;
            } else {
                parsed.players = value;
            }
        } else if (argument == "--netplay-ports") {
            if (!parse_ports(take_value(), parsed.ports, port_count))
                throw std::invalid_argument("invalid value for " + argument);
            ports_given = true;
        } else {
            throw std::invalid_argument("unknown option " + argument);
        }
    }

    if (parsed.launch_requested) {
        // Decided after the loop because the player count may come later than any other option.
        // With no mode named, two players get rollback and three or more get delay sync.
        if (!mode_chosen) parsed.rollback = parsed.players <= 2;
        if (!bind_given || !seat_given || !session_given)
            throw std::invalid_argument("direct netplay requires bind, seat and session");
        // Compared here for the same reason. Without a port list the record's own ports stay, and
        // the initial 0,1,2,3 suits each count from two to four.
        if (ports_given && port_count != parsed.players)
            throw std::invalid_argument("--netplay-ports must name one port per player");
        parsed.validate();
    }
    // No check follows these assignments, so an exception from parsing or validate leaves both
    // arguments unchanged. The list is replaced after the loop, which holds references into it.
    launch = std::move(parsed);
    arguments = std::move(kept);
}

}  // namespace gbaostrel
