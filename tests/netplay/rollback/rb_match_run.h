// Runs a rollback match of rb_test_peer processes on 127.0.0.1 and collects
// each peer's figures, tick digests, final rows and log. The environment of
// the calling process reaches every peer; per-peer keys travel as --env
// arguments. Shared by the match tests and the match benchmark.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace rb_match {

// A status of 0 means the peer exited normally with code 0, because the raw waitpid value is kept
// undecoded. It stays -1 when no child was started.
struct PeerResult {
    int status = -1;
    std::map<std::string, std::string> values;
    std::map<uint32_t, uint32_t> digests;
    std::map<uint32_t, std::vector<uint16_t>> rows;  // each seat's buttons, by tick
    std::string log;
    // A missing key reads as 0, and so does text that is not a number, such as the "-" printed for
    // no refusal. A check for 0 therefore can't tell an absent figure from a zero one.
    uint32_t number(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? 0 : uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
    }
    std::string text(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    size_t lines_with(const std::string& needle) const {
        // Counts occurrences, not lines: the search resumes behind each hit, so two hits on one
        // line add 2.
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

inline Child spawn(std::vector<std::string> args, const std::string& log_path) {
    int fds[2];
    // Without a pipe the caller gets a Child with pid -1 and a null stream, which finish() turns
    // into an empty result.
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), RB_TEST_PEER_PATH);
    args.push_back("--log");
    args.push_back(log_path);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until posix_spawn returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    c.log_path = log_path;
    if (posix_spawn(&c.pid, RB_TEST_PEER_PATH, &actions, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end. While it stays open the pipe still has a
    // writer, and the read loop in finish() would never reach end of file.
    close(fds[1]);
    c.out = fdopen(fds[0], "r");
    return c;
}

// Drains the pipe before waiting for the exit: a child blocked on a full pipe would never exit,
// and waiting first would hang both.
inline PeerResult finish(Child& c) {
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
            // The digest is printed in hex and the tick in decimal: "d 7 0000beef" stores 0xBEEF
            // under tick 7.
            r.digests[tick] = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        } else if (key == "r") {
            uint32_t tick = 0;
            std::string hex;
            in >> tick;
            // One hex value per seat, in seat order: "r 12 3f 1a0" gives tick 12 the row {0x3F,
            // 0x1A0}.
            std::vector<uint16_t>& row = r.rows[tick];
            while (in >> hex) row.push_back(uint16_t(std::strtoul(hex.c_str(), nullptr, 16)));
        } else {
            std::string value;
            in >> value;
            r.values[key] = value;
        }
    }
    if (c.out) std::fclose(c.out);
    // The guard matters because waitpid(-1) waits for whichever child ends first, which could be
    // another seat's peer.
    if (c.pid > 0) waitpid(c.pid, &r.status, 0);
    // The log is read only after the exit, when the peer can write no more to it.
    std::ifstream log(c.log_path);
    std::stringstream text;
    text << log.rdbuf();
    r.log = text.str();
    std::remove(c.log_path.c_str());
    return r;
}

inline std::string temp_log(const char* tag) {
    // mkstemp fills in the X's in place, so path must be a writable array.
    char path[] = "/tmp/rb_match_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return std::string(path) + "." + tag;
}

// Runs one peer per argument list, seat = index; seat 0 binds first and the
// others join its port. Every peer's result, in seat order.
inline std::vector<PeerResult> run_peers(std::vector<std::vector<std::string>> seats) {
    const std::string count = std::to_string(seats.size());
    std::vector<Child> children;
    int port = 0;
    for (size_t seat = 0; seat < seats.size(); ++seat) {
        std::vector<std::string>& args = seats[seat];
        args.insert(args.begin(), {"--seat", std::to_string(seat), "--seats", count});
        if (seat > 0) args.insert(args.end(), {"--peer", std::to_string(port)});
        children.push_back(spawn(args, temp_log(("seat" + std::to_string(seat)).c_str())));
        // Seat 0 binds an ephemeral port, so its "port N" line must be read before the next seat
        // can be given its --peer argument. The line is consumed here and never shows up in the
        // values finish() collects.
        if (seat == 0) {
            char line[64] = {};
            Child& host = children.back();
            if (host.out && std::fgets(line, sizeof line, host.out))
                std::sscanf(line, "port %d", &port);
        }
    }
    std::vector<PeerResult> results;
    // Collecting starts only once every seat is running, since the peers play against each other.
    for (Child& c : children) results.push_back(finish(c));
    return results;
}

// Runs seat 0 and seat 1 with their extra arguments; both results.
inline std::pair<PeerResult, PeerResult> run_match(std::vector<std::string> seat0,
                                                   std::vector<std::string> seat1) {
    std::vector<PeerResult> r = run_peers({std::move(seat0), std::move(seat1)});
    return {std::move(r[0]), std::move(r[1])};
}

}  // namespace rb_match
