// Rollback matches of two and three peers: each peer is its own process (the
// pacing is process-wide) running rb_test_peer on 127.0.0.1. The environment
// of the CTest case (forced mispredicts, the link simulator) reaches every
// peer; per-peer keys travel as --env arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rb_match_run.h"

namespace {

using rb_match::PeerResult;
using rb_match::run_match;
using rb_match::run_peers;

const char* shape_arg() {
    const char* s = std::getenv("RB_TEST_SHAPE");
    return s && s[0] ? s : "1";
}

// The first log line holding `needle`, or nothing.
std::string first_line_with(const PeerResult& r, const std::string& needle) {
    const size_t at = r.log.find(needle);
    if (at == std::string::npos) return {};
    const size_t begin = r.log.rfind('\n', at);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    return r.log.substr(from, r.log.find('\n', at) - from);
}

void expect_clean(const PeerResult& r, const char* who) {
    EXPECT_EQ(r.status, 0) << who << "\n" << r.log.substr(0, 4000);
    EXPECT_EQ(r.lines_with("LOST"), 0u) << who << ": " << first_line_with(r, "LOST");
    EXPECT_EQ(r.lines_with("diverged"), 0u) << who << ": " << first_line_with(r, "diverged");
}

// Ticks below `ticks` at which some peer's digest differs from seat 0's.
uint32_t ticks_differing(const std::vector<PeerResult>& peers, uint32_t ticks) {
    uint32_t differing = 0;
    for (uint32_t t = 0; t < ticks; ++t) {
        const auto first = peers[0].digests.find(t);
        bool same = first != peers[0].digests.end();
        for (const PeerResult& p : peers) {
            const auto it = p.digests.find(t);
            same = same && it != p.digests.end() && it->second == first->second;
        }
        differing += same ? 0 : 1;
    }
    return differing;
}

// Ticks below `ticks` at which some peer last ran with a row of seat S that
// is not the row seat S itself sampled (its own rows are never predicted):
// a mispredicted row that no correction replaced.
uint32_t ticks_with_uncorrected_rows(const std::vector<PeerResult>& peers, uint32_t ticks) {
    uint32_t wrong = 0;
    for (uint32_t t = 0; t < ticks; ++t) {
        bool right = true;
        for (const PeerResult& p : peers) {
            const auto it = p.rows.find(t);
            right = right && it != p.rows.end() && it->second.size() == peers.size();
            for (size_t seat = 0; right && seat < peers.size(); ++seat) {
                const auto own = peers[seat].rows.find(t);
                right = own != peers[seat].rows.end() && own->second.size() == peers.size() &&
                        it->second[seat] == own->second[seat];
            }
        }
        wrong += right ? 0 : 1;
    }
    return wrong;
}

TEST(RbMatch, ForcedMispredictsReplayAndAgreeAtEveryTick) {
    auto [a, b] = run_match({"--shape", shape_arg()}, {"--shape", shape_arg()});
    expect_clean(a, "seat 0");
    expect_clean(b, "seat 1");
    EXPECT_EQ(a.number("sim"), 1240u);
    EXPECT_EQ(b.number("sim"), 1240u);
    EXPECT_GT(a.number("resim") + b.number("resim"), 0u);
    EXPECT_GT(a.number("episodes"), 0u);
    EXPECT_GT(a.lines_with("RB committed epoch="), 0u);
    ASSERT_GE(a.digests.size(), 1200u);
    ASSERT_GE(b.digests.size(), 1200u);
    uint32_t differing = 0;
    for (uint32_t t = 0; t < 1200; ++t)
        if (a.digests[t] != b.digests[t]) ++differing;
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(a.number("quiesce"), 2u);
    EXPECT_EQ(b.number("quiesce"), 2u);
    EXPECT_EQ(ticks_with_uncorrected_rows({a, b}, 1200), 0u);
}

// Every correction waits (QNET_RB_DELAY_CORRECTION=80 from the case) until
// the span from its tick to the tip is longer than one 64-row seal, as after
// a long host stall. The episode replays the first 64 rows and the rest runs
// again live: no correction is lost and both peers agree at every tick. A
// correction made in the last 80 ticks is still waiting when the match
// drains, so those ticks are not compared.
TEST(RbMatch, ACorrectionOlderThanOneSealStillReachesBothPeers) {
    const std::vector<std::string> args = {"--shape", shape_arg(), "--ticks", "600"};
    constexpr uint32_t kSettled = 600 - 80;
    auto [a, b] = run_match(args, args);
    expect_clean(a, "seat 0");
    expect_clean(b, "seat 1");
    EXPECT_GT(a.lines_with("RB episode split") + b.lines_with("RB episode split"), 0u)
        << a.log.substr(0, 4000);
    EXPECT_GT(a.lines_with("RB committed epoch=") + b.lines_with("RB committed epoch="), 0u);
    EXPECT_EQ(ticks_differing({a, b}, kSettled), 0u);
    EXPECT_EQ(ticks_with_uncorrected_rows({a, b}, kSettled), 0u);
}

// A random schedule drawn from RB_PROPERTY_SEED: loss, latency and jitter
// (which reorders datagrams) on each side, the forced mispredict period and
// the replay shape. Whatever the schedule, both peers end with the same
// digest at every tick and every tick ran with the rows each seat sampled.
TEST(RbMatch, RandomSchedulesAgreeAtEveryTick) {
    const char* seed_text = std::getenv("RB_PROPERTY_SEED");
    ASSERT_TRUE(seed_text && seed_text[0]);
    const uint32_t seed = uint32_t(std::strtoul(seed_text, nullptr, 10));
    std::mt19937 rng(seed);
    auto pick = [&rng](uint32_t lo, uint32_t hi) { return lo + uint32_t(rng() % (hi - lo + 1)); };
    const uint32_t loss = pick(0, 12), latency = pick(1, 10), jitter = pick(0, latency);
    const uint32_t period = pick(2, 11);
    const std::string shape = std::to_string(pick(0, 1));
    constexpr uint32_t kTicks = 400;
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ": loss " << loss << "% latency " << latency << " ms jitter "
                 << jitter << " ms mispredict " << period << " shape " << shape);
    std::vector<std::vector<std::string>> seats(2);
    for (size_t seat = 0; seat < seats.size(); ++seat)
        seats[seat] = {"--shape", shape,
                       "--ticks", std::to_string(kTicks),
                       "--env",   "QNET_SIM_LOSS_PCT=" + std::to_string(loss),
                       "--env",   "QNET_SIM_LATENCY_MS=" + std::to_string(latency),
                       "--env",   "QNET_SIM_JITTER_MS=" + std::to_string(jitter),
                       "--env",   "QNET_SIM_SEED=" + std::to_string(seed * 2 + seat + 1),
                       "--env",   "QNET_RB_FORCE_MISPREDICT=" + std::to_string(period),
                       "--env",   "QNET_RB_EPISODE_TIMEOUT_MS=500"};
    const std::vector<PeerResult> peers = run_peers(seats);
    expect_clean(peers[0], "seat 0");
    expect_clean(peers[1], "seat 1");
    EXPECT_GT(peers[0].number("resim") + peers[1].number("resim"), 0u);
    EXPECT_EQ(ticks_differing(peers, kTicks), 0u);
    EXPECT_EQ(ticks_with_uncorrected_rows(peers, kTicks), 0u);
}

// Three peers at half the two-peer pace: three processes share the cores.
TEST(RbMatch, ThreePeersWithForcedMispredictsAgreeAtEveryTick) {
    const std::vector<std::string> args = {"--shape", shape_arg(),   "--ticks",
                                           "400",     "--period-ms", "8"};
    const std::vector<PeerResult> peers = run_peers({args, args, args});
    for (const PeerResult& p : peers) {
        expect_clean(p, "peer");
        EXPECT_EQ(p.number("sim"), 440u);
        EXPECT_EQ(p.lines_with(") with every peer"), 1u);
        EXPECT_EQ(p.number("quiesce"), 2u);
    }
    EXPECT_GT(peers[0].number("resim") + peers[1].number("resim") + peers[2].number("resim"), 0u);
    EXPECT_EQ(ticks_differing(peers, 400), 0u);
    EXPECT_EQ(ticks_with_uncorrected_rows(peers, 400), 0u);
}

// With three players a state that differs at one tick is not only reported:
// an episode replays it, and every peer ends with the same digests. The
// repair opens after the chain's settle time (300 ms or more) and its span
// must fit the 64-row seal mask, so this match plays at a game's pace.
TEST(RbMatch, AStateDivergentAtOneTickIsRepairedAmongThreePeers) {
    const std::vector<std::string> args = {"--ticks", "360",   "--period-ms",
                                           "12",      "--env", "QNET_RB_LOCKSTEP=1"};
    std::vector<std::string> flipped = args;
    flipped.insert(flipped.end(), {"--flip", "150"});
    const std::vector<PeerResult> peers = run_peers({args, args, flipped});
    size_t repairs = 0;
    for (const PeerResult& p : peers) {
        EXPECT_EQ(p.status, 0) << p.log.substr(0, 3000);
        EXPECT_EQ(p.lines_with("ADVISORY: not acted on."), 0u);
        EXPECT_EQ(p.lines_with("LOST"), 0u);
        repairs += p.lines_with("RB chain repair tick=150 ");
    }
    EXPECT_GT(repairs, 0u) << peers[2].log.substr(0, 3000);
    EXPECT_EQ(ticks_differing(peers, 360), 0u);
}

TEST(RbMatch, ForcedForksPinLockstepThenPredictAgain) {
    auto [a, b] = run_match({"--shape", shape_arg()}, {"--shape", shape_arg()});
    EXPECT_EQ(a.status, 0) << a.log.substr(0, 4000);
    EXPECT_EQ(b.status, 0);
    EXPECT_GT(a.number("forks") + b.number("forks"), 0u);
    const PeerResult& forked = a.number("forks") ? a : b;
    EXPECT_GT(forked.lines_with("RB BASELINE FORK tick="), 0u);
    EXPECT_GT(forked.lines_with("RB lockstep for 60 ticks"), 0u);
    EXPECT_GT(forked.lines_with("RB lockstep released at"), 0u);
    // Prediction resumes after the lockstep: forced rows are invented again.
    const size_t released = forked.log.find("RB lockstep released at");
    ASSERT_NE(released, std::string::npos);
    EXPECT_NE(forked.log.find("(invent + corrupt)", released), std::string::npos);
}

TEST(RbMatch, ABootForkOnOnePeerRefusesBoth) {
    auto [a, b] = run_match({}, {"--env", "QNET_RB_FORCE_BOOT_FORK=1"});
    for (const PeerResult* r : {&a, &b}) {
        EXPECT_EQ(r->text("refusal"), "boot_digest_mismatch") << r->log.substr(0, 3000);
        EXPECT_EQ(r->number("lobby"), 1u);
        EXPECT_EQ(r->lines_with("RB BOOT DIGEST MISMATCH"), 1u);
        EXPECT_EQ(r->lines_with("RB match refused (boot_digest_mismatch)"), 1u);
        EXPECT_LE(r->number("sim"), 1u);
    }
}

TEST(RbMatch, AnAllowedBootForkPlaysOn) {
    auto [a, b] = run_match({"--env", "QNET_RB_ALLOW_BOOT_FORK=1", "--ticks", "200"},
                            {"--env", "QNET_RB_FORCE_BOOT_FORK=1", "--env",
                             "QNET_RB_ALLOW_BOOT_FORK=1", "--ticks", "200"});
    for (const PeerResult* r : {&a, &b}) {
        EXPECT_EQ(r->text("refusal"), "-");
        EXPECT_EQ(r->number("lobby"), 0u);
        EXPECT_EQ(r->lines_with("QNET_RB_ALLOW_BOOT_FORK=1 — continuing anyway"), 1u);
        EXPECT_EQ(r->number("sim"), 240u);
    }
}

TEST(RbMatch, AStateDivergentAtOneTickStallsTheChainOnBothPeers) {
    auto [a, b] = run_match({"--ticks", "700", "--env", "QNET_RB_LOCKSTEP=1"},
                            {"--ticks", "700", "--env", "QNET_RB_LOCKSTEP=1", "--flip", "500"});
    for (const PeerResult* r : {&a, &b}) {
        EXPECT_EQ(r->lines_with("RB chain stall tick=500 "), 1u) << r->log.substr(0, 3000);
        EXPECT_EQ(r->lines_with("ADVISORY: not acted on."), 1u);
    }
}

TEST(RbMatch, AQuiesceRequestedOnOnePeerDrainsBoth) {
    auto [a, b] =
        run_match({"--quiesce-one", "--ticks", "300"}, {"--quiesce-one", "--ticks", "300"});
    for (const PeerResult* r : {&a, &b}) {
        EXPECT_EQ(r->status, 0) << r->log.substr(0, 3000);
        EXPECT_EQ(r->number("quiesce"), 2u);
        EXPECT_EQ(r->number("busy"), 0u);
        EXPECT_EQ(r->lines_with("RB quiesced at sim="), 1u);
    }
    EXPECT_EQ(a.lines_with("(host request)"), 1u);
    EXPECT_EQ(b.lines_with("(the peer is draining)"), 1u);
}

// The identity exchange and the host's mod set. Each row runs one match.
struct ModSetCase {
    const char* name;
    std::vector<std::string> seat0, seat1;
    const char* refusal;                 // "-" when the match plays on
    std::vector<const char*> both_log;   // lines each peer logs once or more
    std::vector<const char*> host_log;   // lines seat 0 logs
    std::vector<const char*> guest_log;  // lines seat 1 logs
};

class RbModSet : public ::testing::TestWithParam<ModSetCase> {};

TEST_P(RbModSet, BothPeersDecideAlike) {
    const ModSetCase& c = GetParam();
    std::vector<std::string> seat0 = c.seat0, seat1 = c.seat1;
    for (auto* args : {&seat0, &seat1}) args->insert(args->end(), {"--ticks", "200"});
    auto [a, b] = run_match(seat0, seat1);
    const bool plays = std::string(c.refusal) == "-";
    for (const PeerResult* r : {&a, &b}) {
        SCOPED_TRACE(r == &a ? "seat 0" : "seat 1");
        EXPECT_EQ(r->text("refusal"), c.refusal) << r->log.substr(0, 3000);
        EXPECT_EQ(r->number("lobby"), plays ? 0u : 1u);
        if (plays)
            EXPECT_EQ(r->number("sim"), 240u);
        else
            EXPECT_LE(r->number("sim"), 1u);
        for (const char* line : c.both_log) EXPECT_GT(r->lines_with(line), 0u) << line;
    }
    for (const char* line : c.host_log) EXPECT_GT(a.lines_with(line), 0u) << line;
    for (const char* line : c.guest_log) EXPECT_GT(b.lines_with(line), 0u) << line;
}

const ModSetCase kModSetCases[] = {
    {"ForcedContentMismatchRefusesBoth",
     {},
     {"--env", "QNET_RB_FORCE_MOD_MISMATCH=1"},
     "mod_set_mismatch",
     {"MOD SETS DIFFER ", "RB match refused (mod_set_mismatch)"},
     {},
     {}},
    {"AllowedContentMismatchPlaysOn",
     {"--env", "QNET_RB_ALLOW_MOD_MISMATCH=1"},
     {"--env", "QNET_RB_FORCE_MOD_MISMATCH=1", "--env", "QNET_RB_ALLOW_MOD_MISMATCH=1"},
     "-",
     {"MOD SETS DIFFER ", "QNET_RB_ALLOW_MOD_MISMATCH=1 — continuing anyway"},
     {},
     {}},
    {"EqualSetsAgree",
     {"--modset", "speed,widescreen"},
     {"--modset", "speed,widescreen"},
     "-",
     {},
     {"peer confirmed the mod set (seat 1)"},
     {"host mod set accepted:\nspeed,widescreen"}},
    {"ASetTheGuestCannotRunRefusesBoth",
     {"--modset", "speed"},
     {"--modset", "widescreen"},
     "mod_set_not_agreed",
     {"MOD SET NOT AGREED — "},
     {"peer (seat 1) reports: this peer runs \"widescreen\""},
     {"Your settings were NOT changed"}},
    {"TheForcedSetReplacesTheHostsText",
     {"--modset", "speed", "--env", "QNET_RB_FORCE_MODSET=widescreen"},
     {"--modset", "widescreen"},
     "-",
     {},
     {"peer confirmed the mod set (seat 1)"},
     {"host mod set accepted:\nwidescreen"}},
};

INSTANTIATE_TEST_SUITE_P(ModSet, RbModSet, ::testing::ValuesIn(kModSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
