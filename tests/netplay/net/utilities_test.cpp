// Network utilities: endpoint texts, resolution, the address order, free
// ports, random bytes and the STUN client against a loopback responder.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netplay/net/qnet.h"
#include "netplay/net/qnet_address_order.h"

// Checks the qnet helpers with tables of inputs and expected results, and with real sockets on the
// local machine. The STUN part builds datagrams byte by byte with response and address_value. The
// parse test hands them straight to the parser, while the query tests have a StunResponder send
// them from its own thread to a client made by client_for. A responder must exist before its
// client, because the client needs its port, and must outlive the queries. The responder thread
// shares the stop flag and the list of request times with the test. Time checks use the real clock
// and therefore allow a margin.
TEST(EndpointText, SplitAtTheLastColon) {
    struct Case {
        const char* text;
        int result;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {{"h:7777", 0, "h", 7777},   {":7777", 0, "0.0.0.0", 7777},
                          {"h:", -1, "", 0},          {"h:70000", -1, "", 0},
                          {"a:b:9", 0, "a:b", 9},     {"h:0", 0, "h", 0},
                          {"h:65535", 0, "h", 65535}, {"h:12x", -1, "", 0},
                          {"nocolon", -1, "", 0},     {"h:+1", -1, "", 0}};
    for (const Case& c : cases) {
        char host[32] = "unchanged";
        uint16_t port = 1;
        EXPECT_EQ(qnet_split_host_port(c.text, host, sizeof host, &port), c.result) << c.text;
        // The outputs are compared only on success, so the empty host and port 0 in the failing
        // rows are mere fillers.
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    uint16_t port = 0;
    char small[4];
    // Four bytes hold three characters and the terminator: "abcd" does not fit, "abc" just does.
    EXPECT_EQ(qnet_split_host_port("abcd:1", small, sizeof small, &port), -1);
    EXPECT_EQ(qnet_split_host_port("abc:1", small, sizeof small, &port), 0);
    EXPECT_EQ(qnet_split_host_port(nullptr, small, sizeof small, &port), -1);
    EXPECT_EQ(qnet_split_host_port("a:1", small, sizeof small, nullptr), -1);
    // A null host buffer with capacity 0 asks for the port alone, whereas a null port is refused.
    EXPECT_EQ(qnet_split_host_port("a:1", nullptr, 0, &port), 0);
}

TEST(EndpointText, SetPortRewritesInPlace) {
    struct Case {
        const char* text;
        size_t capacity;
        int port;
        int result;
        const char* out;
    };
    const Case cases[] = {{"1.2.3.4:5000", 64, 6000, 0, "1.2.3.4:6000"},
                          {"", 64, 6000, 0, "0.0.0.0:6000"},
                          {":5000", 64, 6000, 0, "0.0.0.0:6000"},
                          {"host", 64, 7, 0, "host:7"},
                          {"host:bad", 64, 7, 0, "host:7"},
                          {"1.2.3.4:5000", 12, 6000, -1, nullptr},
                          {"1.2.3.4:5000", 3, 6000, -1, nullptr},
                          {"h:1", 64, 0, -1, nullptr},
                          {"h:1", 64, 65536, -1, nullptr}};
    for (const Case& c : cases) {
        // The array is always 64 bytes; the smaller capacities are only what the call is told.
        // Rows with a null out do not check what the text holds after a failure.
        char text[64];
        std::strcpy(text, c.text);
        EXPECT_EQ(qnet_endpoint_set_port(text, c.capacity, c.port), c.result) << c.text;
        if (c.out != nullptr) {
            EXPECT_STREQ(text, c.out);
        }
    }
    EXPECT_EQ(qnet_endpoint_set_port(nullptr, 64, 1), -1);
}

TEST(EndpointText, ResolveLiteralsAndTheAnyAddress) {
    struct Case {
        const char* host;
        int result;
        const char* address;
    };
    // Null and the empty text both mean the any address. The .invalid ending is reserved, so that
    // name can never resolve.
    const Case cases[] = {{nullptr, 0, "0.0.0.0"},
                          {"", 0, "0.0.0.0"},
                          {"0.0.0.0", 0, "0.0.0.0"},
                          {"127.0.0.1", 0, "127.0.0.1"},
                          {"10.1.2.3", 0, "10.1.2.3"},
                          {"localhost", 0, "127.0.0.1"},
                          {"no.such.host.invalid", -1, nullptr}};
    for (const Case& c : cases) {
        sockaddr_in out{};
        EXPECT_EQ(qnet_resolve_ipv4(c.host, 4321, &out), c.result) << (c.host ? c.host : "null");
        // Checked for the failing row as well: family and port are filled in even when the host
        // cannot be resolved.
        EXPECT_EQ(out.sin_family, AF_INET);
        EXPECT_EQ(ntohs(out.sin_port), 4321);
        if (c.address != nullptr) {
            char text[16];
            inet_ntop(AF_INET, &out.sin_addr, text, sizeof text);
            EXPECT_STREQ(text, c.address);
        }
    }
    EXPECT_EQ(qnet_resolve_ipv4("127.0.0.1", 1, nullptr), -1);
}

TEST(LocalAddresses, PreferenceOrder) {
    auto entry = [](uint32_t a, const char* name) {
        QnetAddressEntry e{};
        e.address = a;
        std::strcpy(e.interface_name, name);
        return e;
    };
    const uint32_t primary = 0x08080404;  // a public primary address
    std::vector<QnetAddressEntry> entries = {
        entry(0x7F000001, "lo"),  entry(0xA9FE0101, "ll0"),    entry(0x05060708, "pub"),
        entry(0x64400001, "cgn"), entry(0xC0A80105, "wlan"),   entry(0xC0A80105, "eth0"),
        entry(0x0A000001, "vpn"), entry(0x00000001, "zero"),   entry(0xE0000001, "multicast"),
        entry(primary, "wan"),    entry(0xAC100001, "docker"),
    };
    QnetLocalAddress rows[16];
    const int n =
        qnet_order_addresses(entries.data(), static_cast<int>(entries.size()), primary, rows, 16);
    // The primary address leads although it is public. Then come the private ranges 10, 172.16 and
    // 192.168, the shared range 100.64, other public addresses, link-local and, last, loopback.
    const char* expected[][2] = {{"8.8.4.4", "wan"},       {"10.0.0.1", "vpn"},
                                 {"172.16.0.1", "docker"}, {"192.168.1.5", "eth0"},
                                 {"100.64.0.1", "cgn"},    {"5.6.7.8", "pub"},
                                 {"169.254.1.1", "ll0"},   {"127.0.0.1", "lo"}};
    ASSERT_EQ(n, 8);
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(rows[i].address, expected[i][0]) << i;
        EXPECT_STREQ(rows[i].interface_name, expected[i][1]) << i;
    }
    // Rows beyond the capacity are counted, not written.
    QnetLocalAddress two[2];
    std::vector<QnetAddressEntry> again = entries;
    EXPECT_EQ(qnet_order_addresses(again.data(), static_cast<int>(again.size()), 0, two, 2), 8);
    EXPECT_STREQ(two[0].address, "10.0.0.1");
}

TEST(LocalAddresses, TheMachineListsLoopbackWithAResolverOnLoopback) {
    QnetLocalAddress rows[32];
    const int n = qnet_local_addresses_via(rows, 32, "127.0.0.1", 53);
    ASSERT_GE(n, 1);
    bool loopback = false;
    // The count may exceed the 32 rows given, so the loop also stops at the end of the array.
    for (int i = 0; i < n && i < 32; ++i)
        loopback = loopback || std::strcmp(rows[i].address, "127.0.0.1") == 0;
    EXPECT_TRUE(loopback);
    EXPECT_EQ(qnet_local_addresses(nullptr, 1), -1);
    // With capacity 0 a null array is allowed and the call only counts, while line above with
    // capacity 1 is refused.
    EXPECT_EQ(qnet_local_addresses_via(nullptr, 0, "127.0.0.1", 53), n);
}

TEST(FreePorts, ThirtyTwoTakenPortsGiveMinusOne) {
    // Find 32 ports in a row that this test can hold itself.
    std::vector<int> held;
    int start = 0;
    // The search starts somewhere from 20000 to 39999, depending on the clock, so that two runs on
    // one machine seldom compete for the same ports.
    for (int base = 20000 + (static_cast<int>(qnet_now_ms()) % 20000);
         held.size() < 32 && base < 65000;) {
        // Lets go of the sockets from a broken-off attempt. The loop variable is a copy, so held
        // keeps the old numbers until it is cleared.
        for (int fd : held) qnet_socket_close(&fd);
        held.clear();
        start = base;
        for (int p = base; p < base + 32; ++p) {
            int fd = qnet_udp_socket();
            sockaddr_in any{};
            qnet_resolve_ipv4(nullptr, static_cast<uint16_t>(p), &any);
            if (qnet_socket_bind(fd, &any) != 0) {
                qnet_socket_close(&fd);
                // Restarts just behind the port that is taken: if 20005 fails, the next attempt
                // begins at 20006. Leaving the inner loop early keeps held below 32, so the outer
                // loop goes on.
                base = p + 1;
                break;
            }
            held.push_back(fd);
        }
    }
    ASSERT_EQ(held.size(), 32u);
    // All 32 candidates from start are bound by this test, so the search has to run out and give
    // -1.
    EXPECT_EQ(qnet_find_free_udp_port(start, 32), -1);
    EXPECT_EQ(qnet_udp_port_free(start), 0);
    for (int fd : held) qnet_socket_close(&fd);
    // 0 and 65536 lie outside the usable ports and are reported as not free.
    EXPECT_EQ(qnet_udp_port_free(0), 0);
    EXPECT_EQ(qnet_udp_port_free(65536), 0);
    const int found = qnet_find_free_udp_port(start, 32);
    // Any port of the range will do, since another process may have taken the first ones after
    // they were released.
    EXPECT_GE(found, start);
    EXPECT_LT(found, start + 32);
}

TEST(RandomBytes, FillsAndRefusesANullBuffer) {
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_EQ(qnet_random_bytes(a, sizeof a), 0);
    EXPECT_EQ(qnet_random_bytes(b, sizeof b), 0);
    // Two independent 32-byte fills are equal with a chance of 1 in 2 to the power of 256, so
    // equal buffers mean nothing random was written.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(qnet_random_bytes(nullptr, 1), -1);
    // Zero bytes need no buffer, so null is refused only when there is something to write.
    EXPECT_EQ(qnet_random_bytes(nullptr, 0), 0);
}

TEST(Sockets, NullAndInvalidDescriptors) {
    EXPECT_EQ(qnet_socket_valid(-1), 0);
    // On POSIX systems 0 is an ordinary descriptor, so validity must not be tested as greater than
    // zero.
    EXPECT_EQ(qnet_socket_valid(0), 1);
    int fd = -1;
    qnet_socket_close(&fd);
    qnet_socket_close(nullptr);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(qnet_socket_wait_readable(-1, 5), -1);
    fd = qnet_udp_socket();
    ASSERT_GE(fd, 0);
    // A negative timeout returns at once with 0, nothing to read. Passed on to poll it would mean
    // waiting forever.
    EXPECT_EQ(qnet_socket_wait_readable(fd, -5), 0);
    uint8_t buf[4];
    // Starts at 7 so that the 1 checked below must have been written by the call. The socket is
    // made non-blocking first, as reading an empty blocking one would hang the test.
    int would_block = 7;
    qnet_socket_nonblocking(fd);
    EXPECT_EQ(qnet_socket_recvfrom(fd, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    qnet_socket_close(&fd);
    // Closing also resets the caller's variable to -1, so a second close does nothing, as shown
    // above.
    EXPECT_EQ(fd, -1);
    // The bound has 13 digits, so a clock that returned seconds since 1970 instead of milliseconds
    // would fail.
    EXPECT_GT(qnet_wall_ms(), 1600000000000ull);
    EXPECT_EQ(qnet_now_ms32(), static_cast<uint32_t>(qnet_now_ms()));
}

namespace {
const uint8_t kTx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Appends the high byte first, the network order STUN uses; put32 builds on it.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

// A binding success response with the given attributes (type, value bytes).
std::vector<uint8_t> response(const uint8_t tx[12],
                              const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& attrs,
                              uint16_t type = 0x0101) {
    // The attributes are put together before the header, because the header states their total
    // length.
    std::vector<uint8_t> body;
    for (const auto& [t, v] : attrs) {
        put16(body, t);
        // The length field counts the value without its padding. The three-byte value "xyz" has
        // length 3 and is followed by one zero byte, so that the next attribute starts on a
        // multiple of four.
        put16(body, static_cast<uint16_t>(v.size()));
        body.insert(body.end(), v.begin(), v.end());
        while (body.size() % 4 != 0) body.push_back(0);
    }
    std::vector<uint8_t> b;
    put16(b, type);
    // The length leaves out the 20 header bytes. After it come the fixed STUN magic cookie and the
    // transaction id.
    put16(b, static_cast<uint16_t>(body.size()));
    put32(b, 0x2112A442u);
    b.insert(b.end(), tx, tx + 12);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The value of an address attribute: a zero byte, family 1 for IPv4, port, address. In the xored
// form the address is combined with the magic cookie and the port with its upper half. Port 2222
// is 0x08AE and goes out as 0x08AE ^ 0x2112 = 0x29BC.
std::vector<uint8_t> address_value(uint32_t address, uint16_t port, bool xored) {
    if (xored) {
        address ^= 0x2112A442u;
        port ^= 0x2112;
    }
    std::vector<uint8_t> v = {0, 1};
    put16(v, port);
    put32(v, address);
    return v;
}
constexpr uint32_t kMapped = 0xC6336407;  // 198.51.100.7
constexpr uint32_t kXor = 0xCB00710A;     // 203.0.113.10
}  // namespace

TEST(StunParse, ResponsesByTheTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t address;
        uint16_t port;
    };
    const auto mapped = address_value(kMapped, 1111, false);
    const auto xored = address_value(kXor, 2222, true);
    // Result 0 is a usable address, 1 a response to some other request, and -1 a message that
    // cannot be used. The two kinds of address attribute carry different values, so the first row
    // shows which one is taken.
    std::vector<Case> cases = {
        {"both: xor wins", response(kTx, {{0x0001, mapped}, {0x0020, xored}}), 0, kXor, 2222},
        {"mapped only", response(kTx, {{0x0001, mapped}}), 0, kMapped, 1111},
        {"other attributes skipped", response(kTx, {{0x8022, {'x', 'y', 'z'}}, {0x0001, mapped}}),
         0, kMapped, 1111},
        {"another transaction", response(kTx, {{0x0001, mapped}}), 1, 0, 0},
        {"no attributes", response(kTx, {}), -1, 0, 0},
        {"neither address", response(kTx, {{0x8022, {1, 2, 3, 4}}}), -1, 0, 0},
        {"request type", response(kTx, {{0x0001, mapped}}, 0x0001), -1, 0, 0},
        {"IPv6 family", response(kTx, {{0x0001, {0, 2, 0, 1, 1, 2, 3, 4}}}), -1, 0, 0},
        {"port 0", response(kTx, {{0x0001, address_value(kMapped, 0, false)}}), -1, 0, 0},
        {"address 0.x", response(kTx, {{0x0001, address_value(0x00010203, 5, false)}}), -1, 0, 0},
        {"address 224.x", response(kTx, {{0x0001, address_value(0xE0000001, 5, false)}}), -1, 0, 0},
        {"short address", response(kTx, {{0x0001, {0, 1, 0, 5}}}), -1, 0, 0},
    };
    // Changes the first byte of the transaction id in the fourth row, "another transaction". The
    // index is fixed, so new rows belong after it.
    cases[3].bytes[8] ^= 0xFF;
    Case partial{"trailing partial attribute", response(kTx, {{0x0001, mapped}}), -1, 0, 0};
    partial.bytes.insert(partial.bytes.end(), {0x80, 0x22, 0x00, 0x08});  // claims 8 bytes
    // Adjusts the header length so that only the cut-off attribute is wrong. With one address the
    // message is 20 + 12 bytes; the stray 4 bytes make it 36, so the length becomes 16.
    partial.bytes[3] = static_cast<uint8_t>(partial.bytes.size() - 20);
    cases.push_back(partial);
    Case bad_length{"length not the datagram's", response(kTx, {{0x0001, mapped}}), -1, 0, 0};
    // The header now promises 16 bytes of attributes while 12 follow.
    bad_length.bytes[3] += 4;
    cases.push_back(bad_length);
    Case cookie{"cookie", response(kTx, {{0x0001, mapped}}), -1, 0, 0};
    cookie.bytes[4] = 0;
    cases.push_back(cookie);
    for (const Case& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(qnet_stun_parse_response(c.bytes.data(), c.bytes.size(), kTx, &address, &port),
                  c.result)
            << c.name;
        if (c.result == 0) {
            EXPECT_EQ(address, c.address) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
    const auto ok = response(kTx, {{0x0001, mapped}});
    uint32_t address = 0;
    EXPECT_EQ(qnet_stun_parse_address(ok.data(), ok.size(), kTx, &address), 0);
    // 19 bytes is one short of the STUN header.
    EXPECT_EQ(qnet_stun_parse_response(ok.data(), 19, kTx, &address, nullptr), -1);
    EXPECT_EQ(qnet_stun_parse_response(ok.data(), ok.size(), kTx, nullptr, nullptr), -1);
}

namespace {
// A STUN server on 127.0.0.1 that answers each request through `answer`
// (the request's transaction id in, the datagrams to send back out) and
// notes when the requests came.
class StunResponder {
public:
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const uint8_t tx[12])>;
    // Binding to port 0 lets the system choose a free port, which is then read back. The thread
    // starts last, because run uses the socket and the start time.
    explicit StunResponder(Answer answer) : answer_(std::move(answer)) {
        fd_ = qnet_udp_socket();
        sockaddr_in local{};
        qnet_resolve_ipv4("127.0.0.1", 0, &local);
        qnet_socket_bind(fd_, &local);
        port_ = static_cast<uint16_t>(qnet_socket_local_port(fd_));
        start_ = qnet_now_ms();
        thread_ = std::thread([this] { run(); });
    }
    // The thread is stopped and joined before the socket is closed, so it never waits on a closed
    // descriptor.
    ~StunResponder() {
        stop_ = true;
        thread_.join();
        qnet_socket_close(&fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, as the thread may still be adding times.
    std::vector<uint64_t> request_times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    void run() {
        while (!stop_) {
            // Waiting 10 ms at a time bounds how long the destructor has to wait for the thread to
            // see the stop flag.
            if (qnet_socket_wait_readable(fd_, 10) != 1) continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            const int n = qnet_socket_recvfrom(fd_, buf, sizeof buf, &from, nullptr);
            // A binding request without attributes is just the 20-byte header; datagrams of any
            // other size are neither noted nor answered.
            if (n != 20) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                times_.push_back(qnet_now_ms() - start_);
            }
            // The transaction id begins at byte 8, after type, length and cookie. It must be
            // echoed for the client to accept the answer.
            for (const auto& d : answer_(buf + 8))
                qnet_socket_sendto(fd_, d.data(), d.size(), &from);
        }
    }
    Answer answer_;
    int fd_ = -1;
    uint16_t port_ = 0;
    uint64_t start_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<uint64_t> times_;
    std::thread thread_;
};

// Takes the defaults and changes only the server, so a test that needs another timeout sets it
// afterwards.
QnetStunClient client_for(const StunResponder& r) {
    QnetStunClient c;
    qnet_stun_client_init(&c);
    c.server_host = "127.0.0.1";
    c.server_port = r.port();
    return c;
}
}  // namespace

TEST(StunQuery, AnswersFromALoopbackResponder) {
    struct Case {
        const char* name;
        StunResponder::Answer answer;
        int result;
        uint32_t address;
        uint16_t port;
    };
    // -5 means that a response arrived but was unusable, -4 that time ran out. A response for
    // another transaction does not end the query: if the right one follows it counts, and if none
    // does the result is the timeout.
    const Case cases[] = {
        {"both attributes",
         [](const uint8_t tx[12]) {
             return std::vector<std::vector<uint8_t>>{
                 response(tx, {{0x0001, address_value(kMapped, 1111, false)},
                               {0x0020, address_value(kXor, 2222, true)}})};
         },
         0, kXor, 2222},
        {"mapped only",
         [](const uint8_t tx[12]) {
             return std::vector<std::vector<uint8_t>>{
                 response(tx, {{0x0001, address_value(kMapped, 1111, false)}})};
         },
         0, kMapped, 1111},
        {"another transaction first",
         [](const uint8_t tx[12]) {
             uint8_t other[12];
             std::memcpy(other, tx, 12);
             other[0] ^= 1;
             return std::vector<std::vector<uint8_t>>{
                 response(other, {{0x0001, address_value(kXor, 9, false)}}),
                 response(tx, {{0x0001, address_value(kMapped, 1111, false)}})};
         },
         0, kMapped, 1111},
        {"malformed",
         [](const uint8_t tx[12]) { return std::vector<std::vector<uint8_t>>{response(tx, {})}; },
         -5, 0, 0},
        {"another transaction only",
         [](const uint8_t tx[12]) {
             uint8_t other[12];
             std::memcpy(other, tx, 12);
             other[11] ^= 1;
             return std::vector<std::vector<uint8_t>>{
                 response(other, {{0x0001, address_value(kMapped, 1, false)}})};
         },
         -4, 0, 0},
    };
    for (const Case& c : cases) {
        StunResponder responder(c.answer);
        QnetStunClient client = client_for(responder);
        client.timeout_ms = 1000;
        // Both start at 1, so the rows that expect 0 show that a failed query clears its outputs.
        uint32_t address = 1;
        uint16_t port = 1;
        // On a fully loaded machine the responder thread can miss the whole window; a timeout
        // where an answer is expected is asked again, so only a query that never succeeds fails.
        int result = qnet_stun_query(&client, nullptr, &address, &port);
        for (int again = 0; again < 2 && result == -4 && c.result != -4; ++again)
            result = qnet_stun_query(&client, nullptr, &address, &port);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(address, c.address) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
    }
}

TEST(StunQuery, ASilentServerIsAskedAtZeroAndTwoHundredFiftyAndGivesUpAtSevenFifty) {
    StunResponder responder([](const uint8_t*) { return std::vector<std::vector<uint8_t>>{}; });
    QnetStunClient client = client_for(responder);
    const uint64_t start = qnet_now_ms();
    uint32_t address = 0;
    EXPECT_EQ(qnet_stun_query(&client, nullptr, &address, nullptr), -4);
    const uint64_t took = qnet_now_ms() - start;
    // Between 750 and 1000 ms: the upper bound leaves room for scheduling delays but still shows
    // that the query gives up.
    EXPECT_GE(took, 750u);
    EXPECT_LT(took, 1000u);
    const auto times = responder.request_times();
    // Exactly two requests are sent. Their times count from the responder's start, slightly before
    // the query begins, so the first is only required to come within 60 ms and the second gets a
    // wide window around 250.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_LT(times[0], 60u);
    EXPECT_GE(times[1], 240u);
    EXPECT_LT(times[1], 450u);
}

TEST(StunQuery, LocalEndpointsAndTexts) {
    StunResponder responder([](const uint8_t tx[12]) {
        return std::vector<std::vector<uint8_t>>{
            response(tx, {{0x0020, address_value(kXor, 2222, true)}})};
    });
    QnetStunClient client = client_for(responder);
    char text[32];
    EXPECT_EQ(qnet_stun_public_ip_text(&client, text, sizeof text), 0);
    EXPECT_STREQ(text, "203.0.113.10");
    EXPECT_EQ(qnet_stun_public_ip_text(&client, text, 8), -1);
    // A mapped endpoint belongs to one particular local port, so port 0 and an empty endpoint are
    // both refused.
    EXPECT_EQ(qnet_stun_mapped_endpoint_text(&client, "127.0.0.1:0", text, sizeof text), -1);
    EXPECT_EQ(qnet_stun_mapped_endpoint_text(&client, "", text, sizeof text), -1);
    uint32_t address = 0;
    uint16_t port = 0;
    // Without a port the local endpoint cannot be split and gives -1. The next one splits well,
    // but its host does not resolve, which gives -2.
    EXPECT_EQ(qnet_stun_query(&client, "127.0.0.1", &address, &port), -1);
    EXPECT_EQ(qnet_stun_query(&client, "no.such.host.invalid:5000", &address, &port), -2);
    // A local port that is free now: the query binds there.
    int probe = qnet_udp_socket();
    sockaddr_in local{};
    qnet_resolve_ipv4("127.0.0.1", 0, &local);
    qnet_socket_bind(probe, &local);
    const int free_port = qnet_socket_local_port(probe);
    // The probe socket only serves to learn a port number. It has to be closed before the query,
    // which binds to that same port itself.
    qnet_socket_close(&probe);
    const std::string endpoint = "127.0.0.1:" + std::to_string(free_port);
    EXPECT_EQ(qnet_stun_mapped_endpoint_text(&client, endpoint.c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "203.0.113.10:2222");
    EXPECT_EQ(qnet_stun_mapped_endpoint_text(&client, endpoint.c_str(), text, 10), -1);
    // When the buffer is too small the text is emptied, so the endpoint from the previous call
    // does not remain in it.
    EXPECT_STREQ(text, "");
}
