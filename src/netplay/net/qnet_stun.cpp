// Minimal STUN client (RFC 5389 binding request over UDP): learns the
// address and port under which a server sees this machine.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "netplay/net/qnet.h"

namespace {
// The public server asked when the client names none.
constexpr const char* kDefaultServer = "stun.l.google.com";
constexpr uint16_t kDefaultPort = 19302;
constexpr int32_t kDefaultTimeoutMs = 750;
constexpr int32_t kMaxTimeoutMs = 1000;
constexpr uint32_t kMagicCookie = 0x2112A442u;

// STUN fields are big-endian. Assembling them byte by byte works at any alignment and on any host
// byte order.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Expects the address in host byte order, with the first octet in the top eight bits, which is the
// form the parser returns.
void format_address(uint32_t a, char* out, size_t capacity) {
    std::snprintf(out, capacity, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
}
}  // namespace

void qnet_stun_client_init(QnetStunClient* client) {
    if (client == nullptr) return;
    client->server_host = kDefaultServer;
    client->server_port = kDefaultPort;
    client->timeout_ms = kDefaultTimeoutMs;
}

// Returns 0 for a usable reply, 1 when the header is good but belongs to another transaction, and
// -1 for anything malformed. The outputs are written only on 0; port_out may be null, address_out
// may not. The query loop needs 1 and -1 kept apart to tell stale replies from broken ones.
int qnet_stun_parse_response(const uint8_t* bytes, size_t length, const uint8_t transaction[12],
                             uint32_t* address_out, uint16_t* port_out) {
    if (bytes == nullptr || transaction == nullptr || address_out == nullptr || length < 20)
        return -1;
    // 0x0101 is the binding success response, so an error response to the same request also ends
    // as -1.
    if (be16(bytes) != 0x0101 || be32(bytes + 4) != kMagicCookie) return -1;
    if (std::memcmp(bytes + 8, transaction, 12) != 0) return 1;
    // The header's length leaves out its own 20 bytes and must match the rest of the datagram
    // exactly, so cut or overlong replies are refused before an attribute is read.
    const size_t message_length = be16(bytes + 2);
    if (message_length % 4 != 0 || message_length != length - 20 || message_length == 0) return -1;
    bool have_mapped = false, have_xor = false;
    uint32_t mapped_address = 0, xor_address = 0;
    uint16_t mapped_port = 0, xor_port = 0;
    size_t at = 20;
    while (at + 4 <= length) {
        const uint16_t type = be16(bytes + at);
        const size_t value_length = be16(bytes + at + 2);
        // The length field gives the unpadded size, while values fill whole groups of four bytes:
        // 5 takes up 8, and 8 stays 8. The bounds check subtracts from length, which cannot wrap
        // because the loop condition already left room for the attribute's four header bytes.
        const size_t padded = (value_length + 3u) & ~size_t{3};
        if (value_length > length - at - 4 || padded > length - at - 4) return -1;
        const uint8_t* value = bytes + at + 4;
        // 0x0001 is MAPPED-ADDRESS and 0x0020 is XOR-MAPPED-ADDRESS; other types are stepped over.
        // Family 1 is IPv4, so an IPv6 entry fails the whole reply.
        if (type == 0x0001 || type == 0x0020) {
            if (value_length != 8 || value[0] != 0 || value[1] != 1) return -1;
            uint16_t port = be16(value + 2);
            uint32_t address = be32(value + 4);
            if (type == 0x0020) {
                address ^= kMagicCookie;
                // The port is masked with the upper half of the cookie: a field of 0xE242 becomes
                // 0xE242 ^ 0x2112 = 0xC350, port 50000.
                port = static_cast<uint16_t>(port ^ 0x2112);
            }
            // Refuses a first octet of 0 or from 224 up (multicast and reserved ranges) and port
            // 0, since none of these can be a host's public endpoint.
            if ((address >> 24) == 0 || (address >> 24) > 223 || port == 0) return -1;
            if (type == 0x0020) {
                have_xor = true;
                xor_address = address;
                xor_port = port;
            } else {
                have_mapped = true;
                mapped_address = address;
                mapped_port = port;
            }
        }
        at += 4 + padded;
    }
    if (at != length) return -1;
    // The XOR form wins over the plain one in whatever order they arrive, because some NATs
    // rewrite plain addresses they find in a payload.
    if (!have_xor && !have_mapped) return -1;
    *address_out = have_xor ? xor_address : mapped_address;
    if (port_out != nullptr) *port_out = have_xor ? xor_port : mapped_port;
    return 0;
}

int qnet_stun_parse_address(const uint8_t* bytes, size_t length, const uint8_t transaction[12],
                            uint32_t* address_out) {
    return qnet_stun_parse_response(bytes, length, transaction, address_out, nullptr);
}

// Returns 0 on success, -1 for an unusable local endpoint, -2 when a name does not resolve, -3 for
// socket errors, -4 when time runs out, -5 when it runs out after at least one malformed reply, -6
// without random bytes and -7 when the bind fails. It blocks the caller while it waits.
int qnet_stun_query(const QnetStunClient* client, const char* local_endpoint, uint32_t* address_out,
                    uint16_t* port_out) {
    if (address_out != nullptr) *address_out = 0;
    if (port_out != nullptr) *port_out = 0;
    // Each unset client field falls back on its own. A timeout of 0 becomes 750 ms, and one of
    // 5000 is cut to 1000.
    int32_t timeout = client != nullptr ? client->timeout_ms : 0;
    if (timeout <= 0) timeout = kDefaultTimeoutMs;
    if (timeout > kMaxTimeoutMs) timeout = kMaxTimeoutMs;
    const uint16_t port =
        client != nullptr && client->server_port != 0 ? client->server_port : kDefaultPort;
    const char* server =
        client != nullptr && client->server_host != nullptr && client->server_host[0] != '\0'
            ? client->server_host
            : kDefaultServer;
    sockaddr_in server_address{};
    if (qnet_resolve_ipv4(server, port, &server_address) != 0) return -2;

    uint8_t request[20];
    // These 12 bytes are the transaction ID the reply must echo. Resends reuse the same request,
    // so a late answer to an earlier send still matches.
    if (qnet_random_bytes(request + 8, 12) != 0) return -6;
    request[0] = 0x00;
    request[1] = 0x01;
    request[2] = 0;
    request[3] = 0;
    request[4] = 0x21;
    request[5] = 0x12;
    request[6] = 0xA4;
    request[7] = 0x42;

    int fd = qnet_udp_socket();
    if (fd < 0) return -3;
    // Address reuse has to be set before the bind to count.
    qnet_socket_reuse_addr(fd, 1);
    qnet_socket_nonblocking(fd);
    sockaddr_in local{};
    qnet_resolve_ipv4(nullptr, 0, &local);
    if (local_endpoint != nullptr && local_endpoint[0] != '\0') {
        char host[128];
        uint16_t local_port = 0;
        // An explicit endpoint needs a real port: a NAT mapping belongs to the sending port, so
        // the answer would otherwise describe some other port than the caller's.
        if (qnet_split_host_port(local_endpoint, host, sizeof host, &local_port) != 0 ||
            local_port == 0) {
            qnet_socket_close(&fd);
            return -1;
        }
        if (qnet_resolve_ipv4(host, local_port, &local) != 0) {
            qnet_socket_close(&fd);
            return -2;
        }
    }
    if (qnet_socket_bind(fd, &local) != 0) {
        qnet_socket_close(&fd);
        return -7;
    }

    // The clock starts after name resolution, so the timeout bounds only the exchange with the
    // server.
    const uint64_t start = qnet_now_ms();
    // The wait before a resend starts at 250 ms and doubles. With the default 750 ms, requests
    // leave at about 0 and 250 ms, and the second wait of 500 ms uses up the rest.
    int32_t interval = 250;
    bool malformed = false;
    int result = 0;
    for (;;) {
        uint64_t elapsed = qnet_now_ms() - start;
        if (elapsed >= static_cast<uint64_t>(timeout)) {
            result = malformed ? -5 : -4;
            break;
        }
        if (qnet_socket_sendto(fd, request, sizeof request, &server_address) < 0) {
            result = -3;
            break;
        }
        bool resend = false;
        while (!resend) {
            elapsed = qnet_now_ms() - start;
            // Result is still 0 here; the outer loop sees the expired time and chooses between -4
            // and -5.
            if (elapsed >= static_cast<uint64_t>(timeout)) break;
            const int32_t left = timeout - static_cast<int32_t>(elapsed);
            const int wait = qnet_socket_wait_readable(fd, interval < left ? interval : left);
            if (wait < 0) {
                result = -3;
                break;
            }
            if (wait == 0) {
                interval = interval < timeout / 2 ? interval * 2 : timeout;
                resend = true;
                continue;
            }
            uint8_t answer[2048];
            sockaddr_in from{};
            int would_block = 0;
            const int got = qnet_socket_recvfrom(fd, answer, sizeof answer, &from, &would_block);
            if (got < 0) {
                // A socket reported readable can still have nothing to deliver, so this counts as
                // a quiet interval and not as an error.
                if (would_block != 0) {
                    interval = interval < timeout / 2 ? interval * 2 : timeout;
                    resend = true;
                    continue;
                }
                result = -3;
                break;
            }
            // Datagrams from other senders are dropped without a resend, and the wait goes on with
            // the time left.
            if (from.sin_addr.s_addr != server_address.sin_addr.s_addr ||
                from.sin_port != server_address.sin_port)
                continue;
            const int parsed = qnet_stun_parse_response(answer, static_cast<size_t>(got),
                                                        request + 8, address_out, port_out);
            if (parsed == 0) {
                qnet_socket_close(&fd);
                return 0;
            }
            // A malformed reply does not end the query, as a good one may still follow; it only
            // turns a later timeout into -5.
            if (parsed < 0) malformed = true;
        }
        if (result != 0) break;
    }
    if (address_out != nullptr) *address_out = 0;
    if (port_out != nullptr) *port_out = 0;
    qnet_socket_close(&fd);
    return result;
}

int qnet_stun_public_ip_text(const QnetStunClient* client, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return -1;
    out[0] = '\0';
    uint32_t address = 0;
    uint16_t port = 0;
    const int result = qnet_stun_query(client, nullptr, &address, &port);
    if (result != 0) return result;
    // Sixteen bytes hold the longest dotted address, 15 characters, and the terminator.
    char text[16];
    format_address(address, text, sizeof text);
    // Too small a buffer leaves out empty instead of holding a cut address that could pass for a
    // real one.
    if (std::strlen(text) + 1 > capacity) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}

int qnet_stun_mapped_endpoint_text(const QnetStunClient* client, const char* local_endpoint,
                                   char* out, size_t capacity) {
    if (capacity == 0 || local_endpoint == nullptr || local_endpoint[0] == '\0' || out == nullptr)
        return -1;
    uint32_t address = 0;
    uint16_t port = 0;
    const int result = qnet_stun_query(client, local_endpoint, &address, &port);
    if (result != 0) return result;
    char text[16];
    format_address(address, text, sizeof text);
    const int written = std::snprintf(out, capacity, "%s:%u", text, static_cast<unsigned>(port));
    // snprintf returns the length it needed, so a value of capacity or more means the text was
    // cut, and out is emptied.
    if (written < 0 || static_cast<size_t>(written) >= capacity) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}
