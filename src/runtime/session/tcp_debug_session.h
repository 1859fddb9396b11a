// The session's side of the localhost debug server: the stepped run mode
// (the server on the session's thread, the guest on a core thread that runs
// only on command), the observe server beside a windowed game, and the
// files their savestate and trace commands name.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/session/run_config.h"

struct TcpDebugServerControl;
struct TcpDebugCallbacks;

namespace gbaostrel {

struct Session;

// The file a debug command's plain name stands for: in the savestate
// directory when one is configured, else beside the cartridge.
std::string tcp_state_file_path(const RunConfig& config, const std::string& name);
// The savestate and trace-ring files of the debug commands, by plain name.
// A symbolic link at the name is refused rather than written through.
bool tcp_save_state_named(Session& session, const std::string& name, std::string& error);
bool tcp_load_state_named(Session& session, const std::string& name, std::string& error);
uint32_t tcp_fp_save_named(Session& session, const std::string& name);
// The callbacks both modes share: machine, registers, traces, misses and
// the game's command hook.
void fill_common_tcp_callbacks(Session& session, TcpDebugCallbacks& callbacks);

// The stepped run mode from start to end; the exit status.
int run_tcp_stepped_mode(Session& session);

// Work the observe server's thread hands to the windowed main thread, which
// carries it out at its frame pump: at most one piece at a time. A request
// that finds the slot taken is refused; shutdown wakes every waiter.
class ObserveMailbox {
public:
    enum class Result { Done, Pending, ShuttingDown };
    // Server thread: waits until the main thread has carried `work` out.
    // `exclusive` refuses at once while another piece waits (savestates);
    // otherwise the caller waits for the slot to be free.
    Result run(const std::function<void()>& work, bool exclusive);
    // Main thread, once per frame: carries out the waiting piece, if any.
    void serve();
    void shut_down();

private:
    // Lives on the waiting server thread's stack.
    struct Request {
        const std::function<void()>* work;
        bool taken = false;  // the main thread is carrying it out
        bool done = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    Request* pending_ = nullptr;
    bool shutting_down_ = false;
};

// The observe server of a windowed run: its thread, control record and
// mailbox. start() prints the announcement; stop() is the shutdown step
// (a second call does nothing).
class ObserveServer {
public:
    ObserveServer();
    ~ObserveServer();
    // `after_load` runs on the main thread after a state was loaded (the
    // windowed run unwinds to the loop as for a slot load).
    void start(Session& session, int port, std::function<void()> after_load);
    void pump() { mailbox_.serve(); }
    void stop();
    bool running() const { return control_ != nullptr; }

private:
    ObserveMailbox mailbox_;
    std::unique_ptr<TcpDebugServerControl> control_;
    std::unique_ptr<TcpDebugCallbacks> callbacks_;
    std::function<void()> after_load_;
    std::thread thread_;
};

}  // namespace gbaostrel
