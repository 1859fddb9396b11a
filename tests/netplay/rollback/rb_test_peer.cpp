// One peer of a two-peer rollback match over UDP on 127.0.0.1, driven by the
// deterministic test host. The rollback pacing is process-wide, so each peer
// of a test runs as its own process. Seat 0 binds an ephemeral port and
// prints "port N"; seat 1 is given it. Each peer plays until its sim passes
// the tick count, holds a little beyond it, waits until the hold settles
// and the quiesce drains (or the match is refused), keeps answering its
// peer for a while, then prints its figures, every tick's digest and the
// buttons of every seat each tick last ran with. With three or more seats
// seat 0 is the hub the others join.
//
// Arguments: --seat S [--seats N] [--peer PORT] [--shape 0|1] [--ticks N]
//            [--log PATH] [--flip TICK] [--env KEY=VALUE]... [--quiesce-one]
//            [--period-ms N] [--modset TEXT]
// --modset turns the mod set agreement on: seat 0 publishes TEXT, another
// seat accepts the host's set when it equals its own TEXT.
// RB_TEST_LIMIT_MS (default 25000) bounds how long a peer plays.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/qnet.h"
#include "netplay/rollback/rb_driver.h"
#include "rb_test_host.h"

namespace {

struct Options {
    uint32_t seat = 0;
    int32_t seats = 2;
    int peer_port = 0;
    int32_t shape = 1;
    uint32_t ticks = 1200;
    std::string log;
    uint32_t flip = 0xFFFFFFFFu;
    bool quiesce_one = false;
    uint32_t period_ms = 4;
    bool modset = false;
};

// The mod set callbacks carry no user data; one peer runs per process.
std::string g_own_modset;

int apply_modset(const char* host_set, char* out, uint32_t size) {
    if (g_own_modset == host_set) return 0;
    std::snprintf(out, size, "this peer runs \"%s\"", g_own_modset.c_str());
    return 1;
}

// Scripted input: each seat's buttons change every few frames.
void sample(uint32_t frame, OstrelNetInputSample* out, void* user) {
    const uint32_t seat = *static_cast<uint32_t*>(user);
    const uint32_t step = frame / (3 + seat);
    const uint32_t buttons = ((step + seat) * 2654435761u >> 9) & 0x03FF;
    out->size = 2;
    out->payload[0] = uint8_t(buttons);
    out->payload[1] = uint8_t(buttons >> 8);
}

void deliver(uint32_t, const OstrelNetInputSample*, uint8_t, void*) {}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--seat")
            o.seat = uint32_t(std::atoi(v)), ++i;
        else if (a == "--seats")
            o.seats = std::atoi(v), ++i;
        else if (a == "--modset")
            o.modset = true, g_own_modset = v, ++i;
        else if (a == "--peer")
            o.peer_port = std::atoi(v), ++i;
        else if (a == "--shape")
            o.shape = std::atoi(v), ++i;
        else if (a == "--ticks")
            o.ticks = uint32_t(std::atoi(v)), ++i;
        else if (a == "--log")
            o.log = v, ++i;
        else if (a == "--flip")
            o.flip = uint32_t(std::atoi(v)), ++i;
        else if (a == "--period-ms")
            o.period_ms = uint32_t(std::atoi(v)), ++i;
        else if (a == "--env")
            putenv(argv[++i]);
        else if (a == "--quiesce-one")
            o.quiesce_one = true;
    }
    // The driver's lines and the pacing's (which go to standard error) all
    // land in the log file.
    if (!o.log.empty() && !std::freopen(o.log.c_str(), "w", stderr)) return 2;
    FILE* log = stderr;

    OstrelNetConfig nc{};
    nc.seat_count = uint8_t(o.seats);
    nc.local_seat = uint8_t(o.seat);
    nc.input_delay = 3;
    nc.match_id = 0x52425445u;
    nc.session_key = 0x514E4554u;
    OstrelNetHost nh{};
    nh.sample_input = sample;
    nh.deliver_row = deliver;
    nh.user = &o.seat;
    OstrelNetSession* session = ostrel_net_create(&nc, &nh);
    const std::string peer = "127.0.0.1:" + std::to_string(o.peer_port);
    if (!session) return 3;
    const int opened =
        o.seat == 0 && o.seats > 2
            ? ostrel_net_open_udp_hub(session, "127.0.0.1:0")
            : ostrel_net_open_udp(session, "127.0.0.1:0", o.seat == 0 ? nullptr : peer.c_str());
    if (opened != 0) return 3;
    if (o.seat == 0) {
        std::printf("port %d\n", ostrel_net_bound_port(session));
        std::fflush(stdout);
    }

    RbTestHost host;
    host.flip_tick = o.flip;
    const uint64_t start = qnet_now_ms();
    host.clock = [start] { return uint32_t(qnet_now_ms() - start); };
    host.log_file = log;
    QnetRbHost table = host.table();

    int32_t delay = 3;
    QnetRbConfig cfg{};
    cfg.session = &session;
    cfg.local_seat = &o.seat;
    cfg.seat_count = &o.seats;
    cfg.input_delay = &delay;
    cfg.replay_shape = o.shape;
    cfg.snapshot_depth = uint32_t(host.snap_depth);
    cfg.driver_name = "rb_test_peer";
    QnetRbDriver* driver = qnet_rb_create();
    qnet_rb_set_identity(driver, 0x00C0FFEEu, 0x0000BEEFu);
    if (o.modset) qnet_rb_set_mod_set(driver, g_own_modset.c_str(), apply_modset, nullptr);
    if (!qnet_rb_start(driver, &cfg, &table)) return 4;

    // How long a peer may play before it gives up; slow builds raise it.
    const char* limit_text = std::getenv("RB_TEST_LIMIT_MS");
    const uint64_t limit_ms =
        limit_text && limit_text[0] ? std::strtoull(limit_text, nullptr, 10) : 25000;
    const uint32_t hold_tick = o.ticks + 40;
    bool hold_set = false, quiesce_asked = false;
    uint64_t done_at = 0, next_due = 0, played_at = 0, first_at = 0;
    int rc = 0;
    for (;;) {
        const uint64_t now = qnet_now_ms();
        if (now - start > limit_ms) {
            rc = 5;
            break;
        }
        ostrel_net_pump(session);
        int published = 0;
        if (now >= next_due || qnet_rb_busy(driver)) {
            published = qnet_rb_advance(driver);
            if (published) {
                host.run();
                qnet_rb_tick_done(driver);
                if (published == 1) next_due = now + o.period_ms;
            }
        }
        if (first_at == 0 && qnet_rb_sim_tick(driver) >= 1) first_at = now;
        if (!hold_set && qnet_rb_sim_tick(driver) >= o.ticks) {
            played_at = now;
            qnet_rb_hold_set(driver, hold_tick);
            hold_set = true;
        }
        const bool settled = hold_set && qnet_rb_hold_settled(driver);
        if (settled && !quiesce_asked && (!o.quiesce_one || o.seat == 0)) {
            qnet_rb_request_quiesce(driver);
            quiesce_asked = true;
        }
        const bool over = host.lobby_calls > 0 || (settled && qnet_rb_quiesce_state(driver) >= 2);
        if (over && done_at == 0) done_at = now;
        if (done_at && now - done_at > 1500) break;
        if (!published) ostrel_net_wait(session, 1);
    }

    std::printf("sim %u\n", qnet_rb_sim_tick(driver));
    std::printf("episodes %u\n", qnet_rb_episode_count(driver));
    std::printf("forks %u\n", qnet_rb_fork_count(driver));
    std::printf("resim %llu\n", static_cast<unsigned long long>(qnet_rb_ticks_resimulated(driver)));
    std::printf("lobby %d\n", host.lobby_calls);
    std::printf("quiesce %d\n", qnet_rb_quiesce_state(driver));
    std::printf("busy %d\n", qnet_rb_busy(driver));
    std::printf("refusal %s\n", qnet_rb_refusal(driver) ? qnet_rb_refusal(driver) : "-");
    std::printf("live_ms %llu\n", static_cast<unsigned long long>(qnet_now_ms() - start));
    // From the first admitted tick to the tick count: the playing time.
    std::printf("play_ms %llu\n",
                static_cast<unsigned long long>(played_at ? played_at - first_at : 0));
    for (const auto& [tick, digest] : host.tick_digest) std::printf("d %u %08x\n", tick, digest);
    for (const auto& [tick, buttons] : host.tick_buttons) {
        std::printf("r %u", tick);
        for (uint16_t b : buttons) std::printf(" %x", b);
        std::printf("\n");
    }
    std::fflush(stdout);
    qnet_rb_destroy(driver);
    ostrel_net_destroy(session);
    return rc;
}
