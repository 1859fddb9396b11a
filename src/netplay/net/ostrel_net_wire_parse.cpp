// The one parser of peer-session datagrams. Every size is checked before it
// is used: a datagram shorter than header plus trailer is refused before any
// body size is computed.
#include <cstring>

#include "netplay/net/ostrel_net_wire.h"
#include "netplay/net/wire_bytes.h"

namespace {
// Least body size (bytes between offset 10 and the trailer) per type; -1 for
// types that don't exist.
int min_body(uint16_t type) {
    // Each value is the end of the type's fixed fields minus 10, so ostrel_net_parse can read
    // those fields without further checks. CONFIRM, for example, reads its last field at offsets
    // 18 to 21, which gives 22 - 10 = 12. When a case there reads further, the value here has to
    // grow with it.
    switch (type) {
        case OSTREL_NET_HELLO:
        case OSTREL_NET_READY:
        case OSTREL_NET_START:
        case OSTREL_NET_GOODBYE:
        case OSTREL_NET_RB_MOD_SET:
        case OSTREL_NET_RB_MOD_REPLY:
            return 4;
        case OSTREL_NET_INPUT:
        case OSTREL_NET_DELAY:
            return 8;
        case OSTREL_NET_CONFIRM:
        case OSTREL_NET_XFER_ACK:
        case OSTREL_NET_OFFER:
        case OSTREL_NET_OFFER_ANSWER:
        case OSTREL_NET_OFFER_GO:
            return 12;
        case OSTREL_NET_XFER_BEGIN:
        case OSTREL_NET_XFER_CHUNK:
            return 16;
        case OSTREL_NET_NOTICE:
        case OSTREL_NET_RB_TICK_DIGEST:
            return 10;
        case OSTREL_NET_RB_SYNC:
        case OSTREL_NET_RB_SEAL_ROWS:
            return 20;
        case OSTREL_NET_RB_BASELINE:
            return 26;
        case OSTREL_NET_RB_POST:
            return 18;
        case OSTREL_NET_RB_RESOLVED:
            return 6;
        default:
            return -1;
    }
}

// INPUT entries and the optional acknowledgement table; `end` is the trailer.
bool parse_input(const uint8_t* p, size_t end, OstrelNetMessage* m) {
    m->seat = p[10];
    m->entry_count = p[11];
    m->generation = wire_get16(p + 12);
    m->ack = wire_get32(p + 14);
    // At least one entry is required. The upper bound limits the index into m->entries in the loop
    // below.
    if (m->entry_count < 1 || m->entry_count > kOstrelNetMaxInputEntries) return false;
    size_t at = 18;
    for (int i = 0; i < m->entry_count; ++i) {
        // The unsigned subtraction can't wrap: the minimum body of 8 puts `end` at 18 or later,
        // and `at` only moves past bytes already checked.
        if (end - at < 6) return false;
        OstrelNetInputSample& e = m->entries[i];
        e.frame = wire_get32(p + at);
        e.size = wire_get16(p + at + 4);
        at += 6;
        // The size comes from the sender, so it is held against both the payload array's limit and
        // the bytes left before the copy. A size of 0 passes and yields a present entry without
        // payload.
        if (e.size > kOstrelNetMaxPayload || end - at < e.size) return false;
        std::memcpy(e.payload, p + at, e.size);
        e.present = 1;
        at += e.size;
    }
    // A datagram that ends right after its last entry is complete; ack_table_count then keeps the
    // 0 set by the caller's memset.
    if (at == end) return true;
    const uint8_t count = p[at++];
    if (count < 3 || count > 8) return false;
    // The table must fill the rest exactly, so stray bytes fail the parse. With a count of 3, the
    // count byte is followed by 12 bytes and then the trailer.
    if (end - at != 4u * count) return false;
    m->ack_table_count = count;
    for (int i = 0; i < count; ++i) m->ack_table[i] = wire_get32(p + at + 4 * i);
    return true;
}

// Types 20..25: the fixed fields end at `fields_end`; then the trailer, or
// exactly the 2-byte generation and the trailer.
bool parse_generation(const uint8_t* p, size_t fields_end, size_t end, OstrelNetMessage* m) {
    // Without the two extra bytes, m->generation stays 0 from the memset in ostrel_net_parse, so a
    // missing generation and a sent 0 look the same to the reader.
    if (end == fields_end) return true;
    // This refuses a single extra byte, a longer tail and an `end` that falls short of the fields.
    // For RB_SYNC, with fields ending at 30, only 30 and 32 pass.
    if (end != fields_end + 2) return false;
    m->generation = wire_get16(p + fields_end);
    return true;
}
}  // namespace

// Returns 0 for an accepted datagram and -1 for anything else. The checks run from cheap to
// costly: length, key, checksum, then the minimum body of the type. The message is cleared first
// and filled as parsing goes on, so after -1 it may hold some fields and must not be used.
int ostrel_net_parse(const uint8_t* p, size_t length, uint32_t session_key, OstrelNetMessage* m) {
    if (m == nullptr) return -1;
    std::memset(m, 0, sizeof *m);
    // 14 is the 10-byte header plus the 4-byte trailer. It keeps `length - 4` and the later `end -
    // 10` from wrapping below zero.
    if (p == nullptr || length < 14 || length > kOstrelNetMaxDatagram) return -1;
    if (wire_get32(p) != session_key) return -1;
    const size_t end = length - 4;
    // The trailer holds the FNV-1a hash of every byte before it, the key and header included.
    if (ostrel_net_fnv1a(p, end) != wire_get32(p + end)) return -1;
    m->key = session_key;
    m->type = wire_get16(p + 4);
    m->match_id = wire_get32(p + 6);
    const int minimum = min_body(m->type);
    // A DELAY datagram of 22 bytes has `end` at 18 and a body of 8, which is just enough; 21 bytes
    // are refused. This is only a lower limit: for types whose case makes no length check of its
    // own, extra body bytes are ignored.
    if (minimum < 0 || end - 10 < static_cast<size_t>(minimum)) return -1;
    switch (m->type) {
        case OSTREL_NET_HELLO:
            m->seat = p[10];
            m->seat_count = p[11];
            m->delay = p[12];
            m->version = p[13];
            return 0;
        case OSTREL_NET_READY:
        case OSTREL_NET_GOODBYE:
            m->seat = p[10];
            return 0;
        case OSTREL_NET_START:
            m->frame = wire_get32(p + 10);
            return 0;
        case OSTREL_NET_INPUT:
            return parse_input(p, end, m) ? 0 : -1;
        case OSTREL_NET_DELAY:
            m->delay = p[10];
            m->frame = wire_get32(p + 14);
            return 0;
        case OSTREL_NET_CONFIRM:
            m->seat = p[10];
            // The generation sits at the odd offset 11, directly after the seat; offset 13 is not
            // read.
            m->generation = wire_get16(p + 11);
            m->frame = wire_get32(p + 14);
            m->digest = wire_get32(p + 18);
            return 0;
        case OSTREL_NET_XFER_BEGIN:
            m->seat = p[10];
            m->kind = p[11];
            m->value = p[12];
            m->id = wire_get32(p + 14);
            m->length = wire_get32(p + 18);
            m->checksum = wire_get32(p + 22);
            return 0;
        case OSTREL_NET_XFER_CHUNK:
            m->seat = p[10];
            m->id = wire_get32(p + 14);
            m->offset = wire_get32(p + 18);
            m->chunk_length = wire_get16(p + 22);
            if (m->chunk_length < 1 || m->chunk_length > kOstrelNetChunkBytes) return -1;
            // The minimum body of 16 puts `end` at 26 or later, so the subtraction can't wrap.
            if (end - 26 < m->chunk_length) return -1;
            // The chunk is not copied: the pointer leads into the caller's datagram buffer and is
            // valid only while that buffer is kept unchanged.
            m->chunk = p + 26;
            return 0;
        case OSTREL_NET_XFER_ACK:
            m->seat = p[10];
            m->id = wire_get32(p + 14);
            m->length = wire_get32(p + 18);
            return 0;
        case OSTREL_NET_OFFER:
        case OSTREL_NET_OFFER_ANSWER:
        case OSTREL_NET_OFFER_GO:
            m->seat = p[10];
            m->kind = p[11];
            m->value = p[12];
            m->flag = p[13];
            m->length = wire_get32(p + 14);
            m->tag = wire_get32(p + 18);
            return 0;
        case OSTREL_NET_NOTICE:
            m->seat = p[10];
            m->code = p[11];
            m->notice_value = wire_get32(p + 12);
            m->arg1 = wire_get16(p + 16);
            m->arg2 = wire_get16(p + 18);
            return 0;
        case OSTREL_NET_RB_SYNC:
            m->seat = p[10];
            m->seat_field = p[11];
            m->sync_kind = p[12];
            m->sync_flags = p[13];
            m->epoch = wire_get32(p + 14);
            m->a = wire_get32(p + 18);
            m->b = wire_get32(p + 22);
            m->c = wire_get32(p + 26);
            return parse_generation(p, 30, end, m) ? 0 : -1;
        case OSTREL_NET_RB_SEAL_ROWS: {
            m->seat = p[10];
            m->seat_field = p[11];
            m->row_count = wire_get16(p + 12);
            m->epoch = wire_get32(p + 14);
            m->load_tick = wire_get32(p + 18);
            m->target_tick = wire_get32(p + 22);
            m->first_row = wire_get32(p + 26);
            // The row limit has to be checked before the loop, which uses row_count to index
            // m->rows.
            if (m->row_count > kOstrelNetMaxSealRows) return -1;
            const size_t rows_end = 30u + 9u * m->row_count;
            // parse_generation checks the exact end only after the rows are copied, so this test
            // must come first. Two rows give rows_end = 30 + 18 = 48, and `end` must then be 48 or
            // 50.
            if (end < rows_end) return -1;
            for (int i = 0; i < m->row_count; ++i) std::memcpy(m->rows[i], p + 30 + 9 * i, 9);
            return parse_generation(p, rows_end, end, m) ? 0 : -1;
        }
        case OSTREL_NET_RB_BASELINE:
            m->seat = p[10];
            m->epoch = wire_get32(p + 12);
            m->load_tick = wire_get32(p + 16);
            m->master_digest = wire_get32(p + 20);
            // The three digests lie at offsets 24, 28 and 32, so the fixed fields end at 36.
            for (int i = 0; i < 3; ++i) m->part_digests[i] = wire_get32(p + 24 + 4 * i);
            return parse_generation(p, 36, end, m) ? 0 : -1;
        case OSTREL_NET_RB_POST:
            m->seat = p[10];
            m->flag = p[11];
            m->epoch = wire_get32(p + 12);
            m->target_tick = wire_get32(p + 16);
            m->digest = wire_get32(p + 20);
            m->fourth = wire_get32(p + 24);
            return parse_generation(p, 28, end, m) ? 0 : -1;
        case OSTREL_NET_RB_TICK_DIGEST:
            m->seat = p[10];
            m->tick = wire_get32(p + 12);
            m->digest = wire_get32(p + 16);
            return parse_generation(p, 20, end, m) ? 0 : -1;
        case OSTREL_NET_RB_RESOLVED:
            m->seat = p[10];
            m->tick = wire_get32(p + 12);
            return parse_generation(p, 16, end, m) ? 0 : -1;
        case OSTREL_NET_RB_MOD_SET:
        case OSTREL_NET_RB_MOD_REPLY: {
            m->seat = p[10];
            m->flag = p[11];
            m->text_length = wire_get16(p + 12);
            const size_t limit = m->type == OSTREL_NET_RB_MOD_SET ? 1024 : 96;
            // Using >= keeps one byte for the terminator written below: at most 1023 text bytes
            // for MOD_SET and 95 for MOD_REPLY. An empty text is accepted.
            if (m->text_length >= limit || end - 14 < m->text_length) return -1;
            std::memcpy(m->text, p + 14, m->text_length);
            m->text[m->text_length] = '\0';
            return 0;
        }
        // min_body has already refused unlisted types, so this is reached only when a type is
        // added there without a case here.
        default:
            return -1;
    }
}
