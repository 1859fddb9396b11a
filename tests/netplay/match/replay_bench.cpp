// The cost of one replayed tick of a two-console match: the timeline loads
// the snapshot of a tick from its ring and runs that tick again, as an
// episode's replay does.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "digest/digest.h"
#include "exec_machine.h"
#include "gba/image/bios_image.h"
#include "netplay/match/match_timeline.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Runs two linked consoles on the demo ROM through 120 live ticks, then times 200 rounds that load
// one snapshot and run its tick again, and prints the mean. All control goes through the
// timeline's rollback callbacks. The save and resim_begin come before the timer starts and
// resim_end after it stops, so the figure covers snap_load, publish and run_tick alone.
int main() {
    const std::string dir = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/";
    gba::GbaBiosImage bios;
    std::string error;
    if (!bios.load(dir + "bios/ostrel_bios.bin", "", &error)) {
        std::fprintf(stderr, "bench_netplay_replay: our demo or BIOS is not built\n");
        return 1;
    }
    const std::vector<uint8_t> rom = exec_test::read_file(dir + "demo.gba");
    const std::string sha1 = sha1_hex(sha1_digest(rom.data(), rom.size()));
    gbaostrel::GbaMultiplayerSession::Config c;
    for (int32_t id = 0; id < 2; ++id) c.machines.push_back({id, "demo", sha1, 0});
    c.seats = {0, 1};
    c.links.push_back({0, c.seats});
    gbaostrel::GbaMultiplayerSession session(std::move(c));
    for (const auto& m : session.machines()) {
        m->bus.bios = &bios;
        m->console.load_cartridge({rom.data(), rom.size()});
        exec_test::set_up_save_media(m->bus, rom);
    }
    gbaostrel::GbaMatchTimeline timeline(session);
    const QnetRbHost& h = timeline.rollback_host();
    RbeInputRow rows[2] = {};
    rows[0].present = rows[1].present = 1;
    // The tick is read from the timeline on every call, so the rows follow it both after a
    // finished tick and after a snapshot load.
    auto run = [&](int replay) {
        rows[0].tick = rows[1].tick = timeline.sim_tick();
        h.publish(h.user, timeline.sim_tick(), rows, 2, replay);
        return h.run_tick(h.user, timeline.sim_tick());
    };
    for (int i = 0; i < 120; ++i) run(0);  // past the boot
    if (!h.snap_save(h.user, timeline.sim_tick())) return 1;
    const uint32_t tick = timeline.sim_tick();
    constexpr int kRounds = 200;
    h.resim_begin(h.user);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // Without the load, run(1) would go on to later ticks instead of repeating the saved one.
        if (!h.snap_load(h.user, tick) || !run(1)) {
            std::fprintf(stderr, "bench_netplay_replay: %s\n", timeline.error().c_str());
            return 1;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    h.resim_end(h.user);
    // The mean of all rounds: 300 ms over 200 rounds prints 1.500.
    std::printf("bench: netplay_replay_ms_per_tick: %.3f ms\n", ms / kRounds);
    return 0;
}
