// The server's socket: 127.0.0.1 only, one client at a time, line framing
// with a bound on unanswered input, writes that never raise SIGPIPE, and the
// stop control. A connection from another user's socket, or one that speaks
// HTTP (a web page's cross-protocol request), is closed unanswered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/debug_server/tcp_debug_dispatch.h"
#include "runtime/debug_server/tcp_debug_server.h"

void TcpDebugServerControl::reset() {
    stop_requested.store(false);
    listen_fd.store(-1);
    client_fd.store(-1);
}

void TcpDebugServerControl::stop() {
    stop_requested.exchange(true);
    const int64_t client = client_fd.load();
    if (client >= 0) ::shutdown(static_cast<int>(client), SHUT_RDWR);
    const int64_t listener = listen_fd.exchange(-1);
    if (listener >= 0) {
        // Shutting a listening socket down is what wakes a blocked accept.
        ::shutdown(static_cast<int>(listener), SHUT_RDWR);
        ::close(static_cast<int>(listener));
    }
}

namespace {

constexpr size_t kReceiveChunk = 4096;
constexpr size_t kPendingLimit = 262144;

void close_slot(std::atomic<int64_t>& slot) {
    const int64_t fd = slot.exchange(-1);
    if (fd >= 0) ::close(static_cast<int>(fd));
}

bool send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The uid that owns the peer's end of a loopback connection, from the
// kernel's TCP socket table (its local address is the peer's address).
bool peer_uid(const sockaddr_in& peer, uid_t* uid) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", static_cast<unsigned>(peer.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(peer.sin_port)));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        char local[64], remote[64];
        unsigned state = 0;
        unsigned long owner = 0;
        // sl: local rem st tx:rx tr:when retrnsmt uid
        if (std::sscanf(line.c_str(), " %*s %63s %63s %x %*s %*s %*s %lu", local, remote, &state,
                        &owner) != 4)
            continue;
        if (std::string(local) == wanted) {
            *uid = static_cast<uid_t>(owner);
            return true;
        }
    }
    return false;
}

bool peer_is_ours(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    uid_t uid = 0;
    return peer_uid(peer, &uid) && uid == ::geteuid();
}

enum class ConnectionEnd { closed, quit };

ConnectionEnd serve_client(TcpDebugServerControl& control, int fd,
                           const TcpDebugCallbacks& callbacks) {
    std::string pending, reply;
    char chunk[kReceiveChunk];
    bool first_line = true;
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR && !control.stop_requested.load()) continue;
        if (n <= 0) return ConnectionEnd::closed;
        pending.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            if (tcp_debug_line_is_http(line, first_line)) return ConnectionEnd::closed;
            first_line = false;
            const TcpDebugAnswer answer = tcp_debug_dispatch(line, callbacks, reply);
            reply += '\n';
            if (!send_all(fd, reply)) return ConnectionEnd::closed;
            if (answer.quit) return ConnectionEnd::quit;
        }
        if (pending.size() > kPendingLimit) {
            send_all(fd, "{\"ok\":false,\"error\":\"line too long\"}\n");
            return ConnectionEnd::closed;
        }
    }
}

}  // namespace

bool tcp_debug_server(TcpDebugServerControl& control, int port,
                      const TcpDebugCallbacks& callbacks) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::fprintf(stderr, "tcp_debug_server: socket() failed\n");
        return false;
    }
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", port);
        ::close(listener);
        return false;
    }
    if (::listen(listener, 1) != 0) {
        std::fprintf(stderr, "tcp_debug_server: listen failed\n");
        ::close(listener);
        return false;
    }
    std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    control.listen_fd.store(listener);
    if (control.stop_requested.load()) close_slot(control.listen_fd);

    while (!control.stop_requested.load()) {
        const int64_t fd = control.listen_fd.load();
        if (fd < 0) break;
        const int client = ::accept(static_cast<int>(fd), nullptr, nullptr);
        if (client < 0) continue;
        control.client_fd.store(client);
        // A stop that came between the accept and the publication above
        // found no client to shut down: look again.
        if (control.stop_requested.load()) ::shutdown(client, SHUT_RDWR);
        ConnectionEnd end = ConnectionEnd::closed;
        if (peer_is_ours(client)) end = serve_client(control, client, callbacks);
        close_slot(control.client_fd);
        if (end == ConnectionEnd::quit) break;
    }
    close_slot(control.listen_fd);
    return true;
}
