// The server over loopback with fake callables: line framing, the bound on
// unanswered input, one client at a time, stopping from another thread, and
// the connections it closes unanswered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/debug_server/tcp_debug_server.h"

namespace {

// Runs tcp_debug_server on its own thread and talks to it over real loopback sockets, comparing
// raw reply text. The fixture asks the kernel for a port by binding to port 0, starts the server
// on it, and stops and joins the server after the test body. Clients go through connect_to, which
// retries because the server thread may not be listening yet. receive_lines and closed_unanswered
// end their waits after two seconds of silence, so a mute server shows up as a failed comparison.
int free_port() {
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

int connect_to(int port) {
    // 200 attempts 10 ms apart give the server about two seconds to start listening. A new socket
    // is made for each attempt because POSIX leaves the state of a socket unspecified after a
    // failed connect.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void send_text(int fd, const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
    // the whole test process. The ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

// Everything the server sends until `lines` line ends arrived, the peer
// closed, or two seconds passed.
std::string receive_lines(int fd, int lines) {
    std::string got;
    int seen = 0;
    char buffer[4096];
    while (seen < lines) {
        pollfd p{fd, POLLIN, 0};
        // The two seconds count for one wait, not for the whole call; arriving bytes start a new
        // wait.
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // One read can bring more lines than were asked for. They are kept and returned, so a
        // surplus reply in the same read breaks the caller's comparison.
        for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n';
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// True when the server closed the connection without a byte (a reset when
// it closed with our bytes still unread).
bool closed_unanswered(int fd) {
    char byte;
    pollfd p{fd, POLLIN, 0};
    // Silence means the connection is still open, which counts as not closed.
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

class TcpDebugServer : public testing::Test {
protected:
    void SetUp() override {
        control_.reset();
        port_ = free_port();
        callbacks_.sync_frames = &frames_;
        callbacks_.savestate_save = [this](const std::string&, std::string&) {
            // Counted on the server thread and read on the test thread, hence the atomic.
            ++saves_;
            return true;
        };
        // result_ is written only once the server has returned, so a test has to join server_
        // before reading it.
        server_ = std::thread([this] { result_ = tcp_debug_server(control_, port_, callbacks_); });
    }
    void TearDown() override {
        control_.stop();
        // join() throws on a thread that was already joined, so a test that joins server_ itself
        // must put a joinable thread back.
        server_.join();
    }

    TcpDebugServerControl control_;
    TcpDebugCallbacks callbacks_;
    // Read by the server through sync_frames; the expected "frame":5 replies come from here.
    uint64_t frames_ = 5;
    std::atomic<int> saves_{0};
    int port_ = 0;
    std::atomic<bool> result_{false};
    std::thread server_;
};

TEST_F(TcpDebugServer, LinesAreAnsweredInOrderWhateverThePackets) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    send_text(fd, "ping\r\n");
    EXPECT_EQ(receive_lines(fd, 1), "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n");
    // Two commands in one send, one a bare word and one JSON, must give two replies in the same
    // order.
    send_text(fd, "ping\n{\"cmd\":\"frame\"}\n");
    EXPECT_EQ(receive_lines(fd, 2),
              "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n{\"ok\":true,\"frame\":5}\n");
    // The command is cut in the middle of a word. The pause lets the server read the first half
    // alone, and the second send also carries an empty line, which earns the "unknown command"
    // reply.
    send_text(fd, "{\"cmd\":\"fr");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send_text(fd, "ame\"}\n\n");
    EXPECT_EQ(receive_lines(fd, 2),
              "{\"ok\":true,\"frame\":5}\n{\"ok\":false,\"error\":\"unknown command\"}\n");
    ::close(fd);
}

TEST_F(TcpDebugServer, OverlongLineClosesAndTheNextClientIsServed) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // 300000 bytes without a line end. The result of the send is left unchecked because the server
    // may close before taking them all.
    const std::string big(300000, 'x');
    ::send(fd, big.data(), big.size(), MSG_NOSIGNAL);
    EXPECT_EQ(receive_lines(fd, 1), "{\"ok\":false,\"error\":\"line too long\"}\n");
    EXPECT_TRUE(closed_unanswered(fd));
    ::close(fd);
    const int next = connect_to(port_);
    send_text(next, "ping\n");
    EXPECT_EQ(receive_lines(next, 1), "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n");
    ::close(next);
}

TEST_F(TcpDebugServer, SecondClientWaitsForTheFirst) {
    const int first = connect_to(port_);
    // The kernel completes this connection from the listen backlog, before the server accepts it.
    // The ping below then waits in the socket buffer and is answered without being sent again.
    const int second = connect_to(port_);
    ASSERT_GE(second, 0);
    send_text(second, "ping\n");
    pollfd p{second, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0);  // not served while the first is
    send_text(first, "ping\n");
    EXPECT_EQ(receive_lines(first, 1), "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n");
    ::close(first);
    EXPECT_EQ(receive_lines(second, 1), "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n");
    ::close(second);
}

TEST_F(TcpDebugServer, HttpRequestCarryingACommandIsClosedUnanswered) {
    const int fd = connect_to(port_);
    send_text(fd,
              "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n"
              "{\"cmd\":\"savestate_save\",\"path\":\"s1\"}\n");
    EXPECT_TRUE(closed_unanswered(fd));
    ::close(fd);
    const int later = connect_to(port_);
    // Here the first line is a valid command and is answered, then the header-like line ends the
    // connection before the save. Two lines are asked for so that a reply to a later line would be
    // seen.
    send_text(later, "{\"cmd\":\"ping\"}\nHost: x\n{\"cmd\":\"savestate_save\",\"path\":\"s1\"}\n");
    EXPECT_EQ(receive_lines(later, 2), "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n");
    ::close(later);
    EXPECT_EQ(saves_.load(), 0);
}

TEST_F(TcpDebugServer, QuitEndsTheServer) {
    const int fd = connect_to(port_);
    send_text(fd, "{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(receive_lines(fd, 1), "{\"ok\":true,\"bye\":true}\n");
    // Joined before the checks so that the result and both descriptors have their final values.
    server_.join();
    EXPECT_TRUE(result_.load());
    EXPECT_EQ(control_.listen_fd.load(), -1);
    EXPECT_EQ(control_.client_fd.load(), -1);
    ::close(fd);
    server_ = std::thread([] {});  // TearDown joins something
}

TEST_F(TcpDebugServer, StopEndsTheConnectionBeingServed) {
    const int fd = connect_to(port_);
    send_text(fd, "ping\n");
    // The reply proves that this client is being served, so stop() meets an open connection and
    // not a server still waiting for one.
    receive_lines(fd, 1);
    control_.stop();
    EXPECT_TRUE(closed_unanswered(fd));
    server_.join();
    EXPECT_TRUE(result_.load());
    ::close(fd);
    server_ = std::thread([] {});
}

TEST_F(TcpDebugServer, ClientOfAnotherUserIsClosed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Only the forking thread exists in the child; the server keeps running in the parent. The
    // child leaves through _exit so that it runs no test teardown or exit handlers. Its status is
    // 0 for closed unanswered, 1 for anything else, 3 for a failed identity change and 4 for no
    // connection.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, since after setuid the process has no right left to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = connect_to(port_);
        if (fd < 0) ::_exit(4);
        ::send(fd, "ping\n", 5, MSG_NOSIGNAL);
        ::_exit(closed_unanswered(fd) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const int ours = connect_to(port_);
    send_text(ours, "ping\n");
    EXPECT_EQ(receive_lines(ours, 1), "{\"ok\":true,\"who\":\"gbaostrel_native\"}\n");
    ::close(ours);
}

TEST(TcpDebugServerStart, StopWhileWaitingInAccept) {
    TcpDebugServerControl control;
    control.reset();
    TcpDebugCallbacks callbacks;
    const int port = free_port();
    std::atomic<bool> result{false};
    std::thread server([&] { result = tcp_debug_server(control, port, callbacks); });
    ASSERT_GE(connect_to(port), 0);  // listening
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control.stop();
    server.join();
    EXPECT_TRUE(result.load());
}

TEST(TcpDebugServerStart, PortTakenIsAFailure) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Unlike free_port, this keeps the socket the kernel gave a port to, so the server's own bind
    // has to fail.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(holder, 1);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    TcpDebugServerControl control;
    control.reset();
    testing::internal::CaptureStderr();
    // Called on the test thread without a stop, because a failed bind makes it return by itself.
    EXPECT_FALSE(tcp_debug_server(control, ntohs(address.sin_port), TcpDebugCallbacks{}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tcp_debug_server: bind 127.0.0.1:"),
              std::string::npos);
    EXPECT_EQ(control.listen_fd.load(), -1);
    ::close(holder);
}

}  // namespace
