// The preference order of the local address list, apart from the interface
// query so that it can be checked on any machine.
#pragma once

#include <cstdint>

#include "netplay/net/qnet.h"

struct QnetAddressEntry {
    uint32_t address;  // host order, first octet highest
    char interface_name[128];
};

// Drops unusable addresses (first octet 0 or 224 and above), sorts the rest
// (primary first, then private, shared, other, link-local, loopback; then by
// address and interface name) and writes one row per distinct address. The
// entries are reordered in place; the result is the number of distinct
// addresses, of which at most `capacity` are written.
int qnet_order_addresses(QnetAddressEntry* entries, int count, uint32_t primary,
                         QnetLocalAddress* rows, int capacity);
