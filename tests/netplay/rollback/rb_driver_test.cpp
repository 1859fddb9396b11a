// The rollback driver without a peer: start refusals, the configuration
// keys, the prediction default, and the quiesce time-out on a fake clock.
#include "netplay/rollback/rb_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "netplay/net/ostrel_net.h"
#include "rb_test_host.h"

namespace {

// Builds a driver with a configuration that starts as it stands, so each case changes only what it
// is about. The configuration holds addresses of the fields here: a case may set seat, delay or
// session after construction and the start reads the new value. For the same reason the fixture
// must not be copied or moved. The session pointer may still be null at the start; only a missing
// binding is refused.
struct Fixture {
    RbTestHost host;
    uint32_t clock = 0;
    OstrelNetSession* session = nullptr;
    uint32_t seat = 0;
    int32_t seats = 2, delay = 3, prediction = 0;
    QnetRbConfig cfg{};
    QnetRbDriver* driver = qnet_rb_create();
    Fixture() {
        // Routes the host's clock to the field, so time moves only when a case moves it.
        host.clock = [this] { return clock; };
        cfg.session = &session;
        cfg.local_seat = &seat;
        cfg.seat_count = &seats;
        cfg.input_delay = &delay;
        cfg.prediction = &prediction;
        // A replay shape of 1 starts without run_tick; 0 is the inline shape that requires it.
        cfg.replay_shape = 1;
    }
    ~Fixture() {
        // The driver goes first, because it reaches the session through the binding that the next
        // line invalidates.
        qnet_rb_destroy(driver);
        ostrel_net_destroy(session);
    }
    std::string start_line() const {
        for (const std::string& l : host.lines)
            if (l.find("ROLLBACK start") != std::string::npos) return l;
        // No start line gives an empty string, so a search in it fails and the case reports it.
        return {};
    }
};

TEST(RbDriverStart, EachMissingRequiredSlotIsNamed) {
    struct Case {
        const char* name;
        void (*clear)(QnetRbHost&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer. The name
    // in each row must be the slot's own name, since the driver prints it in its refusal.
    const Case cases[] = {
        {"snap_save", [](QnetRbHost& h) { h.snap_save = nullptr; }},
        {"snap_load", [](QnetRbHost& h) { h.snap_load = nullptr; }},
        {"snap_has", [](QnetRbHost& h) { h.snap_has = nullptr; }},
        {"snap_oldest", [](QnetRbHost& h) { h.snap_oldest = nullptr; }},
        {"snap_drop_after", [](QnetRbHost& h) { h.snap_drop_after = nullptr; }},
        {"publish", [](QnetRbHost& h) { h.publish = nullptr; }},
        {"resim_begin", [](QnetRbHost& h) { h.resim_begin = nullptr; }},
        {"resim_end", [](QnetRbHost& h) { h.resim_end = nullptr; }},
        {"digest_master", [](QnetRbHost& h) { h.digest_master = nullptr; }},
        {"digest_parts", [](QnetRbHost& h) { h.digest_parts = nullptr; }},
        {"decode_sample", [](QnetRbHost& h) { h.decode_sample = nullptr; }},
        {"neutral_row", [](QnetRbHost& h) { h.neutral_row = nullptr; }},
        {"request_return_to_lobby", [](QnetRbHost& h) { h.request_return_to_lobby = nullptr; }},
        {"now_ms", [](QnetRbHost& h) { h.now_ms = nullptr; }},
    };
    for (const Case& c : cases) {
        // A new fixture for each row keeps the line count at one and leaves the other slots
        // filled.
        Fixture f;
        QnetRbHost h = f.host.table();
        c.clear(h);
        EXPECT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 0) << c.name;
        const std::string want = std::string("host callback ") + c.name + " is missing";
        EXPECT_EQ(f.host.count_lines(want), 1u) << c.name;
        // A refused start leaves a driver that can still be called, but it advances nothing.
        EXPECT_EQ(qnet_rb_advance(f.driver), 0);
    }
}

TEST(RbDriverStart, TheInlineShapeNeedsRunTick) {
    Fixture f;
    QnetRbHost h = f.host.table();
    h.run_tick = nullptr;
    EXPECT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    // The same driver and table were accepted a moment ago; only the shape changes, so the refusal
    // comes from that alone.
    f.cfg.replay_shape = 0;
    EXPECT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 0);
    EXPECT_EQ(f.host.count_lines("run_tick (required by QNET_RB_REPLAY_INLINE)"), 1u);
}

TEST(RbDriverStart, NoConfigNoHostOrNoSessionBindingIsRefused) {
    Fixture f;
    QnetRbHost h = f.host.table();
    EXPECT_EQ(qnet_rb_start(f.driver, nullptr, &h), 0);
    EXPECT_EQ(qnet_rb_start(f.driver, &f.cfg, nullptr), 0);
    // Removes the binding itself, unlike the fixture's usual state, where the binding exists and
    // points at a null session.
    f.cfg.session = nullptr;
    EXPECT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 0);
    EXPECT_EQ(f.host.count_lines("RB start with no session binding"), 1u);
    EXPECT_EQ(qnet_rb_start(nullptr, &f.cfg, &h), 0);
}

TEST(RbDriverStart, PredictionDefaultFollowsTheConfig) {
    struct Case {
        int32_t prediction, delay;
        const char* want;
    } const cases[] = {{1, 20, "P=16"}, {1, 0, "P=6"}, {3, 0, "P=3"}, {0, 4, "P=8"}};
    // A prediction of 3 is used as given, while 0 and 1 are replaced by a default. The expected
    // values agree with the delay plus 4, kept between 6 and 16: delay 20 gives 16, delay 0 gives
    // 6 and delay 4 gives 8.
    for (const Case& c : cases) {
        Fixture f;
        f.prediction = c.prediction;
        f.delay = c.delay;
        QnetRbHost h = f.host.table();
        ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
        EXPECT_NE(f.start_line().find(c.want), std::string::npos) << f.start_line();
    }
}

TEST(RbDriverStart, AnObserverPinsLockstep) {
    Fixture f;
    // Two seats are numbered 0 and 1, so seat 2 is outside the players and makes this peer an
    // observer.
    f.seat = 2;
    QnetRbHost h = f.host.table();
    ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    EXPECT_EQ(f.host.count_lines("LOCKSTEP pinned on — remote input is never predicted (observer)"),
              1u);
}

TEST(RbDriverStart, AnAdvanceBeforeTheSessionRunsPublishesNothing) {
    Fixture f;
    OstrelNetConfig nc{};
    nc.seat_count = 2;
    nc.input_delay = 3;
    OstrelNetHost nh{};
    nh.sample_input = [](uint32_t, OstrelNetInputSample*, void*) {};
    nh.deliver_row = [](uint32_t, const OstrelNetInputSample*, uint8_t, void*) {};
    // The configuration already holds the address of this pointer, so assigning it is enough for
    // the driver to find the session. The fixture destroys it.
    f.session = ostrel_net_create(&nc, &nh);
    QnetRbHost h = f.host.table();
    ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    EXPECT_EQ(qnet_rb_advance(f.driver), 0);
    EXPECT_EQ(qnet_rb_sim_tick(f.driver), 0u);
    EXPECT_EQ(f.host.published, 0u);
}

TEST(RbDriverQuiesce, ABareSessionTimesOutAfterTenSecondsOfTheClock) {
    Fixture f;
    OstrelNetConfig nc{};
    nc.seat_count = 2;
    nc.input_delay = 3;
    OstrelNetHost nh{};
    nh.sample_input = [](uint32_t, OstrelNetInputSample*, void*) {};
    nh.deliver_row = [](uint32_t, const OstrelNetInputSample*, uint8_t, void*) {};
    f.session = ostrel_net_create(&nc, &nh);
    QnetRbHost h = f.host.table();
    ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    EXPECT_EQ(qnet_rb_quiesce_state(nullptr), 0);
    EXPECT_EQ(qnet_rb_quiesce_state(f.driver), 0);
    f.clock = 1000;
    qnet_rb_request_quiesce(f.driver);
    EXPECT_EQ(qnet_rb_quiesce_state(f.driver), 1);
    // Steps of 250 ms hit 11,000 exactly, which is 10,000 ms after the request and must still be
    // waiting: the limit has to be exceeded, not just reached.
    for (f.clock = 1000; f.clock <= 11000; f.clock += 250) {
        qnet_rb_advance(f.driver);
        ASSERT_EQ(qnet_rb_quiesce_state(f.driver), 1) << f.clock;
    }
    // The loop left the clock at 11,250, but the driver last ran at 11,000, so for it time still
    // moves forward, by one millisecond.
    f.clock = 11001;
    qnet_rb_advance(f.driver);
    EXPECT_EQ(qnet_rb_quiesce_state(f.driver), 3);
    EXPECT_EQ(f.host.count_lines("RB quiesce TIMED OUT after 10001 ms"), 1u);
}

// Cases run by the environment cases below, one process each.
TEST(RbDriverEnv, AnEmptyPrefixedVariableWins) {
    Fixture f;
    f.cfg.env_prefix = "GBA_RB";
    QnetRbHost h = f.host.table();
    ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    // The space after the 1 keeps a value such as 10 from matching.
    EXPECT_NE(f.start_line().find("snap_interval=1 "), std::string::npos) << f.start_line();
    char name[96];
    EXPECT_STREQ(qnet_rb_config_text(f.driver, "SNAP_INTERVAL", name, sizeof name), "");
    // The buffer receives the name of the variable that gave the answer, here the one with the
    // configured prefix.
    EXPECT_STREQ(name, "GBA_RB_SNAP_INTERVAL");
}

TEST(RbDriverEnv, OutOfRangeOrMalformedGiveTheDefault) {
    Fixture f;
    QnetRbHost h = f.host.table();
    ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    // 7 is the default for the fixture's delay of 3, that is 3 + 4, so the variable's own value
    // was not used.
    EXPECT_NE(f.start_line().find("P=7 "), std::string::npos) << f.start_line();
}

TEST(RbDriverEnv, LockstepPinsUnlessItStartsWithZero) {
    Fixture f;
    QnetRbHost h = f.host.table();
    ASSERT_EQ(qnet_rb_start(f.driver, &f.cfg, &h), 1);
    // Reads the same variable as the driver, so one case serves each value it is run with. Unset,
    // empty and a leading zero expect no line.
    const char* value = std::getenv("QNET_RB_LOCKSTEP");
    const bool pins = value && value[0] && value[0] != '0';
    EXPECT_EQ(f.host.count_lines("LOCKSTEP pinned on — remote input is never predicted "
                                 "(QNET_RB_LOCKSTEP)"),
              pins ? 1u : 0u);
}

}  // namespace
