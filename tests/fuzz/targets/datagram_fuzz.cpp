// Fuzz entry point for the peer-session receive path: the input is a series
// of datagrams (u16 little-endian length, then the bytes). Each is parsed as
// it comes; then all of them, resealed with the session key and a valid
// trailer so that they reach the handlers, are fed to a running guest
// session, which reassembles whatever bulk transfer they describe.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "fuzz_target.h"
#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_wire.h"
#include "netplay/net/qnet_state.h"

namespace {
// One key serves the raw parse, the sealing and the session config. With a different value in any
// of the three, sealed datagrams would no longer carry the key the session was created with.
constexpr uint32_t kKey = 0x514E4554u;
constexpr uint32_t kMatch = 0x00000001u;

// Points at the current run's inbox, a local of the entry point, so it is set just before the pump
// loop and cleared before that local goes away.
std::deque<std::vector<uint8_t>>* g_inbox = nullptr;

int fuzz_send(void*, const uint8_t*, size_t length) { return static_cast<int>(length); }

// Returns 0 with a datagram and 1 with none. The front entry is popped before the capacity check,
// so one too large for the buffer is dropped instead of blocking the queue.
int fuzz_receive(void*, uint8_t* buffer, size_t capacity, size_t* length, sockaddr_in* from) {
    if (g_inbox == nullptr || g_inbox->empty()) return 1;
    std::vector<uint8_t> d = std::move(g_inbox->front());
    g_inbox->pop_front();
    if (d.size() > capacity) return 1;
    std::copy(d.begin(), d.end(), buffer);
    *length = d.size();
    if (from != nullptr) *from = sockaddr_in{};
    return 0;
}

void sample(uint32_t, OstrelNetInputSample* out, void*) { out->size = 1; }
void deliver(uint32_t, const OstrelNetInputSample*, uint8_t, void*) {}

// Writes the key to bytes 0-3, the match id to bytes 6-9 and the FNV-1a hash of all but the last
// four bytes into those four. The rest stays as the input gave it. Fourteen bytes are the least
// that hold both the ten leading bytes and the trailer; shorter datagrams are queued unsealed.
void seal(std::vector<uint8_t>& d) {
    if (d.size() < 14) return;
    for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(kKey >> (8 * i));
    for (int i = 0; i < 4; ++i) d[6 + i] = static_cast<uint8_t>(kMatch >> (8 * i));
    const uint32_t h = ostrel_net_fnv1a(d.data(), d.size() - 4);
    for (int i = 0; i < 4; ++i) d[d.size() - 4 + i] = static_cast<uint8_t>(h >> (8 * i));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::deque<std::vector<uint8_t>> inbox;
    static OstrelNetMessage message;
    size_t at = 0;
    while (at + 2 <= size && inbox.size() < 256) {
        // The modulo keeps lengths within 0 to 1200: the bytes B0 04 give 1200, while B1 04 give
        // 0. A last datagram that claims more than is left is cut to what remains.
        size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % 1201;
        at += 2;
        if (length > size - at) length = size - at;
        // The parser gets the raw bytes, with the input's own key and trailer; only the copy made
        // afterwards is sealed.
        ostrel_net_parse(data + at, length, kKey, &message);
        std::vector<uint8_t> d(data + at, data + at + length);
        seal(d);
        inbox.push_back(std::move(d));
        at += length;
    }
    OstrelNetConfig config{};
    config.seat_count = 2;
    config.local_seat = 1;
    config.input_delay = 2;
    config.match_id = kMatch;
    config.session_key = kKey;
    OstrelNetHost host{};
    host.sample_input = sample;
    host.deliver_row = deliver;
    OstrelNetSession* s = ostrel_net_create(&config, &host);
    if (s == nullptr) return 0;
    ostrel_net_open_callbacks(s, fuzz_send, fuzz_receive, nullptr);
    // Goes in at the front so that the session receives it before any datagram of the input.
    // Sealing leaves byte 4 alone.
    std::vector<uint8_t> start(18, 0);
    start[4] = 3;
    seal(start);
    inbox.push_front(start);
    g_inbox = &inbox;
    // Ends only because the pump takes datagrams through fuzz_receive, which shortens the inbox on
    // each call that finds one.
    while (!inbox.empty()) {
        ostrel_net_pump(s);
        ostrel_net_step_input(s, ostrel_net_current_frame(s));
        const uint8_t* blob = nullptr;
        uint32_t blob_size = 0;
        if (qnet_state_poll_received(s, nullptr, nullptr, nullptr, &blob, &blob_size) == 1)
            qnet_state_discard_polled(s, 0);
    }
    g_inbox = nullptr;
    ostrel_net_destroy(s);
    return 0;
}

namespace {

// Writes the length prefix that the entry point reads back. Lengths must stay at or below 1200, or
// the modulo there would yield another value.
void append(fuzz::Bytes& input, const uint8_t* d, int n) {
    input.push_back(static_cast<uint8_t>(n));
    input.push_back(static_cast<uint8_t>(n >> 8));
    input.insert(input.end(), d, d + n);
}

}  // namespace

// Real datagrams: a whole small transfer (begin and its chunks), an input
// row and a rollback mod message.
std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    fuzz::Bytes base;
    uint8_t d[kOstrelNetMaxDatagram];
    std::vector<uint8_t> blob(2500);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 13);
    const uint32_t sum = ostrel_net_fnv1a(blob.data(), blob.size());
    append(base, d, ostrel_net_build_xfer_begin(d, sizeof d, 0, 0, 0, 0, 0, 1, 2500, sum));
    // Gives chunks of 1120, 1120 and 260 bytes at offsets 0, 1120 and 2240. They follow the begin
    // message in the same seed, since the inbox keeps their order.
    for (uint32_t off = 0; off < 2500; off += 1120) {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(1120, 2500 - off));
        append(base, d,
               ostrel_net_build_xfer_chunk(d, sizeof d, 0, 0, 0, 1, off, blob.data() + off, n));
    }
    const OstrelNetInputSample e{5, 1, {7}, 1, 0};
    append(base, d, ostrel_net_build_input(d, sizeof d, 0, 0, 0, 0, 3, &e, 1, nullptr, 0));
    append(base, d,
           ostrel_net_build_rb_mod(d, sizeof d, 0, 0, OSTREL_NET_RB_MOD_SET, 0, 0, "x", 1));
    return {base};
}
