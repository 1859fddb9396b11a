// Builders of every datagram type: header, body, FNV-1a-32 trailer.
#include <cstring>

#include "digest/digest.h"
#include "netplay/net/ostrel_net_wire.h"
#include "netplay/net/wire_bytes.h"

// Builds each datagram in the caller's buffer in the same three steps: begin() checks the size,
// zeroes the bytes and writes the header, the builder fills in its body, and finish() hashes
// everything before the last four bytes and stores the result there. Field checks come before
// begin(), so a builder that returns -1 has left the buffer untouched. Offsets are absolute from
// the start of the datagram, with bodies starting at 10. Rollback messages that carry a generation
// pass through ostrel_net_append_generation afterwards, which replaces their trailer.
uint32_t ostrel_net_fnv1a(const void* bytes, size_t length) { return fnv1a32(bytes, length); }

namespace {
// Writes the header into a zeroed datagram of `total` bytes; false when it
// doesn't fit.
bool begin(uint8_t* buf, size_t cap, size_t total, uint32_t key, uint16_t type, uint32_t match) {
    if (buf == nullptr || total > cap || total > kOstrelNetMaxDatagram) return false;
    std::memset(buf, 0, total);
    wire_put32(buf, key);
    wire_put16(buf + 4, type);
    wire_put32(buf + 6, match);
    return true;
}

// Must run after the last body write: any later change to the bytes makes the trailer wrong. For
// 18 bytes it hashes 0 to 13 and writes at 14.
int finish(uint8_t* buf, size_t total) {
    wire_put32(buf + total - 4, ostrel_net_fnv1a(buf, total - 4));
    return static_cast<int>(total);
}

// Shared 18-byte form: 10 header bytes, four single-byte fields and the trailer.
int control(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint16_t type, uint8_t b10,
            uint8_t b11, uint8_t b12, uint8_t b13) {
    if (!begin(buf, cap, 18, key, type, match)) return -1;
    buf[10] = b10;
    buf[11] = b11;
    buf[12] = b12;
    buf[13] = b13;
    return finish(buf, 18);
}
}  // namespace

int ostrel_net_build_hello(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                           uint8_t seat_count, uint8_t delay, uint8_t version) {
    return control(buf, cap, key, match, OSTREL_NET_HELLO, seat, seat_count, delay, version);
}

int ostrel_net_build_ready(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat) {
    return control(buf, cap, key, match, OSTREL_NET_READY, seat, 0, 0, 0);
}

int ostrel_net_build_goodbye(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat) {
    return control(buf, cap, key, match, OSTREL_NET_GOODBYE, seat, 0, 0, 0);
}

// As long as a control message, but the four body bytes hold one frame number, so byte 10 is not a
// seat here. That is why the hub handles this type separately.
int ostrel_net_build_start(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                           uint32_t start_frame) {
    if (!begin(buf, cap, 18, key, OSTREL_NET_START, match)) return -1;
    wire_put32(buf + 10, start_frame);
    return finish(buf, 18);
}

// Sizes the datagram in a first pass over the entries and writes it in a second, so both passes
// must count the same bytes per entry. Only frame, size and payload are sent; the sample's present
// and spare bytes are not.
int ostrel_net_build_input(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                           uint16_t generation, uint32_t ack, const OstrelNetInputSample* entries,
                           int count, const uint32_t* ack_table, int table_count) {
    if (entries == nullptr || count < 1 || count > kOstrelNetMaxInputEntries) return -1;
    // Without a table, table_count is ignored.
    if (ack_table != nullptr && (table_count < 3 || table_count > 8)) return -1;
    // 18 bytes up to the end of ack, plus the trailer. Two entries of 4 bytes give 22 + 2 * 10 =
    // 42, and a table of three adds 13 for 55. The largest case, 21 entries of 32 bytes with a
    // table of eight, is 853 and stays under 1200.
    size_t total = 18 + 4;
    for (int i = 0; i < count; ++i) {
        // Besides keeping to the wire limit, this stops the copy below from reading past the
        // 32-byte payload array.
        if (entries[i].size > kOstrelNetMaxPayload) return -1;
        total += 6u + entries[i].size;
    }
    if (ack_table != nullptr) total += 1u + 4u * static_cast<size_t>(table_count);
    if (!begin(buf, cap, total, key, OSTREL_NET_INPUT, match)) return -1;
    buf[10] = seat;
    buf[11] = static_cast<uint8_t>(count);
    wire_put16(buf + 12, generation);
    wire_put32(buf + 14, ack);
    uint8_t* p = buf + 18;
    for (int i = 0; i < count; ++i) {
        wire_put32(p, entries[i].frame);
        wire_put16(p + 4, entries[i].size);
        std::memcpy(p + 6, entries[i].payload, entries[i].size);
        p += 6 + entries[i].size;
    }
    // No flag announces the table: it shows only as extra bytes between the last entry and the
    // trailer.
    if (ack_table != nullptr) {
        *p++ = static_cast<uint8_t>(table_count);
        for (int i = 0; i < table_count; ++i, p += 4) wire_put32(p, ack_table[i]);
    }
    return finish(buf, total);
}

int ostrel_net_build_delay(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t delay,
                           uint32_t frame) {
    if (!begin(buf, cap, 22, key, OSTREL_NET_DELAY, match)) return -1;
    buf[10] = delay;
    // Bytes 11 to 13 stay zero, so the frame starts at 14.
    wire_put32(buf + 14, frame);
    return finish(buf, 22);
}

int ostrel_net_build_confirm(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                             uint16_t generation, uint32_t frame, uint32_t digest) {
    if (!begin(buf, cap, 26, key, OSTREL_NET_CONFIRM, match)) return -1;
    buf[10] = seat;
    // The generation sits at 11 here, directly after the seat, not at 12 as in INPUT; byte 13
    // stays zero.
    wire_put16(buf + 11, generation);
    wire_put32(buf + 14, frame);
    wire_put32(buf + 18, digest);
    return finish(buf, 26);
}

int ostrel_net_build_xfer_begin(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                uint8_t seat, uint8_t kind, uint8_t value, uint32_t id,
                                uint32_t total, uint32_t checksum) {
    if (!begin(buf, cap, 30, key, OSTREL_NET_XFER_BEGIN, match)) return -1;
    buf[10] = seat;
    buf[11] = kind;
    buf[12] = value;
    wire_put32(buf + 14, id);
    wire_put32(buf + 18, total);
    wire_put32(buf + 22, checksum);
    return finish(buf, 30);
}

int ostrel_net_build_xfer_chunk(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                uint8_t seat, uint32_t id, uint32_t offset, const uint8_t* data,
                                uint16_t length) {
    if (data == nullptr || length < 1 || length > kOstrelNetChunkBytes) return -1;
    // 26 bytes before the data and 4 after it, so a full chunk of 1120 makes 1150 bytes.
    const size_t total = 30u + length;
    if (!begin(buf, cap, total, key, OSTREL_NET_XFER_CHUNK, match)) return -1;
    buf[10] = seat;
    wire_put32(buf + 14, id);
    wire_put32(buf + 18, offset);
    // Bytes 24 and 25 stay zero, and the data starts at 26.
    wire_put16(buf + 22, length);
    std::memcpy(buf + 26, data, length);
    return finish(buf, total);
}

int ostrel_net_build_xfer_ack(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                              uint32_t id, uint32_t received) {
    if (!begin(buf, cap, 26, key, OSTREL_NET_XFER_ACK, match)) return -1;
    buf[10] = seat;
    wire_put32(buf + 14, id);
    wire_put32(buf + 18, received);
    return finish(buf, 26);
}

int ostrel_net_build_offer(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint16_t type,
                           uint8_t seat, uint8_t kind, uint8_t value, uint8_t flag, uint32_t length,
                           uint32_t tag) {
    if (type != OSTREL_NET_OFFER && type != OSTREL_NET_OFFER_ANSWER && type != OSTREL_NET_OFFER_GO)
        return -1;
    if (!begin(buf, cap, 26, key, type, match)) return -1;
    buf[10] = seat;
    buf[11] = kind;
    buf[12] = value;
    // OFFER_GO has no use for the flag, so the caller's value is dropped and a zero sent.
    buf[13] = type == OSTREL_NET_OFFER_GO ? 0 : flag;
    wire_put32(buf + 14, length);
    wire_put32(buf + 18, tag);
    return finish(buf, 26);
}

int ostrel_net_build_notice(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                            uint8_t code, uint32_t value, uint16_t arg1, uint16_t arg2) {
    if (!begin(buf, cap, 24, key, OSTREL_NET_NOTICE, match)) return -1;
    buf[10] = seat;
    buf[11] = code;
    wire_put32(buf + 12, value);
    wire_put16(buf + 16, arg1);
    wire_put16(buf + 18, arg2);
    return finish(buf, 24);
}

int ostrel_net_build_rb_sync(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                             uint8_t seat_field, uint8_t kind, uint8_t flags, uint32_t epoch,
                             uint32_t a, uint32_t b, uint32_t c) {
    if (!begin(buf, cap, 34, key, OSTREL_NET_RB_SYNC, match)) return -1;
    buf[10] = seat;
    buf[11] = seat_field;
    buf[12] = kind;
    buf[13] = flags;
    wire_put32(buf + 14, epoch);
    wire_put32(buf + 18, a);
    wire_put32(buf + 22, b);
    wire_put32(buf + 26, c);
    return finish(buf, 34);
}

int ostrel_net_build_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                  uint8_t seat, uint8_t rows_seat, uint32_t epoch,
                                  uint32_t load_tick, uint32_t target_tick, uint32_t first_row,
                                  const uint8_t (*rows)[10], int count) {
    // Zero rows are allowed, even with a null pointer, and give a bare 34-byte message.
    if (count < 0 || count > kOstrelNetMaxSealRows || (count > 0 && rows == nullptr)) return -1;
    const size_t total = 34u + 9u * static_cast<size_t>(count);
    if (!begin(buf, cap, total, key, OSTREL_NET_RB_SEAL_ROWS, match)) return -1;
    buf[10] = seat;
    buf[11] = rows_seat;
    wire_put16(buf + 12, static_cast<uint16_t>(count));
    wire_put32(buf + 14, epoch);
    wire_put32(buf + 18, load_tick);
    wire_put32(buf + 22, target_tick);
    wire_put32(buf + 26, first_row);
    // Source rows are 10 bytes apart but are packed to 9 on the wire, leaving out the tenth byte.
    // Row 2 is read from source offset 20 and written at 30 + 18 = 48; 24 rows make 250 bytes in
    // all.
    for (int i = 0; i < count; ++i) std::memcpy(buf + 30 + 9 * i, rows[i], 9);
    return finish(buf, total);
}

int ostrel_net_build_rb_baseline(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                 uint8_t seat, uint32_t epoch, uint32_t load_tick, uint32_t master,
                                 const uint32_t parts[3]) {
    // The digests start at 24 and take 12 bytes, which puts the trailer at 36.
    if (parts == nullptr || !begin(buf, cap, 40, key, OSTREL_NET_RB_BASELINE, match)) return -1;
    buf[10] = seat;
    wire_put32(buf + 12, epoch);
    wire_put32(buf + 16, load_tick);
    wire_put32(buf + 20, master);
    for (int i = 0; i < 3; ++i) wire_put32(buf + 24 + 4 * i, parts[i]);
    return finish(buf, 40);
}

int ostrel_net_build_rb_post(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                             uint8_t flag, uint32_t epoch, uint32_t target_tick, uint32_t digest,
                             uint32_t fourth) {
    if (!begin(buf, cap, 32, key, OSTREL_NET_RB_POST, match)) return -1;
    buf[10] = seat;
    buf[11] = flag;
    wire_put32(buf + 12, epoch);
    wire_put32(buf + 16, target_tick);
    wire_put32(buf + 20, digest);
    wire_put32(buf + 24, fourth);
    return finish(buf, 32);
}

int ostrel_net_build_rb_tick_digest(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                    uint8_t seat, uint32_t tick, uint32_t digest) {
    if (!begin(buf, cap, 24, key, OSTREL_NET_RB_TICK_DIGEST, match)) return -1;
    buf[10] = seat;
    wire_put32(buf + 12, tick);
    wire_put32(buf + 16, digest);
    return finish(buf, 24);
}

int ostrel_net_build_rb_resolved(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                 uint8_t seat, uint32_t tick) {
    if (!begin(buf, cap, 20, key, OSTREL_NET_RB_RESOLVED, match)) return -1;
    buf[10] = seat;
    wire_put32(buf + 12, tick);
    return finish(buf, 20);
}

// Text that is too long is cut without an error, so a caller that needs all of it must check the
// length first. The cut counts bytes, and no terminator is sent: the length at 12 marks the end.
int ostrel_net_build_rb_mod(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint16_t type,
                            uint8_t seat, uint8_t result, const char* text, size_t text_length) {
    if (type != OSTREL_NET_RB_MOD_SET && type != OSTREL_NET_RB_MOD_REPLY) return -1;
    if (text == nullptr && text_length > 0) return -1;
    const size_t limit =
        type == OSTREL_NET_RB_MOD_SET ? kOstrelNetModSetMax : kOstrelNetModReplyMax;
    if (text_length > limit) text_length = limit;
    // 14 bytes before the text and 4 after it: at most 1041 for a set and 113 for a reply.
    const size_t total = 18u + text_length;
    if (!begin(buf, cap, total, key, type, match)) return -1;
    buf[10] = seat;
    buf[11] = type == OSTREL_NET_RB_MOD_REPLY ? result : 0;
    wire_put16(buf + 12, static_cast<uint16_t>(text_length));
    // The guard keeps a null text with length 0 away from memcpy, which requires valid pointers
    // even for zero bytes.
    if (text_length > 0) std::memcpy(buf + 14, text, text_length);
    return finish(buf, total);
}

// Works in place and must run once per built message, with the length the builder returned: a
// second call would keep the first generation as body and add another. The buffer needs 2 bytes
// more than the build did.
int ostrel_net_append_generation(uint8_t* buf, size_t length, size_t cap, uint16_t generation) {
    if (buf == nullptr || length < 14 || length + 2 > cap || length + 2 > kOstrelNetMaxDatagram)
        return -1;
    // For a 24-byte message the generation replaces bytes 20 and 21, and the new trailer, which
    // also covers it, fills 22 to 25 for a length of 26.
    wire_put16(buf + length - 4, generation);
    return finish(buf, length + 2);
}
