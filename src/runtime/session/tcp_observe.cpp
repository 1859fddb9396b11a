// The observe server beside a windowed game: its own thread runs the debug
// server, and every request that touches the machine is handed through the
// mailbox to the main thread, which carries it out at its frame pump while
// the guest is between frames.
#include <cstdio>

#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/debug_server/tcp_debug_server.h"
#include "runtime/session/session_state.h"
#include "runtime/session/tcp_debug_session.h"

namespace gbaostrel {

// Server thread side of the hand-over, in two waits on one condition variable: first for an empty
// slot, which an exclusive caller skips by leaving at once, then for its own request to finish.
ObserveMailbox::Result ObserveMailbox::run(const std::function<void()>& work, bool exclusive) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutting_down_) return Result::ShuttingDown;
    if (pending_ != nullptr && exclusive) return Result::Pending;
    changed_.wait(lock, [this] { return pending_ == nullptr || shutting_down_; });
    if (shutting_down_) return Result::ShuttingDown;
    Request request{&work};
    pending_ = &request;
    // Once the main thread has taken the work it is finished before this
    // frame (and the work it points to) goes away, shutdown or not.
    changed_.wait(lock, [&] { return request.done || (shutting_down_ && !request.taken); });
    // A request given up at shutdown still sits in the slot and must leave it before this stack
    // frame ends. After a normal finish serve() has emptied the slot and another caller may have
    // filled it, hence the comparison.
    if (pending_ == &request) pending_ = nullptr;
    changed_.notify_all();
    return request.done ? Result::Done : Result::ShuttingDown;
}

void ObserveMailbox::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    Request* request = pending_;
    if (request == nullptr || request->taken || shutting_down_) return;
    request->taken = true;
    // The work runs without the mutex, so an exclusive caller can still be refused and shut_down()
    // can set its flag meanwhile. `taken` keeps the waiter from giving up the request.
    lock.unlock();
    (*request->work)();
    lock.lock();
    request->done = true;
    pending_ = nullptr;
    changed_.notify_all();
}

void ObserveMailbox::shut_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A piece already taken still finishes and its caller gets Done; other callers get
    // ShuttingDown. Nothing clears the flag again.
    shutting_down_ = true;
    changed_.notify_all();
}

namespace {

std::string observe_run_status(const Session& s) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x%08X\","
                  "\"frame\":%llu,\"vblank_starts\":%llu}",
                  g_cpu.R[15], static_cast<unsigned long long>(s.frame_counter()),
                  static_cast<unsigned long long>(g_runtime_vblank_count));
    return text;
}

// A savestate request for the frame pump: refused while another waits.
bool request_state(ObserveMailbox& mailbox, Session& s, bool save, const std::string& name,
                   const std::function<void()>& after_load, std::string& error) {
    bool ok = false;
    std::string work_error;
    // Captures this frame's variables by reference: run() returns only once the work has finished
    // or been withdrawn untaken.
    const std::function<void()> work = [&] {
        ok = save ? tcp_save_state_named(s, name, work_error)
                  : tcp_load_state_named(s, name, work_error);
        std::fprintf(stderr, "[gbaostrel:runtime] observe savestate %s \"%s\": %s\n",
                     save ? "save" : "load", name.c_str(), ok ? "ok" : work_error.c_str());
        // Still part of the work: the server thread is released only after this call, which
        // therefore has to return normally.
        if (ok && !save && after_load) after_load();
    };
    switch (mailbox.run(work, true)) {
        case ObserveMailbox::Result::Pending:
            error = "another request pending";
            return false;
        case ObserveMailbox::Result::ShuttingDown:
            error = "shutting down";
            return false;
        case ObserveMailbox::Result::Done:
            break;
    }
    error = work_error;
    return ok;
}

}  // namespace

// Defined here because the header only declares the types its unique_ptr members have to delete.
ObserveServer::ObserveServer() = default;

ObserveServer::~ObserveServer() { stop(); }

// The callbacks and the thread hold plain pointers into this object and to the session, so both
// must outlive the thread. Calling this while the thread runs would end the program, as
// std::thread cannot be assigned over while joinable.
void ObserveServer::start(Session& s, int port, std::function<void()> after_load) {
    after_load_ = std::move(after_load);
    control_ = std::make_unique<TcpDebugServerControl>();
    control_->reset();
    callbacks_ = std::make_unique<TcpDebugCallbacks>();
    TcpDebugCallbacks& cb = *callbacks_;
    fill_common_tcp_callbacks(s, cb);
    Session* session = &s;
    ObserveMailbox* mailbox = &mailbox_;
    const std::function<void()>* after = &after_load_;
    cb.savestate_save = [mailbox, session, after](const std::string& name, std::string& error) {
        return request_state(*mailbox, *session, true, name, *after, error);
    };
    cb.savestate_load = [mailbox, session, after](const std::string& name, std::string& error) {
        return request_state(*mailbox, *session, false, name, *after, error);
    };
    cb.run_status = [session] { return observe_run_status(*session); };
    cb.on_guest_thread = [mailbox](const std::function<void()>& work) {
        return mailbox->run(work, false) == ObserveMailbox::Result::Done;
    };
    TcpDebugServerControl* control = control_.get();
    const TcpDebugCallbacks* callbacks = callbacks_.get();
    thread_ =
        std::thread([control, port, callbacks] { tcp_debug_server(*control, port, *callbacks); });
    std::fprintf(stderr,
                 "[gbaostrel:runtime] windowed observe TCP on 127.0.0.1:%d (reads, touch_*, game "
                 "commands, queued savestates; no step)\n",
                 port);
}

void ObserveServer::stop() {
    if (!control_) return;
    // The mailbox goes first: a server thread left waiting in run() could never be joined. The
    // control record and the callbacks are freed only after the join, because the thread uses them
    // until then.
    mailbox_.shut_down();
    control_->stop();
    if (thread_.joinable()) thread_.join();
    control_.reset();
    callbacks_.reset();
}

}  // namespace gbaostrel
