// The cable's link state, "GLNK" version 2: the transfer in flight and every
// port's clock and stored serial registers, 55 + 23 bytes per port. The
// loader checks the whole blob against the hub's port count and present
// wiring before it changes anything.
#include <cstring>
#include <string>

#include "gba/link/link_hub.h"

namespace gba {

namespace {

constexpr char kMagic[4] = {'G', 'L', 'N', 'K'};
constexpr uint32_t kVersion = 2;
// Sum of the fixed fields that save_state writes first: magic 4, version 4, port count 4, active
// 1, end time 8, width 1, mask 1, start time 8, normal data 16 and latched words 8.
constexpr size_t kHeaderBytes = 55;
// Wiring byte 1, clock 8, three 16-bit registers 6 and four multi words 8, so a two-port blob is
// 55 + 2 * 23 = 101 bytes.
constexpr size_t kPortBytes = 23;

// Appends the low byte first whatever the host's byte order: a uint16_t 0x0102 goes out as 02 01.
// Callers name T explicitly because it fixes the field's width in the blob.
template <typename T>
void put(std::vector<uint8_t>& out, T v) {
    for (unsigned i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A cursor over a blob whose size was already checked.
struct Cursor {
    const uint8_t* p;
    // Reads back what put wrote and moves on by sizeof(T). There is no bounds check here, so the
    // total size must be compared before the first call.
    template <typename T>
    T take() {
        T v = 0;
        // The byte is widened to T before the shift; as a plain int it could not be shifted by the
        // 32 to 56 bits a uint64_t needs.
        for (unsigned i = 0; i < sizeof(T); ++i)
            v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
        p += sizeof(T);
        return v;
    }
};

}  // namespace

// The field order here is the format: load_state takes the fields in the same sequence, so a
// change must be made in both and in the byte counts above.
std::vector<uint8_t> GbaLinkHub::save_state() const {
    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes + kPortBytes * port_count_);
    for (char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    put<uint32_t>(out, kVersion);
    put<uint32_t>(out, static_cast<uint32_t>(port_count_));
    put<uint8_t>(out, transfer_.active);
    put<uint64_t>(out, transfer_.end_time);
    put<uint8_t>(out, transfer_.normal_width);
    put<uint8_t>(out, transfer_.start_mask);
    put<uint64_t>(out, transfer_.start_time);
    for (uint32_t w : transfer_.normal_data) put<uint32_t>(out, w);
    for (uint16_t w : transfer_.latched_send) put<uint16_t>(out, w);
    for (size_t i = 0; i < port_count_; ++i) {
        const Port& port = ports_[i];
        put<uint8_t>(out, attached(i) ? 1 : 0);
        put<uint64_t>(out, port.clock);
        put<uint16_t>(out, port.siocnt);
        put<uint16_t>(out, port.rcnt);
        put<uint16_t>(out, port.send);
        for (uint16_t m : port.multi) put<uint16_t>(out, m);
    }
    return out;
}

// Parses into local copies, checks them, and assigns to the hub only at the end, so each refusal
// leaves the members as they were.
bool GbaLinkHub::load_state(const uint8_t* bytes, size_t size, std::string* error) {
    const auto refuse = [error] {
        if (error != nullptr) *error = "invalid cable snapshot or wiring mismatch";
        return false;
    };
    const size_t n = port_count_;
    // This must come first: the exact size is what lets memcmp and the unchecked Cursor read
    // without running past the blob.
    if (bytes == nullptr || size != kHeaderBytes + kPortBytes * n) return refuse();
    if (std::memcmp(bytes, kMagic, 4) != 0) return refuse();
    Cursor c{bytes + 4};
    if (c.take<uint32_t>() != kVersion || c.take<uint32_t>() != n) return refuse();

    Transfer t;
    t.active = c.take<uint8_t>();
    t.end_time = c.take<uint64_t>();
    t.normal_width = c.take<uint8_t>();
    t.start_mask = c.take<uint8_t>();
    t.start_time = c.take<uint64_t>();
    for (uint32_t& w : t.normal_data) w = c.take<uint32_t>();
    for (uint16_t& w : t.latched_send) w = c.take<uint16_t>();
    uint8_t attached_byte[kMaxPorts] = {};
    Port ports[kMaxPorts];
    for (size_t i = 0; i < n; ++i) {
        attached_byte[i] = c.take<uint8_t>();
        ports[i].clock = c.take<uint64_t>();
        ports[i].siocnt = c.take<uint16_t>();
        ports[i].rcnt = c.take<uint16_t>();
        ports[i].send = c.take<uint16_t>();
        for (uint16_t& m : ports[i].multi) m = c.take<uint16_t>();
    }

    if (t.active > 1) return refuse();
    const uint8_t width = t.normal_width;
    if (width != 0 && width != 8 && width != 32) return refuse();
    // Without a normal transfer its fields must still hold their zero defaults.
    if (width == 0) {
        if (t.start_mask != 0 || t.start_time != 0) return refuse();
        for (uint32_t w : t.normal_data) {
            if (w != 0) return refuse();
        }
    } else {
        if (t.active == 0 || t.start_mask == 0 || (t.start_mask >> n) != 0) return refuse();
        if (t.start_time >= t.end_time) return refuse();
        // A bit takes 8 or 64 cycles, so 8 bits span 64 or 512 cycles and 32 bits span 256 or
        // 2048.
        const uint64_t span = t.end_time - t.start_time;
        if (span != 8ull * width && span != 64ull * width) return refuse();
    }
    bool someone_short = false;
    for (size_t i = 0; i < n; ++i) {
        const Port& port = ports[i];
        const bool wired = attached(i);
        if (attached_byte[i] != (wired ? 1 : 0)) return refuse();
        const bool rcnt_serial = (port.rcnt & 0x8000) == 0;
        // No port may be past the end of a running transfer, and a multiplayer one needs every
        // port wired and in multiplayer mode (SIOCNT bits 12-13 equal to 2).
        if (t.active != 0) {
            if (port.clock > t.end_time) return refuse();
            if (port.clock < t.end_time) someone_short = true;
            if (width == 0 && (!wired || !rcnt_serial || (port.siocnt & 0x3000) != 0x2000)) {
                return refuse();
            }
        }
        // A port taking part in a normal transfer must have reached its start, still have its
        // start bit (0x0080) set, and have a length bit (0x1000) that agrees with the width.
        if (width != 0 && ((t.start_mask >> i) & 1) != 0) {
            if (!wired || port.clock < t.start_time || !rcnt_serial ||
                (port.siocnt & 0x2000) != 0 || (port.siocnt & 0x0080) == 0 ||
                ((port.siocnt & 0x1000) != 0) != (width == 32)) {
                return refuse();
            }
        }
    }
    // A transfer completes once all clocks reach its end, so a running one needs at least one port
    // still short of it. An idle hub must have an end time of 0.
    if (t.active != 0 ? (t.end_time == 0 || !someone_short) : t.end_time != 0) return refuse();

    transfer_ = t;
    for (size_t i = 0; i < n; ++i) ports_[i] = ports[i];
    return true;
}

}  // namespace gba
