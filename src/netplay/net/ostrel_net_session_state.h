// The session context: one fixed allocation holding every ring, queue and
// table of a peer session (the bulk-transfer buffers are the only further
// allocations). Shared by the files of the session; not part of its API.
#pragma once

#include <cstdint>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_transport.h"

// Defines the state that the session's steps share: one OstrelNetSession holds the link status,
// per-seat input history, rollback queues, transfers and counters. It is allocated zeroed with no
// constructors run, so zero has to be a usable start value for a member, or ostrel_net_create must
// set it. Received rollback messages are decoded, passed to rb_on_message and kept in the Fifo
// members or the plain rings until they are popped. Tables per seat have eight entries, matching
// the largest seat_count that creation accepts, and seat masks use bit n for seat n.
constexpr int kRingSlots = 128;
constexpr int kRbQueue = 32;
constexpr int kTickDigestRing = 256;
constexpr int kNoticeRing = 32;
// Marks the absence of a frame, since 0 is a valid frame number.
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
// Fixes the size of the receive bitmap: (7490 + 7) / 8 = 937 bytes, one bit per chunk.
constexpr uint32_t kMaxChunks = 7490;

enum SessionState { STATE_IDLE = 0, STATE_LINKING = 1, STATE_LINKED = 2, STATE_RUNNING = 3 };

// A repeat is recognised by comparing all of these fields, so a new field must also be added to
// same_sync.
struct RbSyncEntry {
    uint8_t seat, seat_field, kind, flags;
    uint32_t epoch, a, b, c;
};
// Stored by value with room for the largest message; count says how many of the rows are meant.
struct RbSealEntry {
    uint8_t seat, rows_seat;
    uint16_t count;
    uint32_t epoch, load_tick, target_tick, first_row;
    uint8_t rows[kOstrelNetMaxSealRows][10];
};
// Seat, epoch and load_tick identify an entry; a later message with the same three replaces the
// digests.
struct RbBaselineEntry {
    uint8_t seat;
    uint32_t epoch, load_tick, master, parts[3];
};
struct RbPostEntry {
    uint8_t seat, flag;
    uint32_t epoch, target_tick, digest, fourth;
};
// The queue holds at most one of these per seat, with the furthest tick that seat has reported.
struct RbResolvedEntry {
    uint8_t seat;
    uint32_t tick;
};
// Kept per message, not merged: two seats reporting the same tick make two entries, told apart by
// seat.
struct TickDigestEntry {
    uint32_t tick, digest;
    uint8_t seat;
};
struct NoticeEntry {
    uint8_t code;
    uint32_t value;
    uint16_t arg1, arg2;
};

// Ring buffer of fixed size with no checks of its own. It has no constructor either, so it relies
// on zeroed memory to start out empty.
template <typename T>
struct Fifo {
    T items[kRbQueue];
    int head, count;
    // Index 0 is the oldest entry, and i must be below count. With head 30, at(3) is slot 33 % 32
    // = 1.
    T& at(int i) { return items[(head + i) % kRbQueue]; }
    // The caller must make sure that count is below kRbQueue; at 32 the write would land on the
    // oldest entry and count would exceed the capacity.
    void push(const T& v) { items[(head + count++) % kRbQueue] = v; }
    // Needs at least one entry, or count would go negative.
    void drop_head() {
        head = (head + 1) % kRbQueue;
        --count;
    }
};

struct ConfirmSlot {
    uint32_t local_frame, local_digest;
    // The flags here and in seat_present are needed because a zeroed slot would otherwise look
    // like a digest for frame 0.
    bool local_valid;
    uint32_t seat_frame[8], seat_digest[8];
    bool seat_present[8];
    uint64_t sent_at;
};

struct OutgoingTransfer {
    bool active, done;
    uint8_t kind, value;
    uint32_t id, size, checksum;
    uint8_t* blob;
    uint32_t receivers;
    // Amount acknowledged by each seat, on the same scale as size; a seat in receivers is done
    // when its value reaches size.
    uint32_t acked[8];
    uint64_t progress_at[8];
    uint32_t cursor;
    uint64_t start, begin_sent_at, round_at, line_at;
    uint32_t line_acked;
    bool line_printed;
    uint32_t window, chunks, timeout_ms;
    bool first_round_done;
};

struct IncomingTransfer {
    bool active, verified;
    uint8_t kind, value;
    uint32_t id, size, checksum, received;
    // Allocated separately from the session, so it has to be released before the session itself.
    uint8_t* buffer;
    uint8_t bitmap[(kMaxChunks + 7) / 8];
    uint64_t start, ack_at;
};

struct FinishedRecord {
    bool known, finished;
    uint32_t id, size, checksum;
    uint8_t kind, value;
    uint64_t reack_at;
};

struct OfferState {
    bool active, mine, received, own_answer, awaiting_go;
    // Seat masks; the statistics show expected and answered only while an offer of our own is
    // active.
    uint32_t expected, answered, accepted;
    uint8_t kind, value;
    uint32_t length, tag;
    uint64_t sent_at;
    bool go_sent;
    uint8_t go_kind, go_value;
    uint32_t go_length, go_tag;
};

struct SeatAgreement {
    bool active, failed, decided, send_now;
    uint32_t tag, expected, known, committed, confirmed, level, digest;
    uint32_t proposal[8][4];
    uint64_t sent_at;
};

struct OstrelNetSession {
    OstrelNetConfig config;
    OstrelNetHost host;
    bool is_host, observer;
    // The seat number this session sends under, which differs from config.local_seat when a
    // separate wire seat is configured. Incoming rollback messages with this seat are ignored.
    uint8_t wire_seat;
    uint8_t delay;
    uint32_t active_mask;  // resolved: never 0
    OstrelNetTransport transport;
    int state;
    bool ready_seen[8];
    // Session-clock time of the last sign of life from each seat, 0 for none yet.
    uint64_t heard_at[8];
    uint32_t departed;
    uint64_t last_valid_at;
    uint64_t created_at;
    bool closed;
    uint64_t hello_at, ready_at;
    bool first_ready_sent, start_sent;
    // Appended to outgoing rollback messages at the moment of sending, so a change takes effect
    // from the next send.
    uint16_t generation;
    bool input_hold;
    SeatAgreement agree;
    // Seat whose sync, baseline and post messages are accepted, or negative for no restriction.
    int transfer_target;
    uint8_t foreign_version;
    bool delay_mismatch_printed;

    // Lockstep input.
    OstrelNetInputSample local_ring[kRingSlots];
    OstrelNetInputSample seat_ring[8][kRingSlots];
    uint32_t gapfree[8];
    uint32_t seat_ack[8];
    bool seat_ack_known[8];
    uint32_t peer_ack;
    ConfirmSlot confirms[kRingSlots];
    uint64_t arrival_at[8][kRingSlots];
    uint32_t arrival_frame[8][kRingSlots];
    bool desync;
    uint32_t desync_frame, desync_local, desync_remote;
    uint32_t current_frame;
    bool delay_pending;
    uint8_t pending_delay;
    uint32_t pending_frame;
    uint64_t delay_sent_at;
    uint32_t last_sent_newest;
    bool sent_before;
    uint64_t sent_at;

    // Episode-control queues.
    Fifo<RbSyncEntry> rb_sync;
    Fifo<RbSealEntry> rb_seal;
    Fifo<RbBaselineEntry> rb_baseline;
    Fifo<RbPostEntry> rb_post;
    Fifo<RbResolvedEntry> rb_resolved;
    TickDigestEntry tick_digests[kTickDigestRing];
    // Same head and count scheme as Fifo, except that a full ring overwrites its oldest entry.
    int tick_head, tick_count;
    NoticeEntry notices[kNoticeRing];
    int notice_head, notice_count;
    char mod_set[kOstrelNetModSetMax + 1];
    bool mod_set_unread;
    // One reply per seat, valid when that seat's bit is set in mod_reply_unread; the extra byte is
    // for the terminator.
    char mod_reply[8][kOstrelNetModReplyMax + 1];
    uint8_t mod_reply_result[8];
    uint32_t mod_reply_unread;
    uint32_t rb_dropped;
    int last_sender;

    // Bulk transfer and offers.
    OutgoingTransfer out;
    // Indexed by seat, so transfers from different peers can run side by side.
    IncomingTransfer in[8];
    FinishedRecord finished[8];
    OfferState offer;
    bool busy;
    uint32_t transfer_counter;
    int last_polled;
    uint32_t learned_window, learned_chunks;

    // Counters.
    uint32_t valid_received, inputs_sent, rows_delivered, stall_episodes, stalled_steps;
    uint64_t stall_start;
    uint32_t current_stall_ms, longest_stall_ms;
    int last_status;

    OstrelNetMessage scratch;  // the receive loop's decoded datagram
};

// Shared steps of the session's files.
uint64_t session_now(const OstrelNetSession* s);
int session_send(OstrelNetSession* s, const uint8_t* bytes, size_t length);
bool seat_active(const OstrelNetSession* s, int seat);
// Lockstep input (ostrel_net_input.cpp).
void input_send(OstrelNetSession* s);
void input_fill_delay_frames(OstrelNetSession* s);
void input_on_input(OstrelNetSession* s, const OstrelNetMessage& m);
void input_on_confirm(OstrelNetSession* s, const OstrelNetMessage& m);
void input_on_delay(OstrelNetSession* s, const OstrelNetMessage& m);
void input_resend_delay(OstrelNetSession* s, uint64_t now);
void input_reset_timeline(OstrelNetSession* s);
void input_reset_remote(OstrelNetSession* s);
// Seat agreement (ostrel_net_agree.cpp).
void agree_pump(OstrelNetSession* s, uint64_t now);
void agree_on_sync(OstrelNetSession* s, const OstrelNetMessage& m);
// Bulk transfers and offers (ostrel_net_bulk.cpp, qnet_state.cpp).
void bulk_on_message(OstrelNetSession* s, const OstrelNetMessage& m);
bool bulk_transfer_active(const OstrelNetSession* s);
bool bulk_round_finished(const OstrelNetSession* s);
void bulk_recompute_busy(OstrelNetSession* s);
void bulk_free_all(OstrelNetSession* s);
// Rollback message stores (ostrel_net_rb_queues.cpp).
void rb_on_message(OstrelNetSession* s, const OstrelNetMessage& m);
void rb_clear_queues(OstrelNetSession* s);
