// The machine's IPv4 addresses in order of preference, and the free-port
// search.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "netplay/net/qnet.h"
#include "netplay/net/qnet_address_order.h"

namespace {
// The public resolver that the primary-address probe connects to (no
// datagram is sent).
constexpr const char* kDefaultResolver = "8.8.8.8";
constexpr uint16_t kResolverPort = 53;

int address_class(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return 0;
    // 0x6440 is 100.64 as 16 bits; dropping 6 leaves the 10 prefix bits, 401. 100.127.x.x also
    // gives 401, while 100.128.x.x gives 402 and falls through.
    if ((a >> 22) == (0x6440u >> 6)) return 1;  // 100.64.0.0/10
    if ((a >> 16) == 0xA9FE) return 3;
    if ((a >> 24) == 127) return 4;
    return 2;
}

uint32_t primary_address(const char* resolver, uint16_t port) {
    sockaddr_in target{};
    if (qnet_resolve_ipv4(resolver, port, &target) != 0) return 0;
    int fd = qnet_udp_socket();
    if (fd < 0) return 0;
    uint32_t result = 0;
    // Connecting a UDP socket makes the system choose a route and with it a local address, which
    // getsockname then reads. Any failure leaves 0, which qnet_order_addresses takes as no
    // primary.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in self{};
        socklen_t length = sizeof self;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0)
            result = ntohl(self.sin_addr.s_addr);
    }
    qnet_socket_close(&fd);
    return result;
}
}  // namespace

int qnet_order_addresses(QnetAddressEntry* entries, int count, uint32_t primary,
                         QnetLocalAddress* rows, int capacity) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t first = entries[i].address >> 24;
        // Kept entries are moved to the front, so from here on only the first `kept` are
        // meaningful.
        if (first == 0 || first >= 224) continue;
        entries[kept++] = entries[i];
    }
    auto key = [primary](const QnetAddressEntry& e) {
        // The primary flag is compared before the class, so a primary public address comes ahead
        // of a private one.
        return std::make_pair(primary != 0 && e.address == primary ? 0 : 1,
                              address_class(e.address));
    };
    std::sort(entries, entries + kept, [&](const QnetAddressEntry& a, const QnetAddressEntry& b) {
        if (key(a) != key(b)) return key(a) < key(b);
        if (a.address != b.address) return a.address < b.address;
        // For one address on several interfaces, this decides which name is reported, whatever
        // order the system listed them in.
        return std::strcmp(a.interface_name, b.interface_name) < 0;
    });
    int distinct = 0;
    for (int i = 0; i < kept; ++i) {
        // Equal addresses have equal keys and so end up side by side; comparing with the previous
        // entry finds every duplicate.
        if (i > 0 && entries[i].address == entries[i - 1].address) continue;
        // Counting goes on once the rows are full, so a caller can see from the result how many it
        // would need.
        if (distinct < capacity && rows != nullptr) {
            const uint32_t a = entries[i].address;
            std::snprintf(rows[distinct].address, sizeof rows[distinct].address, "%u.%u.%u.%u",
                          a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
            std::snprintf(rows[distinct].interface_name, sizeof rows[distinct].interface_name, "%s",
                          entries[i].interface_name);
        }
        ++distinct;
    }
    return distinct;
}

int qnet_local_addresses_via(QnetLocalAddress* rows, int capacity, const char* resolver,
                             uint16_t resolver_port) {
    // Null rows with a capacity of 0 are allowed and only count the addresses.
    if (rows == nullptr && capacity > 0) return -1;
    if (capacity < 0) capacity = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    std::vector<QnetAddressEntry> entries;
    entries.reserve(16);
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0) continue;
        QnetAddressEntry entry{};
        entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const char* name =
            i->ifa_name != nullptr && i->ifa_name[0] != '\0' ? i->ifa_name : "Unnamed interface";
        // Names are copied, and cut to 127 characters if needed, because the list that owns them
        // is freed before the sort.
        std::snprintf(entry.interface_name, sizeof entry.interface_name, "%s", name);
        entries.push_back(entry);
    }
    freeifaddrs(list);
    // The given port counts only together with a given resolver; with null both defaults apply.
    const uint32_t primary = primary_address(resolver != nullptr ? resolver : kDefaultResolver,
                                             resolver != nullptr ? resolver_port : kResolverPort);
    return qnet_order_addresses(entries.data(), static_cast<int>(entries.size()), primary, rows,
                                capacity);
}

int qnet_local_addresses(QnetLocalAddress* rows, int capacity) {
    return qnet_local_addresses_via(rows, capacity, nullptr, 0);
}

// Tests by binding a fresh socket to the any-address and closing it again. The port is not
// reserved, so the answer holds for that moment only. A socket that can't be created also counts
// as not free.
int qnet_udp_port_free(int port) {
    if (port < 1 || port > 65535) return 0;
    int fd = qnet_udp_socket();
    if (fd < 0) return 0;
    sockaddr_in any{};
    qnet_resolve_ipv4(nullptr, static_cast<uint16_t>(port), &any);
    const int bound = qnet_socket_bind(fd, &any) == 0 ? 1 : 0;
    qnet_socket_close(&fd);
    return bound;
}

int qnet_find_free_udp_port(int start, int tries) {
    // An unusable start falls back to 7777 and a count of 0 or less to 32 tries. The search
    // doesn't wrap round: from 65530 it tests up to 65535 and then gives -1.
    if (start < 1 || start > 65535) start = 7777;
    if (tries <= 0) tries = 32;
    for (int i = 0; i < tries; ++i) {
        const int port = start + i;
        if (port > 65535) break;
        if (qnet_udp_port_free(port) != 0) return port;
    }
    return -1;
}
