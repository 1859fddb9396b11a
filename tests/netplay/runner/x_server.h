// An X server for a test program, started once (Xvfb on a display of its
// own) when the environment names none; an empty display when neither is
// there.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class XServer {
public:
    static const std::string& display() {
        static XServer server;
        return server.display_;
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    XServer() {
        if (const char* given = getenv("DISPLAY"); given && *given) {
            display_ = given;
            return;
        }
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        const int number = 140 + static_cast<int>(getpid() % 200);
        const std::string name = ":" + std::to_string(number);
        std::vector<std::string> args = {"/usr/bin/Xvfb", name,        "-screen", "0",
                                         "640x480x24",    "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            if (std::filesystem::exists(socket)) {
                display_ = name;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    pid_t pid_ = -1;
    std::string display_;
};
