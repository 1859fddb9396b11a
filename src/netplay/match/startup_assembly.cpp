/*
 * Brings the machines of a match to one common state before the first tick. Seat 0 goes through
 * collect, broadcast and confirm: it gathers the other seats' records, sends them back as one
 * assembly and offers its state digest. The other seats go through upload, receive and answer:
 * they send their record, apply the assembly and accept the offer if their own digest matches.
 * step drives one phase at a time and must be called repeatedly; an exception from a phase ends in
 * failed, with its text kept. action_started_ is shared by the phases that send something and says
 * whether the send has begun.
 */
#include "netplay/match/startup_assembly.h"

#include <stdexcept>

#include "netplay/match/startup_records.h"
#include "netplay/net/ostrel_net.h"
#include "netplay/net/ostrel_net_rb.h"
#include "netplay/net/qnet_state.h"

namespace gbaostrel {
namespace {

constexpr uint8_t kUploadKind = 5;
constexpr uint8_t kBroadcastKind = 4;
constexpr uint8_t kBootOfferKind = 0;

}  // namespace

GbaStartupAssembly::GbaStartupAssembly(GbaMultiplayerSession& session, OstrelNetSession* peer,
                                       uint32_t local_seat, std::string identity, uint64_t rtc_seed)
    : session_(session),
      peer_(peer),
      local_seat_(local_seat),
      player_count_(static_cast<uint32_t>(session.config().seats.size())),
      identity_(std::move(identity)),
      phase_(local_seat == 0 ? GbaStartupPhase::collect : GbaStartupPhase::upload) {
    // Startup needs two to four seats and a session that has not run yet, and the peer session
    // must agree on which seat is local.
    if (local_seat_ >= player_count_ || !peer_ || player_count_ < 2 || player_count_ > 4 ||
        session_.clock() != 0 || ostrel_net_local_seat(peer_) != static_cast<int>(local_seat_) ||
        identity_.empty() || identity_.size() > 1024)
        throw std::invalid_argument("invalid multiplayer startup boundary");
    // An empty record marks a seat that has not delivered yet. The local one is filled right away,
    // so step_collect waits just for the others.
    records_.resize(player_count_);
    GbaMultiplayerSession::Machine& machine = machine_for_seat(session_, local_seat_);
    records_[local_seat_] = write_startup_player_state(machine, identity_, rtc_seed);
    machine.bus.rtc.use_cycle_clock(static_cast<int64_t>(rtc_seed), 0);
}

// Returns 0 while working, 1 when done and 2 when failed. The last two are final: later calls
// return the same value without touching the peer session.
int GbaStartupAssembly::step(uint32_t now_ms) {
    if (phase_ == GbaStartupPhase::done) return 1;
    if (phase_ == GbaStartupPhase::failed) return 2;
    try {
        // The time limit counts from the first step, so waiting for the peer session to start
        // running uses it up as well.
        if (!clock_started_) {
            clock_started_ = true;
            start_ms_ = now_ms;
        } else {
            // Wrap-safe: a clock that went back shows as a negative difference.
            const uint32_t elapsed = now_ms - start_ms_;
            // Started at 0xFFFFFF00, a clock reading 0x00000100 gives 512 ms elapsed. Started at
            // 1000, a reading of 900 is negative as a signed number and ends the startup like a
            // timeout.
            if (static_cast<int32_t>(elapsed) < 0 || elapsed >= kTimeoutMs)
                throw std::runtime_error(timeout_text());
        }
        ostrel_net_pump(peer_);
        // One bit per seat without the local one: with four players and local seat 1 this is 1111
        // without 0010, so 1101.
        const uint32_t others = ((1u << player_count_) - 1) & ~(1u << local_seat_);
        const uint32_t departed = ostrel_net_departed_mask(peer_) & others;
        if (departed)
            throw std::runtime_error(format_player_list(departed) + " left during startup");
        if (!ostrel_net_is_running(peer_)) return 0;
        step_phase();
    } catch (const std::exception& e) {
        error_text_ = e.what();
        phase_ = GbaStartupPhase::failed;
    }
    if (phase_ == GbaStartupPhase::done) return 1;
    if (phase_ == GbaStartupPhase::failed) return 2;
    return 0;
}

std::string GbaStartupAssembly::timeout_text() const {
    std::string text = "multiplayer startup timed out";
    uint32_t awaited = 0;
    // Before the offer or the broadcast has begun there is nobody to name, so action_started_ is
    // required and the plain text is used otherwise.
    if (phase_ == GbaStartupPhase::confirm && action_started_) {
        uint32_t expected = 0, answered = 0, accepted = 0;
        if (qnet_state_offer_masks(peer_, &expected, &answered, &accepted))
            awaited = expected & ~answered;
    } else if (phase_ == GbaStartupPhase::broadcast && action_started_) {
        awaited = qnet_state_pending_receivers(peer_);
    }
    if (awaited) text += " waiting for " + format_player_list(awaited);
    return text;
}

void GbaStartupAssembly::step_phase() {
    int seat = -1;
    uint8_t kind = 0, value = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const bool arrived = qnet_state_poll_received(peer_, &seat, &kind, &value, &data, &size) != 0;
    switch (phase_) {
        case GbaStartupPhase::upload:
            step_upload(arrived, seat, kind, value);
            // When seat 0's broadcast is what ended the upload phase, the same transfer is handled
            // now, while its data is at hand. step_upload leaves it undiscarded for this.
            if (phase_ == GbaStartupPhase::receive && arrived && seat == 0)
                step_receive(seat, kind, value, data, size);
            break;
        case GbaStartupPhase::collect:
            if (arrived) step_collect(seat, kind, value, data, size);
            break;
        case GbaStartupPhase::broadcast:
            step_broadcast(arrived, seat, kind, value);
            break;
        case GbaStartupPhase::receive:
            if (arrived) step_receive(seat, kind, value, data, size);
            break;
        case GbaStartupPhase::confirm:
            step_confirm();
            break;
        case GbaStartupPhase::answer:
            step_answer();
            break;
        case GbaStartupPhase::done:
        case GbaStartupPhase::failed:
            break;
    }
}

void GbaStartupAssembly::step_upload(bool arrived, int seat, uint8_t kind, uint8_t value) {
    if (!action_started_) {
        const std::vector<uint8_t>& record = records_[local_seat_];
        // A result other than 0 means the send did not begin; action_started_ stays false and the
        // next step tries again.
        if (qnet_state_send(peer_, kUploadKind, static_cast<uint8_t>(local_seat_), record.data(),
                            static_cast<uint32_t>(record.size())) == 0)
            action_started_ = true;
        // Something that came before the upload started is looked at next time.
        if (!arrived || !action_started_) return;
    }
    if (!arrived) return;
    if (seat == 0) {
        phase_ = GbaStartupPhase::receive;  // the broadcast, handled at once
        return;
    }
    // The finished upload is reported through the same poll, under the local seat's own number. It
    // carries nothing new, so it is discarded and the wait for the broadcast begins.
    if (seat == static_cast<int>(local_seat_) && kind == kUploadKind && value == local_seat_) {
        qnet_state_discard(peer_, seat, 0);
        phase_ = GbaStartupPhase::receive;
        return;
    }
    throw std::runtime_error("unexpected save upload response");
}

void GbaStartupAssembly::step_collect(int seat, uint8_t kind, uint8_t value, const uint8_t* data,
                                      uint32_t size) {
    // The range test on seat stands before records_[seat] is indexed. A second record from the
    // same seat is refused because the first one already filled its slot.
    if (kind != kUploadKind || seat < 1 || static_cast<uint32_t>(seat) >= player_count_ ||
        value != seat || !records_[seat].empty() || size > kStartupRecordBound)
        throw std::runtime_error("unexpected player save transfer");
    apply_startup_player_state(machine_for_seat(session_, static_cast<uint32_t>(seat)), identity_,
                               data, size);
    // The record is copied before the transfer is discarded, as data points to what was received
    // and the broadcast is built from the copies later.
    records_[seat].assign(data, data + size);
    qnet_state_discard(peer_, seat, 0);
    for (const std::vector<uint8_t>& record : records_)
        if (record.empty()) return;
    // Seat 0 puts its own record through the same apply step as the others, once the set is
    // complete.
    apply_startup_player_state(machine_for_seat(session_, 0), identity_, records_[0].data(),
                               records_[0].size());
    broadcast_ = write_startup_assembly(identity_, records_);
    // Cleared because the next phase uses the same flag for its own send; left set, the broadcast
    // would never be sent.
    action_started_ = false;
    phase_ = GbaStartupPhase::broadcast;
}

void GbaStartupAssembly::step_broadcast(bool arrived, int seat, uint8_t kind, uint8_t value) {
    if (!action_started_) {
        if (qnet_state_send(peer_, kBroadcastKind, 0, broadcast_.data(),
                            static_cast<uint32_t>(broadcast_.size())) == 0)
            action_started_ = true;
        if (!arrived) return;
    }
    if (!arrived) return;
    // Seat 0 sees its own broadcast reported as an arrival from seat 0, which is the sign to go on
    // to the confirmation.
    if (seat != 0 || kind != kBroadcastKind || value != 0)
        throw std::runtime_error("unexpected startup broadcast response");
    qnet_state_discard(peer_, seat, 0);
    action_started_ = false;
    phase_ = GbaStartupPhase::confirm;
}

void GbaStartupAssembly::step_receive(int seat, uint8_t kind, uint8_t value, const uint8_t* data,
                                      uint32_t size) {
    if (seat != 0 || kind != kBroadcastKind || value != 0 || size > kStartupBroadcastBound)
        throw std::runtime_error("unexpected startup broadcast");
    apply_assembly(data, size);
    qnet_state_discard(peer_, seat, 0);
    // action_started_ is still set from the upload here, which does no harm since step_answer
    // doesn't read it.
    phase_ = GbaStartupPhase::answer;
}

void GbaStartupAssembly::apply_assembly(const uint8_t* data, size_t size) {
    apply_startup_assembly(session_, identity_, local_seat_, records_[local_seat_], data, size);
}

void GbaStartupAssembly::step_confirm() {
    if (!action_started_) {
        // The offer has no payload: length is 0 and the digest of the assembled state travels as
        // the tag that step_answer compares.
        if (qnet_state_offer(peer_, kBootOfferKind, 0, 0, session_.state_digest()) == 0)
            action_started_ = true;
        return;
    }
    uint32_t expected = 0, answered = 0, accepted = 0;
    if (qnet_state_offer_masks(peer_, &expected, &answered, &accepted)) {
        // Answered 0110 with accepted 0010 leaves 0100, so seat 2 refused. Checking before the
        // offer has settled ends the startup at the first refusal, with the player named, instead
        // of waiting for the remaining answers.
        const uint32_t rejected = answered & ~accepted;
        if (rejected)
            throw std::runtime_error(format_player_list(rejected) +
                                     " rejected the assembled multiplayer state");
    }
    int all_accepted = 0;
    if (!qnet_state_offer_settled(peer_, &all_accepted)) return;
    if (!all_accepted) throw std::runtime_error("a peer rejected the assembled multiplayer state");
    qnet_state_close_offer(peer_);
    finish();
}

void GbaStartupAssembly::step_answer() {
    uint8_t kind = 0, value = 0;
    uint32_t length = 0, tag = 0;
    if (!qnet_state_peer_offer(peer_, &kind, &value, &length, &tag)) return;
    // The digest is computed from the local session after the assembly was applied, so equal tags
    // mean both sides start from the same state.
    if (kind == kBootOfferKind && value == 0 && length == 0 && tag == session_.state_digest()) {
        if (qnet_state_answer_offer(peer_, 1) != 0)
            throw std::runtime_error("boot ready reply failed");
        finish();
        return;
    }
    // The refusal is sent before throwing, so that seat 0 hears of it and need not run into its
    // time limit.
    if (qnet_state_answer_offer(peer_, 0) != 0) throw std::runtime_error("boot ready reply failed");
    throw std::runtime_error("boot state digest mismatch");
}

// Both roles end here: seat 0 after the offer was accepted by the others, another seat once its
// acceptance is sent. The timeline is reset first and the local input is then prefilled with two
// zero bytes, meaning no keys held.
void GbaStartupAssembly::finish() {
    ostrel_net_reset_timeline(peer_);
    const uint8_t no_keys[2] = {0, 0};
    ostrel_net_prefill_local_input(peer_, no_keys, sizeof no_keys);
    phase_ = GbaStartupPhase::done;
}

}  // namespace gbaostrel
