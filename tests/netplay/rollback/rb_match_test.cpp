// Two-peer rollback matches: each peer is its own process (the pacing is
// process-wide) running rb_test_peer on 127.0.0.1. The environment of the
// CTest case (forced mispredicts, the link simulator) reaches both peers;
// per-peer keys travel as --env arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct PeerResult {
    int status = -1;
    std::map<std::string, std::string> values;
    std::map<uint32_t, uint32_t> digests;
    std::string log;
    uint32_t number(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? 0 : uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
    }
    std::string text(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    size_t lines_with(const std::string& needle) const {
        size_t n = 0, at = 0;
        while ((at = log.find(needle, at)) != std::string::npos) ++n, at += needle.size();
        return n;
    }
};

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    std::string log_path;
};

Child spawn(std::vector<std::string> args, const std::string& log_path) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), RB_TEST_PEER_PATH);
    args.push_back("--log");
    args.push_back(log_path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    c.log_path = log_path;
    if (posix_spawn(&c.pid, RB_TEST_PEER_PATH, &actions, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.out = fdopen(fds[0], "r");
    return c;
}

PeerResult finish(Child& c) {
    PeerResult r;
    char line[256];
    while (c.out && std::fgets(line, sizeof line, c.out)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "d") {
            uint32_t tick = 0;
            std::string hex;
            in >> tick >> hex;
            r.digests[tick] = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        } else {
            std::string value;
            in >> value;
            r.values[key] = value;
        }
    }
    if (c.out) std::fclose(c.out);
    if (c.pid > 0) waitpid(c.pid, &r.status, 0);
    std::ifstream log(c.log_path);
    std::stringstream text;
    text << log.rdbuf();
    r.log = text.str();
    std::remove(c.log_path.c_str());
    return r;
}

std::string temp_log(const char* tag) {
    char path[] = "/tmp/rb_match_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return std::string(path) + "." + tag;
}

// Runs seat 0 and seat 1 with their extra arguments; both results.
std::pair<PeerResult, PeerResult> run_match(std::vector<std::string> seat0,
                                            std::vector<std::string> seat1) {
    seat0.insert(seat0.begin(), {"--seat", "0"});
    Child a = spawn(seat0, temp_log("seat0"));
    char line[64] = {};
    int port = 0;
    if (a.out && std::fgets(line, sizeof line, a.out)) std::sscanf(line, "port %d", &port);
    seat1.insert(seat1.begin(), {"--seat", "1", "--peer", std::to_string(port)});
    Child b = spawn(seat1, temp_log("seat1"));
    PeerResult ra = finish(a);
    PeerResult rb = finish(b);
    return {ra, rb};
}

const char* shape_arg() {
    const char* s = std::getenv("RB_TEST_SHAPE");
    return s && s[0] ? s : "1";
}

void expect_clean(const PeerResult& r, const char* who) {
    EXPECT_EQ(r.status, 0) << who << "\n" << r.log.substr(0, 4000);
    EXPECT_EQ(r.lines_with("LOST"), 0u) << who;
    EXPECT_EQ(r.lines_with("diverged"), 0u) << who;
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

}  // namespace
