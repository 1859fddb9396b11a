// The link simulator: settings read from QNET_SIM_*, their clamps and
// refusals, loss and delay on an explicit clock, and the full hold queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "netplay/net/ostrel_net_link_sim.h"

namespace {
// Drives the simulator through create, hold, deliver and release, passing the time in as a number
// so that no test has to sleep. The environment cases go through set_env, where a null value
// unsets its variable, so nothing is left over from the case before. The simulator reports on
// stderr, which the tests capture and in places search; a capture has to be collected before the
// next one starts, as GoogleTest allows one at a time.
void set_env(const char* latency, const char* loss, const char* jitter, const char* seed) {
    const char* names[] = {"QNET_SIM_LATENCY_MS", "QNET_SIM_LOSS_PCT", "QNET_SIM_JITTER_MS",
                           "QNET_SIM_SEED"};
    const char* values[] = {latency, loss, jitter, seed};
    for (int i = 0; i < 4; ++i) {
        if (values[i] == nullptr)
            unsetenv(names[i]);
        else
            setenv(names[i], values[i], 1);
    }
}

// The environment belongs to the whole process, so the destructor clears the four variables
// however the test ends; otherwise later tests would pick up the last case.
struct EnvReset {
    ~EnvReset() { set_env(nullptr, nullptr, nullptr, nullptr); }
};
}  // namespace

TEST(LinkSimulator, SettingsFromTheEnvironment) {
    EnvReset reset;
    // The settings are compared only when a simulator is expected and created; a null line means
    // that no particular log text is required.
    struct Case {
        const char *latency, *loss, *jitter, *seed;
        bool engaged;
        OstrelNetLinkSimSettings settings;
        const char* line;
    };
    // An unusable value counts as unset for its own variable only: with latency "abc" and loss "5"
    // the simulator still engages, with latency 0. Too much loss or jitter is cut to its limit,
    // whereas latency 2500 is refused and leaves nothing to engage. Seed "0" selects the default
    // seed.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false, {}, nullptr},
        {"0", "0", nullptr, nullptr, false, {}, nullptr},
        {"80", nullptr, nullptr, nullptr, true, {80, 0, 0, 0x5EED1234u}, nullptr},
        {nullptr,
         "95",
         nullptr,
         nullptr,
         true,
         {0, 90, 0, 0x5EED1234u},
         "qnet: QNET_SIM_LOSS_PCT=95 clamped to 90"},
        {"2500",
         nullptr,
         nullptr,
         nullptr,
         false,
         {},
         "qnet: QNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling"},
        {"50",
         nullptr,
         "80",
         nullptr,
         true,
         {50, 0, 50, 0x5EED1234u},
         "qnet: QNET_SIM_JITTER_MS=80 clamped to the 50 ms latency"},
        {"10", nullptr, nullptr, "0", true, {10, 0, 0, 0x5EED1234u}, nullptr},
        {"10", nullptr, nullptr, "77", true, {10, 0, 0, 77}, nullptr},
        {"abc", "5", nullptr, nullptr, true, {0, 5, 0, 0x5EED1234u}, nullptr},
        {"", "", nullptr, nullptr, false, {}, nullptr},
        {"99999999999", nullptr, nullptr, nullptr, false, {}, nullptr},
    };
    for (const Case& c : cases) {
        set_env(c.latency, c.loss, c.jitter, c.seed);
        testing::internal::CaptureStderr();
        OstrelNetLinkSim* sim = link_sim_create_from_env();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sim != nullptr, c.engaged) << (c.latency ? c.latency : "-");
        if (sim != nullptr) {
            const OstrelNetLinkSimSettings s = link_sim_settings(sim);
            EXPECT_EQ(s.latency_ms, c.settings.latency_ms);
            EXPECT_EQ(s.loss_pct, c.settings.loss_pct);
            EXPECT_EQ(s.jitter_ms, c.settings.jitter_ms);
            EXPECT_EQ(s.seed, c.settings.seed);
            EXPECT_NE(log.find("qnet: *** LINK SIMULATOR ENGAGED ***"), std::string::npos);
        }
        // Stands outside the check for a simulator because the refused latency of 2500 logs its
        // line without creating one.
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        testing::internal::CaptureStderr();
        // Cases that do not engage pass null here, so release has to accept it.
        link_sim_release(sim);
        testing::internal::GetCapturedStderr();
    }
}

TEST(LinkSimulator, LatencyDelaysAndJitterSpreads) {
    testing::internal::CaptureStderr();
    OstrelNetLinkSim* sim = link_sim_create(80, true, 0, false, 0, 0);
    const uint8_t d[20] = {1};
    sockaddr_in from{};
    uint8_t out[1200];
    // Held at 1000 with 80 ms of latency, the datagram is due at 1080: a delivery at 1079 finds
    // nothing, and one at 1080 returns its 20 bytes.
    ASSERT_EQ(link_sim_hold(sim, d, sizeof d, from, 1000), 1);
    EXPECT_EQ(link_sim_deliver(sim, out, sizeof out, nullptr, 1079), 0);
    EXPECT_EQ(link_sim_deliver(sim, out, sizeof out, nullptr, 1080), 20);
    EXPECT_EQ(link_sim_hold(sim, d, 0, from, 1000), 0);     // refused: empty
    EXPECT_EQ(link_sim_hold(sim, d, 1201, from, 1000), 0);  // refused: too long
    link_sim_release(sim);

    // The requested jitter of 80 exceeds the latency of 50. Cut to 50, it gives delays from 50 -
    // 50 = 0 to 50 + 50 = 100, the range checked below.
    sim = link_sim_create(50, true, 0, false, 80, 0);
    uint64_t lowest = 1000, highest = 0;
    // Each datagram is held at time 0 and the clock is walked up from there, so the first time
    // that delivers it is its delay. The queue is empty again before the next round, which keeps
    // the measurements apart.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(link_sim_hold(sim, d, sizeof d, from, 0), 1);
        for (uint64_t t = 0; t <= 100; ++t)
            if (link_sim_deliver(sim, out, sizeof out, nullptr, t) > 0) {
                lowest = std::min(lowest, t);
                highest = std::max(highest, t);
                break;
            }
    }
    EXPECT_LE(highest, 100u);
    EXPECT_LT(lowest, 20u);
    EXPECT_GT(highest, 80u);
    link_sim_release(sim);
    testing::internal::GetCapturedStderr();
}

TEST(LinkSimulator, TheSameSeedDropsTheSameDatagrams) {
    testing::internal::CaptureStderr();
    // Returns one character per datagram, '1' for delivered and '0' for lost. With no latency a
    // kept datagram is due at once, so an empty delivery at time 0 means a loss.
    auto pattern = [](uint32_t seed) {
        OstrelNetLinkSim* sim = link_sim_create(0, false, 30, true, 0, seed);
        const uint8_t d[20] = {};
        sockaddr_in from{};
        uint8_t out[1200];
        std::string kept;
        for (int i = 0; i < 100; ++i) {
            link_sim_hold(sim, d, sizeof d, from, 0);
            kept += link_sim_deliver(sim, out, sizeof out, nullptr, 0) > 0 ? '1' : '0';
        }
        link_sim_release(sim);
        return kept;
    };
    const std::string a = pattern(0), b = pattern(0x5EED1234u), c = pattern(99);
    testing::internal::GetCapturedStderr();
    // Seed 0 stands for the default 0x5EED1234, so these two runs draw the same losses.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A 30 percent loss should drop about 30 of 100; the bounds accept 16 to 44.
    const auto dropped = std::count(a.begin(), a.end(), '0');
    EXPECT_GT(dropped, 15);
    EXPECT_LT(dropped, 45);
}

TEST(LinkSimulator, TheTwoHundredFiftySeventhDatagramIsDeliveredUndelayed) {
    testing::internal::CaptureStderr();
    OstrelNetLinkSim* sim = link_sim_create(100, true, 0, false, 0, 0);
    const uint8_t d[20] = {};
    sockaddr_in from{};
    // Everything is held at time 0 with 100 ms of latency and nothing is delivered in between, so
    // the queue fills to its limit of 256.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(link_sim_hold(sim, d, sizeof d, from, 0), 1);
    // The 0 tells the caller that the datagram was not queued and is still the caller's to pass
    // on.
    EXPECT_EQ(link_sim_hold(sim, d, sizeof d, from, 0), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link_sim_overflows(sim), 1u);
    EXPECT_NE(log.find("qnet: LINK SIMULATOR OVERFLOW — hold queue full at 256, delivering "
                       "undelayed (total 1)."),
              std::string::npos);
    // A datagram too long for the caller's buffer is dropped with its line.
    testing::internal::CaptureStderr();
    uint8_t small[8];
    EXPECT_EQ(link_sim_deliver(sim, small, sizeof small, nullptr, 100), 0);
    const std::string drop = testing::internal::GetCapturedStderr();
    EXPECT_NE(drop.find("qnet: link simulator dropping a 20-byte datagram into a 8-byte buffer"),
              std::string::npos);
    testing::internal::CaptureStderr();
    link_sim_release(sim);
    const std::string released = testing::internal::GetCapturedStderr();
    // The overflowed datagram is not part of held, and the one lost to the short buffer is not
    // part of dropped, which stays 0.
    EXPECT_NE(released.find("qnet: link simulator released — held=256 dropped=0 overflow=1 peak "
                            "queue=256"),
              std::string::npos);
}
