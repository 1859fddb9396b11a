// Linked demo sessions run through their translated code: session frames
// per second with two and four consoles, and the cost of a snapshot and of
// a load of a two-console session.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "digest/digest.h"
#include "exec_machine.h"
#include "gba/image/bios_image.h"
#include "runtime/multiplayer/multiplayer_session.h"

namespace {

using Session = gbaostrel::GbaMultiplayerSession;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Builds a session of `n` machines that all run the same ROM and share one link. The BIOS is
// attached by address, so the caller must keep it alive as long as the session.
std::unique_ptr<Session> make(int n, const gba::GbaBiosImage& bios,
                              const std::vector<uint8_t>& rom) {
    const std::string sha1 = sha1_hex(sha1_digest(rom.data(), rom.size()));
    Session::Config c;
    for (int32_t id = 0; id < n; ++id) {
        c.machines.push_back({id, "demo", sha1, 0});
        c.seats.push_back(id);
    }
    // Copies the seat list, which must be complete by now, and has to run before the config is
    // moved into the session.
    c.links.push_back({0, c.seats});
    auto s = std::make_unique<Session>(std::move(c));
    for (const auto& m : s->machines()) {
        m->bus.bios = &bios;
        m->console.load_cartridge({rom.data(), rom.size()});
        exec_test::set_up_save_media(m->bus, rom);
    }
    return s;
}

}  // namespace

int main() {
    const std::string dir = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/";
    gba::GbaBiosImage bios;
    std::string error;
    // The ROM is checked first, so the BIOS load is not tried when the ROM is unreadable.
    if (access((dir + "demo.gba").c_str(), R_OK) != 0 ||
        !bios.load(dir + "bios/ostrel_bios.bin", "", &error)) {
        std::fprintf(stderr, "bench_session: our demo or BIOS is not built\n");
        return 1;
    }
    const std::vector<uint8_t> rom = exec_test::read_file(dir + "demo.gba");
    const uint16_t keys[4] = {};
    for (int n : {2, 4}) {
        auto s = make(n, bios, rom);
        for (int f = 0; f < 30; ++f) s->run_frame(keys, n);  // past the BIOS intro's start
        constexpr int kFrames = 120;
        // Read after the warm-up, so that the difference taken below covers only the timed frames.
        const uint64_t slices = s->slices();
        const auto t = Clock::now();
        for (int f = 0; f < kFrames; ++f) s->run_frame(keys, n);
        // Counts frames of the whole session, not per console: 120 frames in half a second print
        // 240.0 for two consoles and four alike.
        std::printf("bench: session%d_fps: %.1f fps\n", n, kFrames / seconds_since(t));
        std::printf("bench: session%d_insns_per_frame: %.1f instructions\n", n,
                    static_cast<double>(s->slices() - slices) / kFrames);
    }
    auto s = make(2, bios, rom);
    for (int f = 0; f < 60; ++f) s->run_frame(keys, 2);
    constexpr int kRounds = 50;
    std::vector<uint8_t> bytes;
    auto t = Clock::now();
    // Keeps the last snapshot for the load loop below. Replacing the previous one is part of the
    // measured time.
    for (int i = 0; i < kRounds; ++i) bytes = s->snapshot();
    // Average per call in microseconds: 0.01 s for the 50 rounds prints 200.0.
    std::printf("bench: gbss_snapshot_us: %.1f us\n", seconds_since(t) * 1e6 / kRounds);
    t = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // Loads into the session that made the snapshot, so the machine setup matches; a refusal
        // ends the benchmark with exit code 1.
        if (!s->load_snapshot(bytes.data(), bytes.size(), &error)) {
            std::fprintf(stderr, "bench_session: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("bench: gbss_load_us: %.1f us\n", seconds_since(t) * 1e6 / kRounds);
    return 0;
}
