// Sockets, clocks, sleeping and random bytes of the network utilities.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "netplay/net/qnet.h"

void qnet_net_init() {}

int qnet_socket_valid(int fd) { return fd >= 0 ? 1 : 0; }

int qnet_udp_socket() { return socket(AF_INET, SOCK_DGRAM, 0); }

// Takes a pointer so the caller's descriptor becomes -1. A second call then does nothing instead
// of closing a number the system may have given out again.
void qnet_socket_close(int* fd) {
    if (fd == nullptr || *fd < 0) return;
    close(*fd);
    *fd = -1;
}

// The result is ignored here and in the next two setters, so a refused option goes unnoticed by
// the caller.
void qnet_socket_reuse_addr(int fd, int value) {
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

void qnet_socket_broadcast(int fd, int flag) {
    const int value = flag != 0 ? 1 : 0;
    (void)setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
}

void qnet_socket_recv_buffer(int fd, int bytes) {
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int qnet_socket_bind(int fd, const sockaddr_in* endpoint) {
    if (endpoint == nullptr) return -1;
    return bind(fd, reinterpret_cast<const sockaddr*>(endpoint), sizeof(sockaddr_in)) == 0 ? 0 : -1;
}

int qnet_socket_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    // The flags read above are written back with O_NONBLOCK added, since F_SETFL replaces the
    // whole set.
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int qnet_socket_recvfrom(int fd, void* buffer, size_t capacity, sockaddr_in* from,
                         int* would_block) {
    if (would_block != nullptr) *would_block = 0;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t got =
        recvfrom(fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&source), &length);
    // A result of 0 is an empty datagram, not a failure, so only negative values are treated as
    // errors.
    if (got < 0) {
        if (would_block != nullptr && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    // The sender is handed over only on success; after -1 the caller's `from` is unchanged.
    if (from != nullptr) *from = source;
    return static_cast<int>(got);
}

int qnet_socket_sendto(int fd, const void* bytes, size_t length, const sockaddr_in* to) {
    if (to == nullptr) return -1;
    const ssize_t sent =
        sendto(fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in));
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int qnet_socket_wait_readable(int fd, int timeout_ms) {
    if (fd < 0) return -1;
    pollfd entry{fd, POLLIN, 0};
    // poll would wait without limit on a negative time-out, so it is turned into an immediate
    // check.
    const int result = poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (result < 0) return -1;
    if (result == 0) return 0;
    // Errors and hang-ups count as readable so that the caller goes on to receive and meets the
    // condition there.
    return (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

// Only meaningful directly after a failed call, as later calls may overwrite errno.
int qnet_last_error() { return errno; }

// After a bind to port 0, this tells which port the system picked.
int qnet_socket_local_port(int fd) {
    if (fd < 0) return -1;
    sockaddr_in self{};
    socklen_t length = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) return -1;
    return ntohs(self.sin_port);
}

namespace {
std::atomic<QnetClockHook> g_clock_hook{nullptr};
std::atomic<void*> g_clock_user{nullptr};

uint64_t read_clock(clockid_t id) {
    timespec now{};
    if (clock_gettime(id, &now) != 0) return 0;
    // Whole milliseconds, rounded down: 2 s and 500,999,999 ns give 2500.
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
}  // namespace

void qnet_set_clock_hook(QnetClockHook hook, void* user) {
    // The user pointer is stored first, because qnet_now_ms loads the hook first: when a hook is
    // installed on the real clock, a reader that sees it also finds its pointer.
    g_clock_user.store(user);
    g_clock_hook.store(hook);
}

uint64_t qnet_now_ms() {
    const QnetClockHook hook = g_clock_hook.load();
    if (hook != nullptr) return hook(g_clock_user.load());
    return read_clock(CLOCK_MONOTONIC);
}

// Wraps to 0 after about 49.7 days, so compare times by their unsigned difference, not by size.
uint32_t qnet_now_ms32() { return static_cast<uint32_t>(qnet_now_ms()); }

// Reads the real-time clock directly and is not affected by the hook. It can jump when the system
// time is set.
uint64_t qnet_wall_ms() { return read_clock(CLOCK_REALTIME); }

void qnet_sleep_us(uint32_t microseconds) {
    if (microseconds == 0) return;
    timespec wait{static_cast<time_t>(microseconds / 1000000u),
                  static_cast<long>(microseconds % 1000000u) * 1000L};
    // An interrupted nanosleep writes the remaining time back into `wait`, so the repeat sleeps
    // only the rest.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

int qnet_random_bytes(void* buffer, size_t count) {
    if (buffer == nullptr && count > 0) return -1;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    int result = 0;
    while (done < count) {
        const ssize_t got = read(fd, out + done, count - done);
        // An interrupted read is repeated and a short one continued. End of file counts as
        // failure, as the loop would otherwise never finish. After -1 the buffer may be partly
        // filled.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            result = -1;
            break;
        }
        done += static_cast<size_t>(got);
    }
    close(fd);
    return result;
}
