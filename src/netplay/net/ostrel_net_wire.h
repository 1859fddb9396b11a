// The datagrams of a peer session: a 10-byte header (session key u32,
// message type u16, match id u32), a body per type and an FNV-1a-32 trailer
// over every byte before it. All integers little-endian; at most 1200 bytes.
// One builder per type writes a whole datagram; one parser validates and
// decodes any datagram into a record.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kOstrelNetMaxDatagram = 1200;
constexpr uint8_t kOstrelNetWireVersion = 2;
constexpr uint32_t kOstrelNetMaxBlob = 8u * 1024u * 1024u;
constexpr uint16_t kOstrelNetChunkBytes = 1120;
constexpr int kOstrelNetMaxInputEntries = 21;
constexpr int kOstrelNetMaxPayload = 32;
constexpr int kOstrelNetMaxSealRows = 24;
constexpr size_t kOstrelNetModSetMax = 1023;
constexpr size_t kOstrelNetModReplyMax = 95;

enum OstrelNetType : uint16_t {
    OSTREL_NET_HELLO = 1,
    OSTREL_NET_READY = 2,
    OSTREL_NET_START = 3,
    OSTREL_NET_INPUT = 4,
    OSTREL_NET_DELAY = 5,
    OSTREL_NET_CONFIRM = 6,
    OSTREL_NET_GOODBYE = 7,
    OSTREL_NET_XFER_BEGIN = 8,
    OSTREL_NET_XFER_CHUNK = 9,
    OSTREL_NET_XFER_ACK = 10,
    OSTREL_NET_OFFER = 11,
    OSTREL_NET_OFFER_ANSWER = 12,
    OSTREL_NET_NOTICE = 13,
    OSTREL_NET_OFFER_GO = 14,
    OSTREL_NET_RB_SYNC = 20,
    OSTREL_NET_RB_SEAL_ROWS = 21,
    OSTREL_NET_RB_BASELINE = 22,
    OSTREL_NET_RB_POST = 23,
    OSTREL_NET_RB_TICK_DIGEST = 24,
    OSTREL_NET_RB_RESOLVED = 25,
    OSTREL_NET_RB_MOD_SET = 26,
    OSTREL_NET_RB_MOD_REPLY = 27,
};

// One frame of one seat's input: the unit of every input ring and row.
struct OstrelNetInputSample {
    uint32_t frame;
    uint16_t size;  // 0..32
    uint8_t payload[32];
    uint8_t present;
    uint8_t spare;
};
static_assert(sizeof(OstrelNetInputSample) == 40);

// A decoded datagram. Which fields a type fills is noted beside them.
struct OstrelNetMessage {
    uint32_t key;
    uint16_t type;
    uint32_t match_id;
    uint8_t seat;         // sender byte (0 for START and DELAY)
    uint8_t seat_count;   // HELLO
    uint8_t delay;        // HELLO, DELAY (new delay)
    uint8_t version;      // HELLO
    uint16_t generation;  // INPUT, CONFIRM, types 20..25
    uint32_t frame;       // START (start frame), DELAY, CONFIRM
    uint32_t digest;      // CONFIRM, RB_TICK_DIGEST, RB_POST (post digest)
    // INPUT
    uint32_t ack;
    uint8_t entry_count;
    uint8_t ack_table_count;  // 0 when the datagram carries no table
    uint32_t ack_table[8];
    OstrelNetInputSample entries[kOstrelNetMaxInputEntries];
    // XFER_*, OFFER*
    uint8_t kind;
    uint8_t value;
    uint8_t flag;       // OFFER: answered mask; OFFER_ANSWER: accept; RB_POST, RB_MOD_REPLY: result
    uint32_t id;        // XFER_*: transfer id
    uint32_t length;    // XFER_BEGIN: total size; XFER_ACK: bytes received; OFFER*: blob length
    uint32_t checksum;  // XFER_BEGIN
    uint32_t offset;    // XFER_CHUNK
    uint16_t chunk_length;
    const uint8_t* chunk;  // XFER_CHUNK: points into the parsed bytes
    uint32_t tag;          // OFFER*
    // NOTICE
    uint8_t code;
    uint32_t notice_value;
    uint16_t arg1;
    uint16_t arg2;
    // rollback messages
    uint8_t seat_field;  // RB_SYNC seat field; RB_SEAL_ROWS: seat whose rows
    uint8_t sync_kind;
    uint8_t sync_flags;
    uint32_t epoch;
    uint32_t a, b, c;      // RB_SYNC words
    uint32_t load_tick;    // RB_SEAL_ROWS, RB_BASELINE
    uint32_t target_tick;  // RB_SEAL_ROWS, RB_POST
    uint32_t first_row;    // RB_SEAL_ROWS
    uint16_t row_count;
    uint8_t rows[kOstrelNetMaxSealRows][10];  // tenth byte zero
    uint32_t master_digest;
    uint32_t part_digests[3];
    uint32_t fourth;  // RB_POST
    uint32_t tick;    // RB_TICK_DIGEST, RB_RESOLVED (watermark)
    uint16_t text_length;
    char text[1024];  // RB_MOD_SET, RB_MOD_REPLY, zero-terminated
};

uint32_t ostrel_net_fnv1a(const void* bytes, size_t length);

// Validates and decodes one datagram with the given session key; 0, or -1
// for anything malformed. The record is cleared first. The byte-span entry
// point of the receive path (and of the fuzz target).
int ostrel_net_parse(const uint8_t* bytes, size_t length, uint32_t session_key,
                     OstrelNetMessage* out);

// Builders: the number of bytes written, or -1 (capacity or a field out of
// range). Types 20..25 are written without their generation, which
// ostrel_net_append_generation adds when they are sent.
int ostrel_net_build_hello(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                           uint8_t seat_count, uint8_t delay, uint8_t version);
int ostrel_net_build_ready(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat);
int ostrel_net_build_start(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                           uint32_t start_frame);
int ostrel_net_build_goodbye(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat);
// ack_table null: no table (two-seat sessions); else table_count 3..8 values.
int ostrel_net_build_input(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                           uint16_t generation, uint32_t ack, const OstrelNetInputSample* entries,
                           int count, const uint32_t* ack_table, int table_count);
int ostrel_net_build_delay(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t delay,
                           uint32_t frame);
int ostrel_net_build_confirm(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                             uint16_t generation, uint32_t frame, uint32_t digest);
int ostrel_net_build_xfer_begin(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                uint8_t seat, uint8_t kind, uint8_t value, uint32_t id,
                                uint32_t total, uint32_t checksum);
int ostrel_net_build_xfer_chunk(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                uint8_t seat, uint32_t id, uint32_t offset, const uint8_t* data,
                                uint16_t length);
int ostrel_net_build_xfer_ack(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                              uint32_t id, uint32_t received);
// type: OFFER, OFFER_ANSWER or OFFER_GO; flag as the record notes.
int ostrel_net_build_offer(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint16_t type,
                           uint8_t seat, uint8_t kind, uint8_t value, uint8_t flag, uint32_t length,
                           uint32_t tag);
int ostrel_net_build_notice(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                            uint8_t code, uint32_t value, uint16_t arg1, uint16_t arg2);
int ostrel_net_build_rb_sync(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                             uint8_t seat_field, uint8_t kind, uint8_t flags, uint32_t epoch,
                             uint32_t a, uint32_t b, uint32_t c);
// rows: count records of (at least) 9 bytes, 10 apart.
int ostrel_net_build_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                  uint8_t seat, uint8_t rows_seat, uint32_t epoch,
                                  uint32_t load_tick, uint32_t target_tick, uint32_t first_row,
                                  const uint8_t (*rows)[10], int count);
int ostrel_net_build_rb_baseline(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                 uint8_t seat, uint32_t epoch, uint32_t load_tick, uint32_t master,
                                 const uint32_t parts[3]);
int ostrel_net_build_rb_post(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint8_t seat,
                             uint8_t flag, uint32_t epoch, uint32_t target_tick, uint32_t digest,
                             uint32_t fourth);
int ostrel_net_build_rb_tick_digest(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                    uint8_t seat, uint32_t tick, uint32_t digest);
int ostrel_net_build_rb_resolved(uint8_t* buf, size_t cap, uint32_t key, uint32_t match,
                                 uint8_t seat, uint32_t tick);
// type: RB_MOD_SET (result ignored, text cut to 1023) or RB_MOD_REPLY (cut to 95).
int ostrel_net_build_rb_mod(uint8_t* buf, size_t cap, uint32_t key, uint32_t match, uint16_t type,
                            uint8_t seat, uint8_t result, const char* text, size_t text_length);

// Turns a finished message of types 20..25 into its sent form by writing the
// generation over the old trailer and a new trailer behind it: the new
// length, or -1 when 2 more bytes don't fit the capacity or 1200.
int ostrel_net_append_generation(uint8_t* buf, size_t length, size_t cap, uint16_t generation);
