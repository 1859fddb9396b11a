// The seat agreement: a one-shot negotiation among the playing seats on a
// tagged proposal (two words, level bits, a last byte), carried by RB_SYNC
// kinds 7 (proposal) and 8 (commit).
#include <cstring>

#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_session_state.h"
#include "netplay/net/wire_bytes.h"

namespace {
constexpr uint64_t kAgreeResendMs = 99;

// Called after every new proposal and does nothing until all expected seats are known. Each peer
// then computes level and digest from the same set of proposals, so equal digests mean equal
// inputs.
void decide(OstrelNetSession* s) {
    SeatAgreement& g = s->agree;
    if (g.decided || g.failed || g.known != g.expected) return;
    // Keeps only the level bits that every expected seat offers: 0b0111 and 0b0101 leave 0b0101.
    // Bit 0 must survive, or the agreement fails.
    uint32_t bits = 0xFFFFFFFFu;
    for (int seat = 0; seat < 8; ++seat)
        if ((g.expected & (1u << seat)) != 0) bits &= g.proposal[seat][2];
    if ((bits & 1u) == 0) {
        g.failed = true;
        return;
    }
    g.level = 0;
    // The highest shared bit becomes the level, so 0b0101 gives 2; if only bit 0 is shared the
    // level stays 0.
    for (int bit = 31; bit >= 1; --bit)
        if ((bits & (1u << bit)) != 0) {
            g.level = static_cast<uint32_t>(bit);
            break;
        }
    // Room for a 12-byte head, 20 bytes for each of up to eight seats and the 4-byte level. Two
    // seats hash 12 + 40 + 4 = 56 bytes. Seats go in ascending order, since another order would
    // change the digest.
    uint8_t bytes[12 + 8 * 20 + 4];
    size_t at = 0;
    wire_put32(bytes + at, g.tag);
    wire_put32(bytes + at + 4, s->config.seat_count);
    wire_put32(bytes + at + 8, g.expected);
    at += 12;
    for (int seat = 0; seat < 8; ++seat) {
        if ((g.expected & (1u << seat)) == 0) continue;
        wire_put32(bytes + at, static_cast<uint32_t>(seat));
        for (int w = 0; w < 4; ++w) wire_put32(bytes + at + 4 + 4 * w, g.proposal[seat][w]);
        at += 20;
    }
    wire_put32(bytes + at, g.level);
    at += 4;
    g.digest = ostrel_net_fnv1a(bytes, at);
    g.decided = true;
    g.committed = g.confirmed = 1u << s->config.local_seat;
    g.send_now = true;
}

// For kind 7, a to c are the first three proposal words and last is the fourth; for kind 8 they
// are level, digest and the committed mask.
void send_sync(OstrelNetSession* s, uint8_t kind, uint8_t last, uint32_t a, uint32_t b,
               uint32_t c) {
    uint8_t buf[64];
    const int n =
        ostrel_net_build_rb_sync(buf, sizeof buf, s->config.session_key, s->config.match_id,
                                 s->wire_seat, last, kind, 0, s->agree.tag, a, b, c);
    if (n > 0) session_send(s, buf, static_cast<size_t>(n));
}
}  // namespace

int ostrel_net_agree_begin(OstrelNetSession* s, uint32_t tag, const uint8_t proposal[16]) {
    if (s == nullptr || proposal == nullptr || tag == 0 || s->observer) return -1;
    const uint32_t level_bits = wire_get32(proposal + 8);
    const uint32_t last = wire_get32(proposal + 12);
    const int seat = s->config.local_seat;
    // The fourth word travels as a single byte, hence the limit of 255.
    if ((level_bits & 1u) == 0 || last >= 256 || seat >= 8 || !seat_active(s, seat)) return -1;
    // Works once per session and only before it runs, while agree_pump sends only once it is
    // running.
    if (s->agree.active || s->state != STATE_IDLE || s->current_frame != 0) return -1;
    SeatAgreement& g = s->agree;
    std::memset(&g, 0, sizeof g);
    g.active = true;
    g.tag = tag;
    g.expected = s->active_mask;
    g.known = 1u << seat;
    for (int w = 0; w < 4; ++w) g.proposal[seat][w] = wire_get32(proposal + 4 * w);
    g.send_now = true;
    // Decides at once when this seat is the only expected one.
    decide(s);
    return 0;
}

// Gives 1 only when every expected seat has committed to the same result, 0 while that is pending,
// and -1 when the agreement failed or was never begun.
int ostrel_net_agree_result(const OstrelNetSession* s, uint32_t* level, uint32_t* digest) {
    if (s == nullptr || !s->agree.active || s->agree.failed) return -1;
    if (!s->agree.decided || s->agree.committed != s->agree.expected) return 0;
    if (level != nullptr) *level = s->agree.level;
    if (digest != nullptr) *digest = s->agree.digest;
    return 1;
}

int ostrel_net_agree_value(const OstrelNetSession* s, int seat, uint8_t proposal[16]) {
    if (s == nullptr || seat < 0 || seat >= 8 || (s->agree.known & (1u << seat)) == 0) return 0;
    if (proposal != nullptr)
        for (int w = 0; w < 4; ++w) wire_put32(proposal + 4 * w, s->agree.proposal[seat][w]);
    return 1;
}

// Sends at once when send_now is set, otherwise after 100 ms or more. The proposal goes along with
// every commit, because a peer that lacks it cannot decide and would drop the commit.
void agree_pump(OstrelNetSession* s, uint64_t now) {
    SeatAgreement& g = s->agree;
    if (!g.active || g.failed || s->state != STATE_RUNNING) return;
    if (!g.send_now && g.confirmed == g.expected) return;
    if (!g.send_now && now - g.sent_at <= kAgreeResendMs) return;
    const uint32_t* own = g.proposal[s->config.local_seat];
    send_sync(s, 7, static_cast<uint8_t>(own[3]), own[0], own[1], own[2]);
    if (g.decided) send_sync(s, 8, 0, g.level, g.digest, g.committed);
    g.send_now = false;
    g.sent_at = now;
}

void agree_on_sync(OstrelNetSession* s, const OstrelNetMessage& m) {
    SeatAgreement& g = s->agree;
    const int seat = m.seat;
    if (!g.active || g.failed || seat >= s->config.seat_count || seat == s->config.local_seat ||
        (g.expected & (1u << seat)) == 0)
        return;
    // A different tag ends the agreement instead of being ignored.
    if (m.epoch != g.tag || m.sync_flags != 0) {
        g.failed = true;
        return;
    }
    if (m.sync_kind == 7) {
        const uint32_t p[4] = {m.a, m.b, m.c, m.seat_field};
        if ((m.c & 1u) == 0) {
            g.failed = true;
            return;
        }
        // Resends make repeats normal, but a seat may not change its proposal.
        if ((g.known & (1u << seat)) != 0) {
            if (std::memcmp(g.proposal[seat], p, sizeof p) != 0) g.failed = true;
            return;
        }
        std::memcpy(g.proposal[seat], p, sizeof p);
        g.known |= 1u << seat;
        decide(s);
        return;
    }
    // A commit that comes before the local decision is dropped; its sender still lacks our commit
    // and so keeps resending.
    if (g.known != g.expected || !g.decided) return;
    // The mask must name its sender and no seat outside the expected ones.
    if (m.a != g.level || m.b != g.digest || m.seat_field != 0 || (m.c & (1u << seat)) == 0 ||
        (m.c & ~g.expected) != 0) {
        g.failed = true;
        return;
    }
    // The first commit from a seat is answered without waiting for the resend interval, so that it
    // soon sees its own bit in our mask.
    if ((g.committed & (1u << seat)) == 0) g.send_now = true;
    g.committed |= 1u << seat;
    // committed means we heard that seat; confirmed means that seat has also heard us. Resending
    // stops on the second, not the first.
    if ((m.c & (1u << s->config.local_seat)) != 0) g.confirmed |= 1u << seat;
}
