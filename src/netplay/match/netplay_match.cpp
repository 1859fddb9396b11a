/*
 * Takes a match from startup through play to an agreed checkpoint or back to the lobby. Each step
 * pumps the transport, looks at the peers and then does the work of the current state; while
 * running, ticks come either from the lockstep exchange or from a rollback driver, both acting on
 * one timeline. A configured tick or a confirmed key flag sets the checkpoint target, and play
 * ends once the seats agree on the state there. Failures during a step lead to fail, which drops
 * the driver and stores the text to show.
 */
#include "netplay/match/netplay_match.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "netplay/match/startup_records.h"
#include "netplay/net/ostrel_net_rb.h"
#include "netplay/net/qnet.h"

namespace gbaostrel {
namespace {

constexpr uint32_t kSilentMs = 2000;
constexpr uint32_t kLostMs = 60000;
// Ticks from the flagged tick to the checkpoint. It exceeds the largest input delay and prediction
// the constructor accepts, 20 + 16 = 36, because plan_checkpoint throws once the timeline has
// passed the target.
constexpr uint32_t kPlanDistance = 64;

}  // namespace

// Gives a status, the milliseconds left before a peer counts as lost, and the seats concerned.
// Status 1 is all heard, 2 some silent, 3 some lost, 4 gone; the worst one wins. With two other
// seats quiet for 500 and 5000 ms the result is status 2, 55000 ms left and the bit of the second
// seat.
GbaPeerAvailability gba_peer_availability(const OstrelNetSession* session) {
    GbaPeerAvailability a;
    if (!session) return a;
    OstrelNetStats stats{};
    ostrel_net_get_stats(session, &stats);
    const uint32_t count = std::min<uint32_t>(stats.seat_count, 8);
    uint32_t others = 0;
    for (uint32_t seat = 0; seat < count; ++seat)
        if (seat != stats.local_seat) others |= 1u << seat;
    const uint32_t departed = ostrel_net_departed_mask(session) & others;
    if (departed) return {4, 0, departed};
    if (ostrel_net_link_timed_out(session, 0)) return {4, 0, others};
    if (!ostrel_net_is_running(session)) return a;
    uint64_t longest = 0;
    uint32_t silent = 0, lost = 0;
    for (uint32_t seat = 0; seat < count; ++seat) {
        if ((others & (1u << seat)) == 0) continue;
        const int64_t heard = ostrel_net_ms_since_heard(session, static_cast<int>(seat));
        // A negative time means there is no figure for this seat, so the session-wide one stands
        // in.
        const uint64_t quiet = heard >= 0 ? static_cast<uint64_t>(heard) : stats.ms_since_valid;
        longest = std::max(longest, quiet);
        if (quiet >= kSilentMs) silent |= 1u << seat;
        if (quiet >= kLostMs) lost |= 1u << seat;
    }
    if (lost) return {3, 0, lost};
    // Cannot go below zero: a quiet time of kLostMs or more has already returned above.
    const uint32_t left = static_cast<uint32_t>(kLostMs - longest);
    return {silent ? 2u : 1u, left, silent};
}

GbaNetplayMatch::GbaNetplayMatch(GbaMultiplayerSession& session, GbaNetplayMatchOptions options)
    : session_(session), options_(std::move(options)) {
    timeline_ = std::make_unique<GbaMatchTimeline>(session_);
    const uint32_t seats = static_cast<uint32_t>(session_.config().seats.size());
    const OstrelNetConfig& net = options_.net;
    // One bit per seat, so 3 seats give 7. The timeline's constructor has already refused more
    // than 8 seats, which keeps the shift in range.
    const uint32_t all = (1u << seats) - 1;
    if (seats < 2 || seats > 4 || net.seat_count != seats || net.local_seat >= seats ||
        net.wire_seat != 0 || net.input_delay < 2 || net.input_delay > 20 || net.match_id == 0 ||
        (net.active_seat_mask != 0 && net.active_seat_mask != all) ||
        options_.transport_identity.empty() || options_.identity_hash == 0 ||
        options_.prediction < 6 || options_.prediction > 16)
        throw std::invalid_argument("invalid GBA cable match configuration");
    if (session_.clock() != 0 && !options_.paired_startup)
        throw std::invalid_argument("an advanced session requires paired checkpoint startup");
    local_seat_ = net.local_seat;
    seat_count_ = static_cast<int32_t>(seats);
    input_delay_ = net.input_delay;
    prediction_ = static_cast<int32_t>(options_.prediction);
    // Joins the settings that the seats must share, so a difference in any of them gives a
    // different string. With delay 3, prediction 8, rollback on, pacing off and no checkpoint tick
    // it ends in ":3:8:1:0:0".
    match_identity_ =
        options_.transport_identity + "|gba-match/2:" + std::to_string(options_.identity_hash) +
        ":" + std::to_string(net.session_key) + ":" + std::to_string(net.input_delay) + ":" +
        std::to_string(options_.prediction) + ":" + (options_.rollback ? "1" : "0") + ":" +
        (options_.rollback_pacing ? "1" : "0") + ":" + std::to_string(options_.checkpoint_tick);
    // Set before the transport is created, so that a sample requested early already goes through
    // local_keys. The lambda keeps this, so the match must stay at one address.
    timeline_->key_source = [this](uint32_t frame) { return local_keys(frame); };
    net_session_ = ostrel_net_create(&options_.net, &timeline_->net_host());
    if (!net_session_) throw std::runtime_error("cannot create GBA match transport");
    try {
        if (options_.paired_startup) {
            // Boundary 0 goes with kNoTick as the confirmed tick: the starting state depends on no
            // input, and checkpoint_at accepts tick 0 without any.
            agreement_ = std::make_unique<GbaCheckpointAgreement>(
                *timeline_, net_session_, local_seat_, match_identity_, kNoTick, 0, false);
        } else {
            startup_ = std::make_unique<GbaStartupAssembly>(session_, net_session_, local_seat_,
                                                            match_identity_, options_.start_time);
        }
        if (options_.checkpoint_tick != 0) plan_checkpoint(options_.checkpoint_tick);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the transport has to be
        // released here.
        ostrel_net_destroy(net_session_);
        throw;
    }
}

GbaNetplayMatch::~GbaNetplayMatch() {
    // The transport goes last, since the agreement, the startup and the driver were all given
    // access to it.
    agreement_.reset();
    startup_.reset();
    qnet_rb_destroy(driver_);
    ostrel_net_destroy(net_session_);
}

uint16_t GbaNetplayMatch::local_keys(uint32_t frame) const {
    // The mask stops the caller's key source from setting bit 10 by itself; only
    // checkpoint_requested can.
    const uint16_t keys = key_source ? static_cast<uint16_t>(key_source(frame) & 0x3FF) : 0;
    return static_cast<uint16_t>(keys | (checkpoint_requested ? kCheckpointFlagBit : 0));
}

void GbaNetplayMatch::drop_driver() {
    if (!driver_) return;
    // Keep the count before the driver goes, so ticks_resimulated still answers after the match
    // has ended.
    ticks_resimulated_ = qnet_rb_ticks_resimulated(driver_);
    qnet_rb_destroy(driver_);
    driver_ = nullptr;
}

void GbaNetplayMatch::fail(const std::string& text) {
    // The text is empty when request_return_to_lobby marked the timeline failed, as it records no
    // message.
    error = text.empty() ? "rollback driver requested return to lobby" : text;
    state = ReturnToLobby;
    drop_driver();
    session_.discard_audio();
}

void GbaNetplayMatch::request_checkpoint() {
    // Only raises the flag in the local input. The target is set later, in step_running, from
    // confirmed rows, so the seats derive it from the same data.
    if (state == Running && checkpoint_target == 0) checkpoint_requested = true;
}

void GbaNetplayMatch::plan_checkpoint(uint32_t boundary) {
    // Zero stands for no target, so it cannot be a boundary, and a match takes one target only.
    // Planning during startup is allowed, which the constructor uses for a configured tick.
    if (boundary == 0 || boundary < timeline_->sim_tick() || checkpoint_target != 0 ||
        state > Running)
        throw std::invalid_argument("checkpoint requires one agreed future input boundary");
    checkpoint_target = boundary;
    timeline_->set_checkpoint_target(boundary);
    std::fprintf(stderr, "gba checkpoint planned seat=%d target=%u sim=%u\n",
                 static_cast<int>(local_seat_), boundary, timeline_->sim_tick());
}

const GbaCheckpointRecord& GbaNetplayMatch::agreed_checkpoint() const {
    if (state != Agreed || !agreement_)
        throw std::logic_error("GBA checkpoint has not been agreed");
    return agreement_->agreed_checkpoint();
}

bool GbaNetplayMatch::save_paired_checkpoint(const std::filesystem::path& location,
                                             std::string* error_text) const {
    if (state != Agreed || !agreement_) {
        if (error_text) *error_text = "GBA checkpoint has not been agreed";
        return false;
    }
    GbaAgreedCheckpoint agreed;
    agreed.agreed = agreement_->state() == GbaCheckpointAgreement::Agreed;
    agreed.identity = agreement_->identity();
    const GbaCheckpointRecord& record = agreement_->agreed_checkpoint();
    agreed.tick = record.tick;
    agreed.state = record.state;
    return store_paired_checkpoint(agreed, location, error_text);
}

uint64_t GbaNetplayMatch::ticks_resimulated() const {
    return driver_ ? qnet_rb_ticks_resimulated(driver_) : ticks_resimulated_;
}

bool GbaNetplayMatch::take_frame(GbaNetplayFrame& out) {
    return state == Running && timeline_->take_frame(local_seat_, out);
}

void GbaNetplayMatch::start_rollback() {
    startup_.reset();
    agreement_.reset();
    // The state reached by startup becomes tick 0. This comes before the driver is set up, because
    // the digest given to it must describe that state.
    timeline_->reset();
    if (options_.paired_startup) {
        ostrel_net_reset_timeline(net_session_);
        const uint8_t no_keys[2] = {0, 0};
        ostrel_net_prefill_local_input(net_session_, no_keys, sizeof no_keys);
    }
    // Without rollback driver_ stays null, which step_running reads as lockstep.
    if (options_.rollback) {
        driver_ = qnet_rb_create();
        if (!driver_) throw std::bad_alloc();
        QnetRbConfig config{};
        // The driver receives addresses of members, not values, so they must outlive it.
        config.session = &net_session_;
        config.local_seat = &local_seat_;
        config.seat_count = &seat_count_;
        config.input_delay = &input_delay_;
        config.prediction = &prediction_;
        config.pacing_option = options_.rollback_pacing ? 1 : 0;
        config.seat_mask = (1 << seat_count_) - 1;
        config.replay_shape = 1;
        config.part_label[0] = "GBA0";
        config.part_label[1] = "other-GBAs";
        config.part_label[2] = "cable-and-scheduler";
        config.snapshot_depth = kTimelineRingSlots;
        config.driver_name = "gba_match_rb";
        config.env_prefix = "GBA_RB";
        config.mispredict_mask = 0;
        qnet_rb_set_identity(driver_, options_.identity_hash, session_.state_digest());
        if (qnet_rb_start(driver_, &config, &timeline_->rollback_host()) == 0)
            throw std::runtime_error("cannot start GBA rollback driver");
    }
    state = Running;
}

int GbaNetplayMatch::step(bool advance) {
    // Pumped in the final states too, so a seat that has finished keeps serving the transport for
    // the others.
    ostrel_net_pump(net_session_);
    peer = gba_peer_availability(net_session_);
    if (state == Agreed || state == ReturnToLobby) return 0;
    try {
        if (peer.status == 3 || peer.status == 4) {
            fail("GBA match peer unavailable: " + format_player_list(peer.seats) +
                 (peer.status == 4 ? " left" : " timed out"));
            return 0;
        }
        if (state == Startup) {
            // Both kinds of startup return 0 while pending, 1 when done and 2 on failure.
            const int result =
                startup_ ? startup_->step(qnet_now_ms32()) : agreement_->step(qnet_now_ms32());
            if (result == 2) {
                fail(startup_ ? startup_->error_text() : agreement_->error());
            } else if (result == 1) {
                start_rollback();
            }
            return 0;
        }
        if (state == Agreeing) {
            const int result = agreement_->step(qnet_now_ms32());
            if (result == 2) fail(agreement_->error());
            if (result == 1) state = Agreed;
            return 0;
        }
        return step_running(advance);
    } catch (const std::exception& e) {
        fail(e.what());
        return 0;
    }
}

int GbaNetplayMatch::step_running(bool advance) {
    if (timeline_->failed()) {
        fail(timeline_->error());
        return 0;
    }
    const uint32_t confirmed =
        driver_ ? qnet_rb_confirmed_tick(driver_) : timeline_->sim_tick() - 1;
    if (checkpoint_target == 0 && (!driver_ || confirmed != 0)) {
        if (const auto flagged = timeline_->flagged_tick_confirmed(confirmed)) {
            // Above this value the addition would wrap past zero. A flag at tick 100 gives target
            // 164.
            if (*flagged > 0xFFFFFFBFu) throw std::runtime_error("checkpoint tick overflow");
            plan_checkpoint(*flagged + kPlanDistance);
        }
    }
    const uint32_t boundary = checkpoint_target;
    // For target 164 the timeline must stand at 164 or later with input confirmed through 163, the
    // last tick that shapes that state.
    const bool ready = boundary != 0 && timeline_->sim_tick() >= boundary && confirmed != kNoTick &&
                       confirmed >= boundary - 1 && (!driver_ || confirmed != 0);
    if (!driver_) {
        // Tested before a tick is run, so lockstep stops on the boundary itself.
        if (ready) return finish(boundary, confirmed);
        if (!advance) return 0;
        const int ran = timeline_->step_lockstep(net_session_);
        if (timeline_->failed()) {
            fail(timeline_->error());
            return 0;
        }
        return ran;
    }
    // Under rollback the agreement is exchanged while play goes on, and it is created once for the
    // target.
    if (ready && !agreement_)
        agreement_ = std::make_unique<GbaCheckpointAgreement>(*timeline_, net_session_, local_seat_,
                                                              options_.transport_identity,
                                                              confirmed, boundary, true);
    if (agreement_) {
        agreement_->confirmed = confirmed;
        // Skipped during a replay, when checkpoint_at and checkpoint_matches refuse to answer.
        if (!timeline_->resimulating()) {
            const int result = agreement_->step(qnet_now_ms32());
            if (result == 2) {
                fail(agreement_->error());
                return 0;
            }
            agreement_reached_ = result == 1;
        }
        if (agreement_reached_) qnet_rb_request_quiesce(driver_);
    }
    const int quiesce = qnet_rb_quiesce_state(driver_);
    if (quiesce == 3) {
        fail("GBA checkpoint drain timed out");
        return 0;
    }
    // The seats must have agreed and the driver must have drained; state 2 is the end of the drain
    // and 3 its timeout.
    if (agreement_reached_ && quiesce == 2) return finish(boundary, confirmed);
    if (!advance) return 0;
    const int published = qnet_rb_advance(driver_);
    if (published == 0) {
        if (timeline_->failed()) fail(timeline_->error());
        return 0;
    }
    // The driver has published the row but not run it. The tick runs here, and only then is the
    // driver told, so its count does not get ahead of the machines.
    if (!timeline_->run_published_tick()) {
        fail(timeline_->error());
        return 0;
    }
    qnet_rb_tick_done(driver_);
    // Callbacks cannot throw into the driver, so a failure inside qnet_rb_tick_done shows only in
    // this flag.
    if (timeline_->failed()) {
        fail(timeline_->error());
        return 0;
    }
    return published == 2 ? 2 : 1;
}

int GbaNetplayMatch::finish(uint32_t boundary, uint32_t confirmed) {
    std::fprintf(stderr, "gba checkpoint seat=%d target=%u sim=%u confirmed=%u\n",
                 static_cast<int>(local_seat_), boundary, timeline_->sim_tick(), confirmed);
    if (driver_) {
        const GbaCheckpointRecord& record = agreement_->agreed_checkpoint();
        // A correction during the drain may have replayed ticks before the target, so its state is
        // fetched again and compared in full with the agreed record.
        if (!timeline_->checkpoint_matches(record))
            throw std::runtime_error("agreed checkpoint changed during rollback drain");
        drop_driver();
        state = Agreed;
        return 0;
    }
    // Lockstep compares states only now; no ticks run in Agreeing, so the boundary state stays put
    // meanwhile.
    agreement_ = std::make_unique<GbaCheckpointAgreement>(*timeline_, net_session_, local_seat_,
                                                          options_.transport_identity, confirmed,
                                                          boundary, false);
    state = Agreeing;
    return 0;
}

void netplay_pacer_idle() {
    timespec wait{0, 1000000};
    // Sleeps one millisecond. nanosleep writes the time left back into wait, so a signal resumes
    // the rest of the sleep instead of starting it over.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void netplay_pacer_release() {}

}  // namespace gbaostrel
