// Network utilities of the netplay stack: IPv4 UDP sockets, the monotonic
// clocks, random bytes, endpoint texts ("host:port"), name resolution, the
// machine's local address list, the free-port search and a minimal STUN
// binding client. Plain free functions without state of their own; failure is
// a negative result (as a rule -1), never an exception. IPv4 only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// Sockets: a descriptor is valid when it is 0 or more; closed ones are -1.
void qnet_net_init();
int qnet_socket_valid(int fd);
int qnet_udp_socket();
void qnet_socket_close(int* fd);
void qnet_socket_reuse_addr(int fd, int value);
void qnet_socket_broadcast(int fd, int flag);
void qnet_socket_recv_buffer(int fd, int bytes);
int qnet_socket_bind(int fd, const sockaddr_in* endpoint);
int qnet_socket_nonblocking(int fd);
// One datagram: its byte count, or -1 (with *would_block = 1 for EAGAIN).
int qnet_socket_recvfrom(int fd, void* buffer, size_t capacity, sockaddr_in* from,
                         int* would_block);
int qnet_socket_sendto(int fd, const void* bytes, size_t length, const sockaddr_in* to);
// 1 when input, an error or a hang-up is signalled, 0 on time-out, -1 on failure.
int qnet_socket_wait_readable(int fd, int timeout_ms);
int qnet_last_error();
// The port a socket is bound to (host order), or -1.
int qnet_socket_local_port(int fd);

// Clocks. qnet_now_ms is the monotonic millisecond clock of the whole netplay
// stack (0 when the clock can't be read); qnet_now_ms32 the same cut to 32
// bits. A process clock hook, when installed, replaces the monotonic clock
// (tests run the long time-out rules on it); null restores the real clock.
uint64_t qnet_now_ms();
uint32_t qnet_now_ms32();
uint64_t qnet_wall_ms();
void qnet_sleep_us(uint32_t microseconds);
using QnetClockHook = uint64_t (*)(void* user);
void qnet_set_clock_hook(QnetClockHook hook, void* user);

// Fills the buffer from /dev/urandom: 0, or -1.
int qnet_random_bytes(void* buffer, size_t count);

// Endpoint texts and resolution.
int qnet_split_host_port(const char* text, char* host, size_t host_capacity, uint16_t* port);
int qnet_endpoint_set_port(char* text, size_t capacity, int port);
int qnet_resolve_ipv4(const char* host, uint16_t port, sockaddr_in* out);

// Local addresses, in order of preference.
struct QnetLocalAddress {
    char address[16];
    char interface_name[128];
};
// Up to `capacity` rows; the result is the number of distinct addresses found
// (may exceed the capacity), or -1.
int qnet_local_addresses(QnetLocalAddress* rows, int capacity);
// The same with the public resolver that the primary-address probe connects
// to given as a dotted IPv4 address and port (null: the default one).
int qnet_local_addresses_via(QnetLocalAddress* rows, int capacity, const char* resolver,
                             uint16_t resolver_port);

// Free UDP ports on the any-address.
int qnet_find_free_udp_port(int start, int tries);
int qnet_udp_port_free(int port);

// STUN (RFC 5389 binding request). Results: 0 found; -1 bad local endpoint;
// -2 unresolvable; -3 socket, send, wait or receive failure; -4 no answer in
// time; -5 time-out after a malformed answer; -6 no random transaction id;
// -7 local bind failed.
struct QnetStunClient {
    const char* server_host;  // null or empty: the default server
    uint16_t server_port;     // 0: 19302
    int32_t timeout_ms;       // 0 or less: 750; capped at 1000
};
void qnet_stun_client_init(QnetStunClient* client);
int qnet_stun_query(const QnetStunClient* client, const char* local_endpoint, uint32_t* address_out,
                    uint16_t* port_out);
int qnet_stun_parse_response(const uint8_t* bytes, size_t length, const uint8_t transaction[12],
                             uint32_t* address_out, uint16_t* port_out);
int qnet_stun_parse_address(const uint8_t* bytes, size_t length, const uint8_t transaction[12],
                            uint32_t* address_out);
int qnet_stun_public_ip_text(const QnetStunClient* client, char* out, size_t capacity);
int qnet_stun_mapped_endpoint_text(const QnetStunClient* client, const char* local_endpoint,
                                   char* out, size_t capacity);
