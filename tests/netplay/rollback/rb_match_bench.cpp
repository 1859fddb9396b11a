// A two-peer rollback match on 127.0.0.1 with forced mispredicts (every
// seventh remote row), each peer its own process paced as fast as the
// pacing admits ticks: live ticks per second of playing time, and the
// ticks replayed per live tick.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rb_match_run.h"

int main() {
    constexpr uint32_t kTicks = 1200;
    const std::vector<std::string> args = {"--ticks",     std::to_string(kTicks),
                                           "--period-ms", "0",
                                           "--env",       "QNET_RB_FORCE_MISPREDICT=7"};
    const std::vector<rb_match::PeerResult> peers = rb_match::run_peers({args, args});
    uint32_t play_ms = 0;
    uint64_t resim = 0, sim = 0;
    for (const rb_match::PeerResult& p : peers) {
        if (p.status != 0 || p.number("play_ms") == 0) {
            std::fprintf(stderr, "bench_rb_match: a peer failed (status %d)\n%s\n", p.status,
                         p.log.substr(0, 2000).c_str());
            return 1;
        }
        play_ms = std::max(play_ms, p.number("play_ms"));
        resim += p.number("resim");
        sim += p.number("sim");
    }
    std::printf("bench: rb_ticks_per_s: %.1f ticks/s\n", (kTicks - 1) * 1000.0 / play_ms);
    std::printf("bench: rb_resim_share: %.3f replayed/live\n", double(resim) / double(sim));
    return 0;
}
