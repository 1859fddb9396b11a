/*
 * Runs the handshake by which all seats settle on one checkpoint before the match relies on it.
 * Each step call checks the time limit and departures, pumps the network, takes at most one
 * received transfer and hands it to the handler of the current state. The host moves through
 * HostArrival, HostCollect and HostReady, a guest through GuestProposal, GuestReturn and
 * GuestReady, and both end in Agreed. Handlers report trouble by throwing, which step turns into
 * the lasting Failed state. They share pending_, meaning that this state's own message is out, so
 * every transition has to clear it.
 */
#include "netplay/match/checkpoint_agreement.h"

#include <cstring>
#include <stdexcept>

#include "digest/digest.h"
#include "gba/state/sim_state_stream.h"
#include "netplay/match/startup_records.h"
#include "netplay/net/qnet_state.h"

namespace gbaostrel {
namespace {

constexpr char kMagic[4] = {'G', 'B', 'C', 'P'};
constexpr uint32_t kVersion = 1;
// Marks a guest's returned proposal, so that it cannot be taken for the host's own transfer, which
// uses kind 0.
constexpr uint8_t kGuestKind = 5;

// Packs the first four digest bytes with the lowest first: 01 02 03 04 becomes 0x04030201.
uint32_t tag_of(const std::vector<uint8_t>& proposal) {
    const Sha1Digest d = sha1_digest(proposal.data(), proposal.size());
    return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

}  // namespace

// Carries a digest of the state and not the state itself. Equal identity, tick and state give
// equal bytes on every peer, which is what allows proposals to be compared with memcmp.
std::vector<uint8_t> gba_checkpoint_proposal(const std::string& identity,
                                             const GbaCheckpointRecord& record) {
    SimStateWriter w;
    w.write_header(kMagic, kVersion);
    w.write_vector(identity.data(), identity.size(), kSimStateIdentityBound);
    w.write_u32(record.tick);
    const Sha1Digest d = sha1_digest(record.state.data(), record.state.size());
    for (uint8_t b : d) w.write_u8(b);
    // A member is not moved automatically on return, so the explicit move saves a copy.
    return std::move(w.bytes);
}

// Reads the fields in exactly the order gba_checkpoint_proposal writes them; the two must change
// together.
GbaCheckpointProposal read_checkpoint_proposal(const uint8_t* data, size_t size,
                                               const std::string& identity) {
    SimStateReader r(data, size);
    r.expect_header(kMagic, kVersion);
    r.expect_identity(identity);
    GbaCheckpointProposal p;
    p.tick = r.read_u32();
    r.read_u8_run(p.state_sha1, sizeof p.state_sha1);
    if (!r.at_end()) throw std::invalid_argument("trailing checkpoint proposal data");
    return p;
}

uint32_t checkpoint_arrival_tag(uint32_t boundary) {
    // The multiplication wraps at 32 bits. As the factor is odd, different boundaries always give
    // different tags.
    return (boundary * 0x9E3779B1u) ^ 0x41525256u;
}

GbaCheckpointAgreement::GbaCheckpointAgreement(GbaMatchTimeline& timeline, OstrelNetSession* peer,
                                               uint32_t local_seat, std::string identity,
                                               uint32_t confirmed_tick, uint32_t boundary,
                                               bool drain)
    : confirmed(confirmed_tick),
      timeline_(timeline),
      peer_(peer),
      local_seat_(local_seat),
      seat_count_(static_cast<uint32_t>(timeline.session().config().seats.size())),
      identity_(std::move(identity)),
      target_(boundary),
      drain_(drain),
      state_(local_seat == 0 ? HostArrival : GuestProposal) {
    // A match has 2 to 4 seats, and the given seat must be the one the network session knows.
    // Drain mode refuses boundary 0 because step computes target_ - 1, which would wrap.
    if (local_seat_ >= seat_count_ || !peer_ || seat_count_ < 2 || seat_count_ > 4 ||
        ostrel_net_local_seat(peer_) != static_cast<int>(local_seat_) || identity_.empty() ||
        identity_.size() > kSimStateIdentityBound || (drain_ && target_ == 0))
        throw std::invalid_argument("invalid checkpoint agreement configuration");
    // The host needs its record before the first step, since the arrival tag is made from
    // record_.tick. A draining host leaves proposal_ empty, and step fills it in once the boundary
    // is confirmed.
    if (local_seat_ == 0 && !drain_) {
        if (!timeline_.checkpoint_at(target_, confirmed, record_))
            throw std::invalid_argument("proposed checkpoint is unavailable or unconfirmed");
        build_proposal();
    }
}

// record_ has to be set first. The proposal and its tag are always renewed together, so the ready
// barrier stands for the bytes that were compared.
void GbaCheckpointAgreement::build_proposal() {
    proposal_ = gba_checkpoint_proposal(identity_, record_);
    tag_ = tag_of(proposal_);
}

const GbaCheckpointRecord& GbaCheckpointAgreement::agreed_checkpoint() const {
    if (state_ != Agreed) throw std::logic_error("checkpoint is not agreed by both peers");
    return record_;
}

// One bit per seat without the host's: 3 seats give 0b111 & ~1 = 0b110.
uint32_t GbaCheckpointAgreement::guest_mask() const { return ((1u << seat_count_) - 1) & ~1u; }

// Names the missing players where the host can tell: from received_ while collecting, from the
// offer's masks during the ready barrier. In the other states the text names nobody.
std::string GbaCheckpointAgreement::timeout_text() const {
    std::string text = "checkpoint agreement timed out";
    uint32_t awaited = 0;
    if (local_seat_ == 0 && state_ == HostCollect) {
        awaited = guest_mask() & ~received_;
    } else if (state_ == HostReady && pending_) {
        uint32_t expected = 0, answered = 0, accepted = 0;
        if (qnet_state_offer_masks(peer_, &expected, &answered, &accepted))
            awaited = expected & ~answered;
    }
    if (awaited) text += " waiting for " + format_player_list(awaited);
    return text;
}

int GbaCheckpointAgreement::step(uint32_t now_ms) {
    // Both outcomes are final; later calls neither pump the network nor change anything.
    if (state_ == Agreed) return 1;
    if (state_ == Failed) return 2;
    try {
        // The clock starts at the first step, so time between construction and that call does not
        // count.
        if (!started_) {
            started_ = true;
            start_ms_ = now_ms;
        } else {
            const uint32_t elapsed = now_ms - start_ms_;  // wrap-safe
            // Unsigned subtraction survives the wrap: a start of 0xFFFFFFF0 and a now of 0x10 give
            // 32 ms. A time before the start gives a huge value and counts as timed out.
            if (static_cast<int32_t>(elapsed) < 0 || elapsed >= kTimeLimitMs)
                throw std::runtime_error(timeout_text());
        }
        ostrel_net_pump(peer_);
        const uint32_t others = ((1u << seat_count_) - 1) & ~(1u << local_seat_);
        const uint32_t departed = ostrel_net_departed_mask(peer_) & others;
        if (departed)
            throw std::runtime_error(format_player_list(departed) +
                                     " left before checkpoint agreement");
        // Waiting for the session to run still uses up the time limit.
        if (!ostrel_net_is_running(peer_)) return 0;
        // The state at the boundary depends on the inputs up to the tick before it. For target 600
        // this waits until tick 599 is confirmed and the simulation has reached 600 outside a
        // resimulation. Until then no transfer is polled and no handler runs, on host and guest
        // alike.
        if (drain_ && proposal_.empty()) {
            if (timeline_.resimulating() || confirmed == 0 || confirmed == kNoTick ||
                confirmed < target_ - 1 || timeline_.sim_tick() < target_)
                return 0;
            if (!timeline_.checkpoint_at(target_, confirmed, record_))
                throw std::runtime_error("checkpoint aged out before bilateral confirmation");
            build_proposal();
        }
        int seat = -1;
        uint8_t kind = 0, value = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        const bool arrived =
            qnet_state_poll_received(peer_, &seat, &kind, &value, &data, &size) != 0;
        step_state(arrived, seat, kind, value, data, size);
    } catch (const std::exception& e) {
        error_ = e.what();
        state_ = Failed;
    }
    if (state_ == Agreed) return 1;
    if (state_ == Failed) return 2;
    return 0;
}

void GbaCheckpointAgreement::step_state(bool arrived, int seat, uint8_t kind, uint8_t value,
                                        const uint8_t* data, uint32_t size) {
    // The arrival and ready handlers of the host, and the guest's ready handler, work on offers
    // and so take no transfer.
    switch (state_) {
        case HostArrival:
            host_arrival();
            break;
        case HostCollect:
            host_collect(arrived, seat, kind, value, data, size);
            break;
        case GuestProposal:
            guest_proposal(arrived, seat, kind, value, data, size);
            break;
        case GuestReturn:
            guest_return(arrived, seat, kind, value);
            break;
        case HostReady:
            host_ready();
            break;
        case GuestReady:
            guest_ready();
            break;
        case Agreed:
        case Failed:
            break;
    }
}

void GbaCheckpointAgreement::host_arrival() {
    if (!pending_) {
        // A nonzero result leaves pending_ false, so the next step tries the offer again; the
        // sends below work the same way.
        if (qnet_state_offer(peer_, 0, 0, 0, checkpoint_arrival_tag(record_.tick)) == 0)
            pending_ = true;
        return;
    }
    int all_accepted = 0;
    if (!qnet_state_offer_settled(peer_, &all_accepted)) return;
    if (!all_accepted) throw std::runtime_error("a peer did not reach the checkpoint boundary");
    qnet_state_close_offer(peer_);
    state_ = HostCollect;
    pending_ = false;
}

// Sends the proposal once, then gathers one identical copy from each guest. Any deviation ends the
// agreement.
void GbaCheckpointAgreement::host_collect(bool arrived, int seat, uint8_t kind, uint8_t value,
                                          const uint8_t* data, uint32_t size) {
    if (!pending_) {
        if (qnet_state_send(peer_, 0, 0, proposal_.data(),
                            static_cast<uint32_t>(proposal_.size())) == 0)
            pending_ = true;
        return;
    }
    if (arrived) {
        // Seat 0 is the host's own transfer coming back, which has to carry the kind and value it
        // was sent with.
        if (seat == 0) {
            if (kind != 0 || value != 0)
                throw std::runtime_error("unexpected checkpoint transfer response");
        } else {
            const bool in_range = seat >= 1 && static_cast<uint32_t>(seat) < seat_count_;
            const uint32_t bit = in_range ? 1u << seat : 0;
            // The value must repeat the seat, and a second answer from the same seat is refused.
            // Comparing the sizes first keeps memcmp inside both buffers.
            if (!in_range || kind != kGuestKind || value != seat || (received_ & bit) ||
                size != proposal_.size() || std::memcmp(data, proposal_.data(), size) != 0)
                throw std::runtime_error((in_range ? format_player_list(bit) : "a peer") +
                                         " rejected the exact checkpoint");
            received_ |= bit;
        }
        qnet_state_discard(peer_, seat, 0);
    }
    // With 3 seats this needs bits 1 and 2, so received_ has to reach 0b110.
    if ((received_ & guest_mask()) == guest_mask()) {
        qnet_state_discard(peer_, 0, 0);
        state_ = HostReady;
        pending_ = false;
    }
}

// Works in two stages: arrived_ is set once the arrival barrier has been answered, and only after
// that is a proposal looked at.
void GbaCheckpointAgreement::guest_proposal(bool arrived, int seat, uint8_t kind, uint8_t value,
                                            const uint8_t* data, uint32_t size) {
    if (!arrived_) {
        uint8_t offer_kind = 0, offer_value = 0;
        uint32_t length = 0, tag = 0;
        if (!qnet_state_peer_offer(peer_, &offer_kind, &offer_value, &length, &tag)) return;
        if (offer_kind != 0 || offer_value != 0 || length != 0)
            throw std::runtime_error("unexpected checkpoint arrival barrier");
        const bool same = tag == checkpoint_arrival_tag(target_);
        // The answer is sent before same is tested, so the host is told of a mismatch before this
        // side fails.
        if (qnet_state_answer_offer(peer_, same ? 1 : 0) != 0 || !same)
            throw std::runtime_error("peer chose a different checkpoint boundary");
        arrived_ = true;
        return;
    }
    if (!arrived) return;
    if (seat != 0 || kind != 0 || value != 0 || size > kCheckpointProposalLimit)
        throw std::runtime_error("unexpected checkpoint proposal");
    const GbaCheckpointProposal received = read_checkpoint_proposal(data, size, identity_);
    // The draining guest has already built its own proposal for target_, so another tick cannot be
    // accepted.
    if (drain_ && received.tick != target_)
        throw std::runtime_error("peer chose a different checkpoint boundary");
    if (!timeline_.checkpoint_at(received.tick, confirmed, record_))
        throw std::runtime_error("peer checkpoint is unavailable or unconfirmed locally");
    // Rebuilt from this peer's own record at the received tick. Comparing all the bytes covers the
    // state digest too, so p.state_sha1 needs no separate test.
    build_proposal();
    if (proposal_.size() != size || std::memcmp(proposal_.data(), data, size) != 0)
        throw std::runtime_error("checkpoint state digest mismatch");
    qnet_state_discard(peer_, 0, 0);
    state_ = GuestReturn;
    pending_ = false;
}

// Sends the guest's own proposal back, then waits for its transfer to come round or for the host's
// next offer.
void GbaCheckpointAgreement::guest_return(bool arrived, int seat, uint8_t kind, uint8_t value) {
    if (!pending_) {
        if (qnet_state_send(peer_, kGuestKind, static_cast<uint8_t>(local_seat_), proposal_.data(),
                            static_cast<uint32_t>(proposal_.size())) == 0)
            pending_ = true;
        return;
    }
    if (arrived) {
        if (seat != static_cast<int>(local_seat_) || kind != kGuestKind || value != local_seat_)
            throw std::runtime_error("unexpected checkpoint transfer response");
        qnet_state_discard(peer_, seat, 0);
    } else {
        uint8_t k = 0, v = 0;
        uint32_t length = 0, tag = 0;
        // The host opens the ready barrier only after every guest's copy has matched, so seeing it
        // proves delivery even if the guest's own transfer was not polled.
        if (!qnet_state_peer_offer(peer_, &k, &v, &length, &tag)) return;
        qnet_state_discard(peer_, static_cast<int>(local_seat_), 0);
    }
    state_ = GuestReady;
    pending_ = false;
    // Called at once so that a barrier that is already open is answered in this same step.
    guest_ready();
}

void GbaCheckpointAgreement::host_ready() {
    if (!pending_) {
        if (qnet_state_offer(peer_, 0, 0, 0, tag_) == 0) pending_ = true;
        return;
    }
    int all_accepted = 0;
    if (!qnet_state_offer_settled(peer_, &all_accepted)) return;
    if (!all_accepted) {
        uint32_t expected = 0, answered = 0, accepted = 0;
        qnet_state_offer_masks(peer_, &expected, &answered, &accepted);
        // Expected seats that did not accept: 0b110 & ~0b010 leaves 0b100, seat 2.
        throw std::runtime_error(format_player_list(expected & ~accepted) +
                                 " rejected the checkpoint ready barrier");
    }
    qnet_state_close_offer(peer_);
    state_ = Agreed;
}

void GbaCheckpointAgreement::guest_ready() {
    uint8_t kind = 0, value = 0;
    uint32_t length = 0, tag = 0;
    if (!qnet_state_peer_offer(peer_, &kind, &value, &length, &tag)) return;
    // The tag test comes before the answer, so yes is sent only for the digest this guest built
    // itself. A mismatch, or a yes that could not be sent, falls through to the refusal below.
    if (kind == 0 && value == 0 && length == 0 && tag == tag_ &&
        qnet_state_answer_offer(peer_, 1) == 0) {
        state_ = Agreed;
        return;
    }
    qnet_state_answer_offer(peer_, 0);
    throw std::runtime_error("checkpoint ready barrier mismatch");
}

}  // namespace gbaostrel
