// Endpoint texts ("host:port", split at the last colon) and IPv4 resolution.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/net/qnet.h"

namespace {
// The decimal port text: non-empty, digits only, at most 65535.
bool parse_port(const char* text, uint16_t* port) {
    if (*text == '\0') return false;
    uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        // Testing after each digit keeps the value from overflowing however long the text is.
        // "70000" fails at its fifth digit, while "00080" passes as 80. Port 0 is accepted here.
        if (value > 65535u) return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}
}  // namespace

// The host is optional: with a null buffer or zero capacity only the port is extracted. The host
// is written before the port is checked, so a bad port returns -1 with the host buffer already
// changed but *port untouched.
int qnet_split_host_port(const char* text, char* host, size_t host_capacity, uint16_t* port) {
    if (text == nullptr || port == nullptr) return -1;
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) return -1;
    const size_t host_length = static_cast<size_t>(colon - text);
    if (host != nullptr && host_capacity > 0) {
        if (host_length == 0) {
            if (host_capacity < 8) return -1;
            std::memcpy(host, "0.0.0.0", 8);
        } else {
            if (host_length >= host_capacity) return -1;
            std::memcpy(host, text, host_length);
            host[host_length] = '\0';
        }
    }
    uint16_t value = 0;
    if (!parse_port(colon + 1, &value)) return -1;
    *port = value;
    return 0;
}

int qnet_endpoint_set_port(char* text, size_t capacity, int port) {
    if (text == nullptr || capacity < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    uint16_t old_port = 0;
    const char* colon = std::strrchr(text, ':');
    // A text that starts with the colon is left to the next branch. One whose port part doesn't
    // parse, such as "host:abc", goes to the last branch, which keeps what stands before the
    // colon.
    if (colon != nullptr && colon != text &&
        qnet_split_host_port(text, host, sizeof host, &old_port) == 0) {
        // kept as split
    } else if (text[0] == '\0' || text[0] == ':') {
        std::strcpy(host, "0.0.0.0");
    } else {
        size_t length = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
        if (length > 63) length = 63;
        std::memcpy(host, text, length);
        host[length] = '\0';
    }
    char result[96];
    // The new text is built apart from the old one, so a result that doesn't fit leaves the
    // caller's text as it was. The capacity must also cover the terminator.
    const int written = std::snprintf(result, sizeof result, "%s:%d", host, port);
    if (written < 0 || static_cast<size_t>(written) >= capacity) return -1;
    std::memcpy(text, result, static_cast<size_t>(written) + 1);
    return 0;
}

// Tries the any-address, then a dotted literal, and only then a name lookup, which may block. If
// the lookup fails, `out` still holds the any-address with the requested port, so the result must
// be checked.
int qnet_resolve_ipv4(const char* host, uint16_t port, sockaddr_in* out) {
    if (out == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    if (host == nullptr || host[0] == '\0' || std::strcmp(host, "0.0.0.0") == 0) return 0;
    in_addr literal{};
    if (inet_pton(AF_INET, host, &literal) == 1) {
        out->sin_addr = literal;
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char port_text[8];
    // The port is handed to getaddrinfo as text so that the answer copied below already carries
    // it.
    std::snprintf(port_text, sizeof port_text, "%u", static_cast<unsigned>(port));
    addrinfo* answers = nullptr;
    if (getaddrinfo(host, port_text, &hints, &answers) != 0 || answers == nullptr) return -1;
    int result = -1;
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
        // The first usable IPv4 answer wins; the rest are dropped with the list.
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(out, a->ai_addr, sizeof(sockaddr_in));
            result = 0;
            break;
        }
    }
    freeaddrinfo(answers);
    return result;
}
