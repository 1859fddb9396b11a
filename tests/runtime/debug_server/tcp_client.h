// A debug-server client for tests: the program started as a child process
// in its own directory on a free loopback port, and one request line at a
// time answered by one parsed line.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/json_reader.h"

extern char** environ;

inline int tcp_test_free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class ServedProgram {
public:
    // Starts `exe args...` with the port appended where "{port}" stands, in
    // `dir`, output to dir/.stdout.txt and dir/.stderr.txt, the caller's
    // environment less every GBAOSTREL_ variable plus `env`. A port another
    // process took in between makes the program end at once: it is started
    // again on a new port.
    bool start(const std::string& exe, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& dir) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = tcp_test_free_port();
            if (!spawn(exe, args, env, dir)) return false;
            for (int i = 0; i < 1500 && fd_ < 0; ++i) {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                fd_ = try_connect(port_);
                if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd_ >= 0) return true;
            if (pid_ > 0) return false;  // alive but never listening
        }
        return false;
    }
    ~ServedProgram() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The raw reply line (without its line end), "" when none came in 60 s.
    std::string ask_text(const std::string& line) {
        const std::string out = line + "\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "";
        std::string got;
        char buffer[65536];
        while (got.find('\n') == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return "";
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return "";
            got.append(buffer, static_cast<size_t>(n));
        }
        return got.substr(0, got.find('\n'));
    }
    JsonValue ask(const std::string& line) {
        const std::string text = ask_text(line);
        JsonValue value;
        JsonReader reader(text.data(), text.size());
        if (!reader.parse_value(value, 0)) value = JsonValue{};
        return value;
    }
    // The exit status once the program ended (-1: killed or not within 60 s).
    int wait_exit() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        for (int i = 0; i < 6000 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    int port() const { return port_; }
    bool alive() {
        int status = 0;
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }

private:
    static int try_connect(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        return -1;
    }

    bool spawn(const std::string& exe, std::vector<std::string> args,
               const std::vector<std::string>& env, const std::string& dir) {
        for (std::string& a : args)
            if (a == "{port}") a = std::to_string(port_);
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("GBAOSTREL_", 0) != 0) env_strings.push_back(*e);
        env_strings.insert(env_strings.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out_path = dir + "/.stdout.txt";
        const std::string err_path = dir + "/.stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const bool ok =
            posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!ok) pid_ = -1;
        return ok;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
};
