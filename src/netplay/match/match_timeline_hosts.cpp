// The timeline's callback tables (rollback driver, peer session, snapshot
// ring), the controller packet and the "GBN1" snapshot blob.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "netplay/match/match_timeline.h"
#include "netplay/net/qnet.h"

namespace gbaostrel {
namespace {

constexpr uint8_t kBlobMagic[4] = {'G', 'B', 'N', '1'};
// Layout: magic at byte 0, the tick at 4, the first flagged tick at 8, the session state from 12
// on. Both numbers are stored low byte first, and make_blob and gba_snapshot_payload must agree on
// these offsets.
constexpr size_t kBlobHeader = 12;

GbaMatchTimeline& of(void* user) { return *static_cast<GbaMatchTimeline*>(user); }

uint32_t read_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void write_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Leaves tick and present alone, so a row keeps its place and its presence when its input is
// cleared.
void clear_row_input(RbeInputRow* row) {
    row->buttons = 0;
    row->stick_x = 0;
    row->stick_y = 0;
    row->host1 = 0;
}

// A bad packet marks the timeline failed and leaves out unwritten, because this callback has no
// return value to report it with.
void decode_sample(void* user, uint32_t, const OstrelNetInputSample* sample, RbeInputRow* out) {
    uint16_t word = 0;
    if (!sample || !out || !gba_decode_controller_packet(*sample, &word)) {
        of(user).fail("invalid GBA controller packet");
        return;
    }
    clear_row_input(out);
    out->buttons = word;
}

void normalize_row(void*, uint32_t, RbeInputRow* row) {
    if (!row) return;
    // The mask keeps bit 10 along with the ten keys; a mask of 0x3FF would lose checkpoint
    // requests on the way to publish_row.
    const uint16_t keep = row->buttons & 0x7FF;
    clear_row_input(row);
    row->buttons = keep;
}

void neutral_row(void*, uint32_t, RbeInputRow* out) {
    if (out) clear_row_input(out);
}

}  // namespace

bool gba_decode_controller_packet(const OstrelNetInputSample& sample, uint16_t* word) {
    if (!sample.present) return false;
    if (sample.size == 0) {
        *word = 0;
        return true;
    }
    // The high byte holds bits 8 to 10, so 7 is its largest value. Bytes 0x01 and 0x04 give 0x401:
    // key bit 0 together with the flag.
    if (sample.size != 2 || sample.payload[1] > 7) return false;
    *word = static_cast<uint16_t>(sample.payload[0] | sample.payload[1] << 8);
    return true;
}

uint32_t mix_flagged_digest(uint32_t digest, uint32_t flagged_tick) {
    if (flagged_tick == kNoTick) return digest;
    constexpr uint32_t kPrime = 16777619u;
    uint32_t h = (digest ^ 0x434B5054u) * kPrime;
    // The tick goes in low byte first, one FNV-1a step per byte, so tick 300 feeds 0x2C, 1, 0 and
    // 0. The order is part of the result: seats that compare digests must use the same one.
    for (int i = 0; i < 4; ++i) h = (h ^ ((flagged_tick >> (8 * i)) & 0xFF)) * kPrime;
    return h;
}

// The size is checked in stages, before each field is read, so a short blob is refused without
// reading past its end. The returned state points into the blob and lasts only as long as it does;
// blob_for_tick copies the bytes for that reason.
GbaSnapshotPayload gba_snapshot_payload(const void* blob, uint64_t size, uint32_t tick) {
    const auto* p = static_cast<const uint8_t*>(blob);
    if (!p || size < 4) throw std::invalid_argument("truncated simulation state");
    if (std::memcmp(p, kBlobMagic, 4) != 0)
        throw std::invalid_argument("simulation state identity mismatch");
    if (size < 8) throw std::invalid_argument("truncated simulation state");
    if (read_u32(p + 4) != tick) throw std::invalid_argument("simulation state identity mismatch");
    if (size < kBlobHeader) throw std::invalid_argument("truncated simulation state");
    const uint32_t flagged = read_u32(p + 8);
    // The state before tick t can only hold flags from earlier ticks: a blob for tick 100 may
    // carry 99 but not 100.
    if (flagged != kNoTick && flagged >= tick)
        throw std::invalid_argument("invalid checkpoint request in netplay snapshot");
    return {flagged, p + kBlobHeader, static_cast<size_t>(size - kBlobHeader)};
}

void GbaMatchTimeline::encode_sample(uint32_t frame, OstrelNetInputSample* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // The sample is made complete with no keys pressed before the key source is asked, so a
    // missing or throwing source still leaves a packet that the decoder accepts.
    out->present = 1;
    out->frame = frame;
    out->size = 2;
    if (!key_source) return;
    try {
        const uint16_t word = key_source(frame) & 0x7FF;
        out->payload[0] = static_cast<uint8_t>(word);
        out->payload[1] = static_cast<uint8_t>(word >> 8);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void GbaMatchTimeline::deliver_row(uint32_t frame, const OstrelNetInputSample* samples,
                                   uint8_t seat_count) {
    // The upper bound is the size of rows below; publish_row then requires the exact seat count of
    // the session.
    if (seat_count < 1 || seat_count > 8) {
        fail("invalid GBA seat count");
        return;
    }
    RbeInputRow rows[8] = {};
    for (uint8_t seat = 0; seat < seat_count; ++seat) {
        uint16_t word = 0;
        if (!samples || !gba_decode_controller_packet(samples[seat], &word)) {
            fail("invalid GBA controller packet");
            return;
        }
        rows[seat].tick = frame;
        rows[seat].present = 1;
        rows[seat].buttons = word;
    }
    // Replay is 0 because these rows are live, so publish_row fails the timeline if one arrives
    // during resimulation.
    publish_row(frame, rows, seat_count, 0);
}

bool GbaMatchTimeline::make_blob(uint32_t tick, void** blob, uint64_t* size) {
    try {
        // Only the present boundary can be saved, since the bytes come from the live session and
        // an older tick can no longer be produced from it.
        if (tick != sim_tick_)
            throw std::logic_error("snapshot tick is not the simulation boundary");
        const std::vector<uint8_t>& state = snapshot();
        auto* bytes = static_cast<uint8_t*>(std::malloc(kBlobHeader + state.size()));
        if (!bytes) return false;
        std::memcpy(bytes, kBlobMagic, 4);
        write_u32(bytes + 4, tick);
        // The flagged tick travels with the state, so going back to a tick before the flag also
        // forgets it, and the replay finds it again if the confirmed input still has it.
        write_u32(bytes + 8, first_flagged_tick_);
        std::memcpy(bytes + kBlobHeader, state.data(), state.size());
        *blob = bytes;
        *size = kBlobHeader + state.size();
        return true;
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
}

bool GbaMatchTimeline::load_blob(uint32_t tick, const void* blob, uint64_t size) {
    try {
        // Raised before the session is touched: a load that fails part way must not leave the
        // cached snapshot looking current.
        ++change_count_;
        const GbaSnapshotPayload payload = gba_snapshot_payload(blob, size, tick);
        std::string error;
        if (!session_.load_snapshot(payload.state, payload.size, &error)) {
            fail(error);
            return false;
        }
        ++change_count_;
        if (checkpoint_target_ != kNoTick && tick < checkpoint_target_) checkpoint_state_.clear();
        if (tick < recovery_tick_) {
            recovery_tick_ = 0;
            recovery_state_.clear();
        }
        // The boundary moves only after the session has accepted the state. A row published for
        // the abandoned position is dropped with it, so the next publish_row must name this tick.
        sim_tick_ = tick;
        published_ = false;
        first_flagged_tick_ = payload.flagged_tick;
        row_flagged_ = false;
        presentable_ = false;
        drop_audio();
        return true;
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
}

void bind_hosts(GbaMatchTimeline& timeline, QnetSnapRingHost& ring, QnetRbHost& rollback,
                OstrelNetHost& net) {
    // The tables hold a bare pointer to the timeline. It stays good because the timeline cannot be
    // copied or moved, but whatever uses the tables must be gone before the timeline is.
    ring.user = &timeline;
    ring.save = [](void* user, uint32_t tick, void** blob, uint64_t* size) -> int {
        return of(user).make_blob(tick, blob, size) ? 1 : 0;
    };
    ring.load = [](void* user, uint32_t tick, const void* blob, uint64_t size) -> int {
        return of(user).load_blob(tick, blob, size) ? 1 : 0;
    };

    // Start from an empty table, so entries not set below are null and not left over.
    rollback = QnetRbHost{};
    rollback.user = &timeline;
    rollback.snap_save = [](void* user, uint32_t tick) { return of(user).save_snapshot(tick); };
    rollback.snap_load = [](void* user, uint32_t tick) {
        return of(user).load_ring_snapshot(tick);
    };
    rollback.snap_has = [](void* user, uint32_t tick) { return of(user).ring_has(tick); };
    rollback.snap_oldest = [](void* user, uint32_t* tick) { return of(user).ring_oldest(tick); };
    rollback.snap_drop_after = [](void* user, uint32_t tick) { of(user).drop_after(tick); };
    rollback.publish = [](void* user, uint32_t tick, const RbeInputRow* rows, uint32_t count,
                          int resim) { of(user).publish_row(tick, rows, count, resim); };
    // The tick must match the boundary, or a row would run under the wrong number. Live ticks do
    // not come this way: GbaNetplayMatch::step_running calls run_published_tick itself.
    rollback.run_tick = [](void* user, uint32_t tick) {
        GbaMatchTimeline& t = of(user);
        return tick == t.sim_tick() && t.run_published_tick();
    };
    rollback.resim_begin = [](void* user) { of(user).resim_begin(); };
    rollback.resim_end = [](void* user) { of(user).resim_end(); };
    rollback.digest_master = [](void* user) { return of(user).digest_master(); };
    rollback.digest_parts = [](void* user, uint32_t out[4]) { of(user).digest_parts(out); };
    rollback.decode_sample = decode_sample;
    rollback.normalize_row = normalize_row;
    rollback.neutral_row = neutral_row;
    rollback.request_return_to_lobby = [](void* user) { of(user).request_return_to_lobby(); };
    rollback.now_ms = [](void*) { return qnet_now_ms32(); };

    net = OstrelNetHost{};
    net.user = &timeline;
    // This table passes user last, while the ring and rollback tables pass it first.
    net.sample_input = [](uint32_t frame, OstrelNetInputSample* out, void* user) {
        of(user).encode_sample(frame, out);
    };
    net.deliver_row = [](uint32_t frame, const OstrelNetInputSample* rows, uint8_t count,
                         void* user) { of(user).deliver_row(frame, rows, count); };
}

}  // namespace gbaostrel
