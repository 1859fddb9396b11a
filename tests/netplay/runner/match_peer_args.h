// The command line of one seat of a two-seat match on 127.0.0.1: seat 0
// binds port_base, seat 1 binds the next port and joins seat 0; each seat
// keeps its save and paired checkpoint in dir/a or dir/b. `more` comes
// before the build tree's game.toml.
#pragma once

#include <string>
#include <vector>

#include "../../runtime/session/temp_dir.h"

inline std::vector<std::string> match_peer_args(const TempDir& dir, const std::string& build_dir,
                                                int seat, int port_base,
                                                const std::vector<std::string>& more = {}) {
    const std::string me = dir.file(seat == 0 ? "a" : "b");
    std::vector<std::string> args = {"--netplay-bind",
                                     "127.0.0.1:" + std::to_string(port_base + seat),
                                     "--netplay-seat",
                                     std::to_string(seat),
                                     "--netplay-session",
                                     "9",
                                     "--netplay-checkpoint",
                                     me + "/pair.paired",
                                     "--save",
                                     me + "/own.sav"};
    if (seat == 1)
        args.insert(args.end(), {"--netplay-peer", "127.0.0.1:" + std::to_string(port_base)});
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(build_dir + "/game.toml");
    return args;
}
