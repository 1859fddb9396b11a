// The driver's creation, configuration keys, start and stop, its log lines
// and the services it lends to the input core, the pacing and the chains.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/net/ostrel_net_rb.h"
#include "netplay/net/qnet_state.h"
#include "netplay/rollback/rb_driver_state.h"

using namespace qnet_rb;

namespace qnet_rb {

// Builds and tears down a rollback driver and wires it to the parts around it. A driver is created
// zeroed; start then copies the configuration and host table, works out the seats, reads the
// environment settings, creates the input core, seeds the row history and starts the pacing last.
// Stop, destroy and a repeated start go through wind_down first. The core and the pacing call back
// through small adapters whose user pointer is the driver, and these pass requests on to the host,
// the session or the history.
void logf(QnetRbDriver* d, const char* format, ...) {
    char body[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    char line[4096];
    const char* name = d->cfg.driver_name ? d->cfg.driver_name : "qnet_rb";
    size_t at = 0;
    // A body that starts with "rbe:" has its own prefix; others get the driver's name, cut to 64
    // characters.
    if (std::strncmp(body, "rbe:", 4) != 0) {
        const int n = std::snprintf(line, sizeof line, "%.64s: ", name);
        at = n > 0 ? size_t(n) : 0;
    }
    // One byte is kept for the terminator. With a full 66-byte prefix, 4096 - 66 - 1 leaves 4029
    // bytes, and a longer body is cut.
    const size_t room = sizeof line - at - 1;
    const size_t length = std::min(std::strlen(body), room);
    std::memcpy(line + at, body, length);
    line[at + length] = '\0';
    if (d->host.log_line) {
        d->host.log_line(d->host.user, line);
    } else {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
}

// Follows the host's pointer at each call instead of caching the session, so a session swapped or
// cleared by the host is seen at once. Callers must expect null.
OstrelNetSession* session(const QnetRbDriver* d) {
    return d && d->cfg.session ? *d->cfg.session : nullptr;
}

uint32_t now(const QnetRbDriver* d) { return d->host.now_ms ? d->host.now_ms(d->host.user) : 0; }

// The names follow the numeric order of Stage, so a stage added or moved there needs the same
// change here and in the bound of 5.
const char* stage_name(uint32_t stage) {
    static const char* const names[] = {"idle", "sealing", "replaying", "verifying", "tiphold"};
    return stage < 5 ? names[stage] : "?";
}

void set_phase(QnetRbDriver* d, const char* text) {
    std::snprintf(d->r.phase, sizeof d->r.phase, "%s", text ? text : "");
}

// The range test comes before the shift, because shifting by a negative or too large seat is
// undefined. The local player's bit is removed from peers at start, so its own seat gives false.
bool participates(const QnetRbDriver* d, int32_t seat) {
    return seat >= 0 && seat < 8 && (d->r.peers & (1u << seat));
}

// The cooldown bound is exclusive and 0 means no cooldown: with lockstep_through at 160, ticks 100
// to 159 run in lockstep, and from 160 on the pin and the hold alone decide.
bool lockstep_active(const QnetRbDriver* d) {
    return d->r.set.lockstep_pinned || d->r.hold.on ||
           (d->r.lockstep_through != 0 && d->r.sim < d->r.lockstep_through);
}

// Falls through to the cooldown text without testing for it, so the answer has meaning only while
// lockstep_active is true. A hold is named ahead of a pin.
const char* lockstep_reason(const QnetRbDriver* d) {
    if (d->r.hold.on) return "session_hold";
    if (d->r.set.lockstep_pinned) return "lockstep_pinned";
    return "desync_cooldown";
}

void normalize(QnetRbDriver* d, uint32_t seat, RbeInputRow* row) {
    if (d->host.normalize_row) d->host.normalize_row(d->host.user, seat, row);
}

void decode(QnetRbDriver* d, uint32_t seat, uint32_t tick, const OstrelNetInputSample* sample,
            RbeInputRow* out) {
    *out = RbeInputRow{};
    d->host.decode_sample(d->host.user, seat, sample, out);
    // Set after the host's decoder has run, so whatever it wrote here is replaced and the row
    // counts as a present, unpredicted input for the asked tick.
    out->tick = tick;
    out->predicted = 0;
    out->present = 1;
}

// The row of a seat at a tick as the core seals it: a seat that takes no
// part plays the empty sample; otherwise the history's row; the local seat
// falls back on the input the session already published for that tick.
bool seat_row(QnetRbDriver* d, uint32_t seat, uint32_t tick, RbeInputRow* out) {
    // An invalid seat is stored as local_seat 0, so without the seat_valid test seat 0 would be
    // taken for ours.
    const bool local = d->r.seat_valid && !d->r.observer && seat == d->r.local_seat;
    const bool in_mask = d->cfg.seat_mask == 0 || (uint32_t(d->cfg.seat_mask) & bit(seat));
    if (!local && !in_mask) {
        OstrelNetInputSample empty{};
        empty.frame = tick;
        empty.present = 1;
        decode(d, seat, tick, &empty, out);
        normalize(d, seat, out);
        return true;
    }
    if (rbe_history_get(&d->history, seat, tick, out)) {
        normalize(d, seat, out);
        return true;
    }
    if (!local) return false;
    OstrelNetInputSample sample{};
    if (!ostrel_net_seat_sample(session(d), int(seat), rbe_wire_of_tick(tick), &sample))
        return false;
    decode(d, seat, tick, &sample, out);
    logf(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x\n",
         tick, d->r.sim - 1, int(seat), out->buttons);
    // Stored before normalize, so the history keeps the decoded row. A later call finds it above
    // and normalizes a fresh copy instead of normalizing twice.
    rbe_history_put(&d->history, seat, out);
    normalize(d, seat, out);
    return true;
}

uint32_t confirmed(const QnetRbDriver* d) { return rbe_core_confirmed_through(d->core); }

// An interval of 4 accepts ticks 0, 4, 8 and so on. Testing for 1 or less first also avoids a
// modulo by zero while the settings are still cleared.
bool snap_rule(const QnetRbDriver* d, uint32_t tick) {
    return d->r.set.snap_interval <= 1 || tick % d->r.set.snap_interval == 0;
}

void send_sync(QnetRbDriver* d, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, int32_t seat,
               uint8_t kind, uint8_t flags) {
    ostrel_net_rb_send_sync(session(d), epoch, a, b, c, uint8_t(seat < 0 ? 0 : seat), kind, flags);
}

}  // namespace qnet_rb

namespace {

// The peer session as the pacing sees it.
int ps_exists(void* u) { return session(static_cast<QnetRbDriver*>(u)) ? 1 : 0; }
int32_t ps_delay(void* u) { return ostrel_net_input_delay(session(static_cast<QnetRbDriver*>(u))); }
int ps_set_delay(void* u, int32_t delay) {
    return ostrel_net_set_input_delay(session(static_cast<QnetRbDriver*>(u)), delay) == 0 ? 1 : 0;
}
int64_t ps_age(void* u, uint32_t seat, uint32_t wire) {
    return ostrel_net_input_age(session(static_cast<QnetRbDriver*>(u)), int(seat), wire);
}
int ps_has(void* u, uint32_t seat, uint32_t frame) {
    return ostrel_net_seat_sample(session(static_cast<QnetRbDriver*>(u)), int(seat), frame,
                                  nullptr);
}
int ps_stats(void* u, RbePacingStats* out) {
    auto* d = static_cast<QnetRbDriver*>(u);
    OstrelNetSession* s = session(d);
    if (!s || !out) return 0;
    OstrelNetStats st{};
    ostrel_net_get_stats(s, &st);
    out->remote_tip = st.newest_remote_frame;
    out->remote_lead = st.remote_lead;
    return 1;
}

// The pacing's questions to the driver.
uint32_t pc_now(void* u) { return now(static_cast<QnetRbDriver*>(u)); }
uint32_t pc_rtt(void* u) { return static_cast<QnetRbDriver*>(u)->r.rtt; }
int pc_episode(void* u) {
    const uint32_t s = static_cast<QnetRbDriver*>(u)->r.ep.stage;
    // Relies on the numeric order of Stage: sealing, replaying and verifying are 1 to 3. Tip hold
    // is 4 and reaches the pacing separately, through pc_tiphold.
    return s >= SEALING && s <= VERIFYING;
}
int pc_tiphold(void* u) { return static_cast<QnetRbDriver*>(u)->r.ep.stage == TIPHOLD; }
int pc_hold(void* u, uint32_t) { return lockstep_active(static_cast<QnetRbDriver*>(u)); }
const char* pc_reason(void* u) { return lockstep_reason(static_cast<QnetRbDriver*>(u)); }
int pc_gate(void* u, uint32_t tick, uint32_t, const char** reason) {
    return admission_gate(static_cast<QnetRbDriver*>(u), tick, reason);
}
uint32_t pc_episodes(void* u) { return static_cast<QnetRbDriver*>(u)->r.n.episodes; }
uint64_t pc_resim(void* u) { return static_cast<QnetRbDriver*>(u)->r.n.resimulated; }

// The input core's services.
int core_save(void* u, uint32_t tick) {
    auto* d = static_cast<QnetRbDriver*>(u);
    return d->host.snap_save(d->host.user, tick) ? 1 : 0;
}
int core_load(void* u, uint32_t tick) {
    auto* d = static_cast<QnetRbDriver*>(u);
    return d->host.snap_load(d->host.user, tick) ? 1 : 0;
}
int core_replay(void* u, uint32_t tick) {
    auto* d = static_cast<QnetRbDriver*>(u);
    return d->host.run_tick && d->host.run_tick(d->host.user, tick) ? 1 : 0;
}
uint32_t core_digest(void* u, uint32_t index) {
    auto* d = static_cast<QnetRbDriver*>(u);
    if (index == 0) return d->host.digest_master(d->host.user);
    // Index 0 has returned the master digest by now, so entry 0 of the parts is not handed out.
    if (index > 3) return 0;
    uint32_t parts[4] = {};
    d->host.digest_parts(d->host.user, parts);
    return parts[index];
}
int core_agree(void* u, uint32_t tick) {
    return rbe_chains_agreed(&static_cast<QnetRbDriver*>(u)->chains, tick);
}
int core_row(void* u, uint32_t seat, uint32_t tick, RbeInputRow* out) {
    return seat_row(static_cast<QnetRbDriver*>(u), seat, tick, out) ? 1 : 0;
}

// The settings read at start, in their order.
void read_settings(QnetRbDriver* d, bool delay_given, int32_t delay) {
    Settings& s = d->r.set;
    const int32_t cfg_pred = d->cfg.prediction ? *d->cfg.prediction : 0;
    int32_t pred_default = 6;
    // A configured prediction of 2 or more wins. Otherwise a given delay makes the default delay +
    // 4, held within 6 to 16: delay 1 gives 6, delay 5 gives 9, delay 14 gives 16. With neither,
    // it stays 6.
    if (cfg_pred >= 2)
        pred_default = cfg_pred;
    else if (delay_given)
        pred_default = delay + 4 < 6 ? 6 : delay + 4 > 16 ? 16 : delay + 4;
    s.prediction = qnet_rb_config_int(d, "PREDICTION", pred_default, 1, 32);
    s.snap_interval = uint32_t(qnet_rb_config_int(d, "SNAP_INTERVAL", 1, 1, 16));
    s.episode_timeout_ms = uint32_t(qnet_rb_config_int(d, "EPISODE_TIMEOUT_MS", 2000, 100, 30000));
    s.lockstep_ticks = uint32_t(qnet_rb_config_int(d, "LOCKSTEP_TICKS", 60, 0, 600));
    // The lookup also writes the variable's name into pin_reason, so the log can say what pinned
    // lockstep. An empty value or one starting with 0 does not pin; other text does, even "no".
    const char* pin = qnet_rb_config_text(d, "LOCKSTEP", s.pin_reason, sizeof s.pin_reason);
    s.lockstep_pinned = pin && pin[0] && pin[0] != '0';
    if (!s.lockstep_pinned && d->r.observer) {
        s.lockstep_pinned = true;
        std::snprintf(s.pin_reason, sizeof s.pin_reason, "observer");
    }
    const char* text = qnet_rb_config_text(d, "FORCE_FORK", nullptr, 0);
    // Unlike qnet_rb_config_int, this takes a leading number and ignores what follows, so "5x"
    // counts as 5. Text without a number gives 0, which is off.
    s.force_fork = text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
    if (s.force_fork < 0) s.force_fork = 0;
    text = qnet_rb_config_text(d, "FORCE_MISPREDICT", nullptr, 0);
    s.force_mispredict = text ? int32_t(std::strtol(text, nullptr, 10)) : 0;
    if (s.force_mispredict < 0) s.force_mispredict = 0;
    s.delay_correction = uint32_t(qnet_rb_config_int(d, "DELAY_CORRECTION", 0, 0, 120));
    s.force_boot_fork = uint32_t(qnet_rb_config_int(d, "FORCE_BOOT_FORK", 0, 0, 1));
    s.force_mod_mismatch = uint32_t(qnet_rb_config_int(d, "FORCE_MOD_MISMATCH", 0, 0, 1));
    text = qnet_rb_config_text(d, "FORCE_MODSET", nullptr, 0);
    // Kept apart from the text so that a variable set to nothing still counts as given.
    s.force_modset_given = text != nullptr;
    if (text) std::snprintf(s.force_modset, sizeof s.force_modset, "%s", text);
    s.allow_boot_fork = uint32_t(qnet_rb_config_int(d, "ALLOW_BOOT_FORK", 0, 0, 1));
    qnet_rb_config_text(d, "ALLOW_BOOT_FORK", s.allow_boot_fork_name,
                        sizeof s.allow_boot_fork_name);
    s.allow_mod_mismatch = uint32_t(qnet_rb_config_int(d, "ALLOW_MOD_MISMATCH", 0, 0, 1));
    qnet_rb_config_text(d, "ALLOW_MOD_MISMATCH", s.allow_mod_mismatch_name,
                        sizeof s.allow_mod_mismatch_name);
    s.tip_runway = uint32_t(qnet_rb_config_int(d, "TIP_RUNWAY", 12, 0, 32));
    if (s.lockstep_pinned)
        logf(d, "rbe: LOCKSTEP pinned on — remote input is never predicted (%s)\n", s.pin_reason);
    if (s.force_fork > 0)
        logf(d, "rbe: FORCE FORK every %d baseline exchange (validation only)\n", s.force_fork);
    if (s.force_mispredict > 0)
        logf(d, "rbe: FORCE MISPREDICT every %d remote row (validation only)\n",
             s.force_mispredict);
    if (s.delay_correction > 0)
        logf(d,
             "rbe: DELAY CORRECTION — a late input waits %u ticks before an episode applies it "
             "(validation only)\n",
             s.delay_correction);
}

// Returns the name of the first required callback that is absent, or null. The optional callbacks
// are not tested, and run_tick is required for the inline shape alone.
const char* missing_slot(const QnetRbHost& h, bool inline_shape) {
    if (!h.snap_save) return "snap_save";
    if (!h.snap_load) return "snap_load";
    if (!h.snap_has) return "snap_has";
    if (!h.snap_oldest) return "snap_oldest";
    if (!h.snap_drop_after) return "snap_drop_after";
    if (!h.publish) return "publish";
    if (inline_shape && !h.run_tick) return "run_tick (required by QNET_RB_REPLAY_INLINE)";
    if (!h.resim_begin) return "resim_begin";
    if (!h.resim_end) return "resim_end";
    if (!h.digest_master) return "digest_master";
    if (!h.digest_parts) return "digest_parts";
    if (!h.decode_sample) return "decode_sample";
    if (!h.neutral_row) return "neutral_row";
    if (!h.request_return_to_lobby) return "request_return_to_lobby";
    if (!h.now_ms) return "now_ms";
    return nullptr;
}

// Ends a resimulation left open, frees the core and stops the pacing.
void wind_down(QnetRbDriver* d) {
    // A replay cut short leaves the host between resim_begin and resim_end; the pair is closed
    // here while the host table is still in place.
    if (d->r.rp.resim_open && d->host.resim_end) d->host.resim_end(d->host.user);
    d->r.rp.resim_open = false;
    rbe_core_destroy(d->core);
    d->core = nullptr;
    // The pacing is process-wide, so a driver that has not started must leave it alone: it may be
    // serving another driver.
    if (d->r.started) rbe_pacing_start(nullptr);
}

}  // namespace

QnetRbDriver* qnet_rb_create() {
    auto* d = static_cast<QnetRbDriver*>(std::calloc(1, sizeof(QnetRbDriver)));
    if (!d) return nullptr;
    // Zero is a real seat number, so a cleared entry must be marked -1 or it would read as a tick
    // owed for seat 0. Start and stop repeat this after clearing the run.
    for (Owed& o : d->r.owed) o.seat = -1;
    return d;
}

void qnet_rb_destroy(QnetRbDriver* d) {
    if (!d) return;
    wind_down(d);
    std::free(d);
}

void qnet_rb_set_identity(QnetRbDriver* d, uint32_t build_digest, uint32_t content_digest) {
    if (!d) return;
    d->build_digest = build_digest;
    d->content_digest = content_digest;
}

void qnet_rb_set_mod_set(QnetRbDriver* d, const char* mod_set, QnetRbModApply apply,
                         QnetRbModPersist persist) {
    if (!d) return;
    d->mod_configured = true;
    std::snprintf(d->mod_text, sizeof d->mod_text, "%s", mod_set ? mod_set : "");
    d->mod_apply = apply;
    d->mod_persist = persist;
}

// With the prefix GAME, the key PREDICTION reads GAME_PREDICTION and then QNET_RB_PREDICTION.
// out_name gets the name tried last, whether or not it was found. The returned text belongs to the
// environment and must not be freed.
const char* qnet_rb_config_text(const QnetRbDriver* d, const char* key, char* out_name,
                                uint32_t size) {
    if (!key) return nullptr;
    char name[96];
    const char* value = nullptr;
    const char* prefix = d ? d->cfg.env_prefix : nullptr;
    if (prefix && prefix[0]) {
        std::snprintf(name, sizeof name, "%s_%s", prefix, key);
        value = std::getenv(name);
    }
    if (!value) {
        std::snprintf(name, sizeof name, "QNET_RB_%s", key);
        value = std::getenv(name);
    }
    if (out_name && size) std::snprintf(out_name, size, "%s", name);
    return value;
}

// Accepts a whole decimal number within the limits and otherwise returns the fallback as given. It
// does not clamp: PREDICTION=40 against 1 to 32 yields the default, not 32. A prefixed variable
// set to nothing also yields the fallback, because it hides the QNET_RB_ one.
int32_t qnet_rb_config_int(const QnetRbDriver* d, const char* key, int32_t fallback,
                           int32_t minimum, int32_t maximum) {
    const char* text = qnet_rb_config_text(d, key, nullptr, 0);
    if (!text || !text[0]) return fallback;
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old error would reject
    // a good value.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return fallback;
    if (value < minimum || value > maximum) return fallback;
    return int32_t(value);
}

int qnet_rb_start(QnetRbDriver* d, const QnetRbConfig* config, const QnetRbHost* host) {
    if (!d) return 0;
    // Must run before the clearing below: it needs the old host table to close an open
    // resimulation and the old started flag to stop the pacing.
    wind_down(d);
    d->cfg = QnetRbConfig{};
    d->host = QnetRbHost{};
    std::memset(&d->r, 0, sizeof d->r);
    for (Owed& o : d->r.owed) o.seat = -1;
    d->r.rp.missing_slot = -1;
    if (!config || !host) {
        std::fprintf(stderr, "qnet_rb: driver start with no %s — refused\n",
                     config ? "host" : "config");
        return 0;
    }
    d->cfg = *config;
    d->host = *host;
    if (const char* hole = missing_slot(d->host, d->cfg.replay_shape == 0)) {
        logf(d,
             "RB start refused — host callback %s is missing. A driver with a hole in its host "
             "would run a rollback path that cannot work, with no error.\n",
             hole);
        // Cleared after the log call, which still goes through the host's log_line.
        d->host = QnetRbHost{};
        return 0;
    }
    if (!d->cfg.session) {
        logf(d,
             "RB start with no session binding — cfg.session is NULL, so there is no wire to run "
             "an episode over.\n");
        return 0;
    }
    Run& r = d->r;
    int32_t count = d->cfg.seat_count ? *d->cfg.seat_count : 2;
    count = count < 1 ? 1 : count > 8 ? 8 : count;
    r.seat_count = uint32_t(count);
    // A null pointer becomes 9, which is invalid and so stored as seat 0. With 2 seats, 0 and 1
    // are players and 2 to 8 are observers.
    const uint32_t raw = d->cfg.local_seat ? *d->cfg.local_seat : 9;
    r.seat_valid = raw <= 8;
    r.local_seat = r.seat_valid ? raw : 0;
    r.observer = r.seat_valid && raw >= r.seat_count;
    r.pacing_seat = int32_t(r.local_seat);
    r.rollback_flag = 1;
    const bool delay_given = d->cfg.input_delay != nullptr;
    int32_t delay = delay_given ? *d->cfg.input_delay : 2;
    if (delay < 0) delay = 0;
    r.delay_own = delay;
    // One bit for each seat below the count, less those outside seat_mask and our own. Four seats
    // with local seat 1 give binary 1111 less bit 1, so 1101. An observer has no bit to remove; an
    // invalid seat gives up bit 0.
    uint32_t peers = (1u << r.seat_count) - 1;
    if (d->cfg.seat_mask) peers &= uint32_t(d->cfg.seat_mask);
    if (!r.seat_valid)
        peers &= ~1u;
    else if (!r.observer)
        peers &= ~(1u << r.local_seat);
    r.peers = peers & 0xFF;

    read_settings(d, delay_given, delay);
    r.prediction = r.set.prediction;

    RbeCoreConfig cc{};
    cc.local_seat = r.local_seat;
    cc.input_delay = uint32_t(delay);
    cc.history_len = kSpanMax;
    cc.seat_count = r.seat_count;
    cc.tip_runway = r.set.tip_runway;
    cc.extension = r.set.tip_runway ? 2 : 0;
    // The window is at least 16 and follows a longer runway: 12 gives 16, 24 gives 24.
    cc.window = r.set.tip_runway > 16 ? r.set.tip_runway : 16;
    cc.seat_mask = uint32_t(d->cfg.seat_mask) & 0xFF;
    RbeCoreHost ch{};
    ch.user = d;
    ch.save_snapshot = core_save;
    ch.load_snapshot = core_load;
    ch.replay_tick = core_replay;
    ch.digest = core_digest;
    ch.chains_agree = core_agree;
    ch.row_source = core_row;
    d->core = rbe_core_create(&cc, &ch);
    if (!d->core) {
        logf(d, "RB start refused — rollback session rejected slot=%u slots=%u\n", r.local_seat,
             r.seat_count);
        return 0;
    }

    rbe_history_init(&d->history, int32_t(r.seat_count));
    rbe_chains_reset(&d->chains, r.peers);
    for (uint32_t seat = 0; seat < r.seat_count; ++seat) {
        RbeInputRow seed{};
        // The neutral row becomes both the seat's default and its entry for tick 0. The fields
        // below are set after the callback, so the row counts as confirmed whatever the host
        // wrote.
        d->host.neutral_row(d->host.user, seat, &seed);
        seed.tick = 0;
        seed.predicted = 0;
        seed.present = 1;
        rbe_history_set_default(&d->history, seat, &seed);
        rbe_history_put(&d->history, seat, &seed);
    }

    d->pacing_session =
        RbePacingSession{d, ps_exists, ps_delay, ps_set_delay, ps_age, ps_has, ps_stats};
    RbePacingHost ph{};
    ph.session = &d->pacing_session;
    // The pacing writes through this pointer, so it aims at the host's own delay when one is given
    // and otherwise at storage in the run.
    ph.input_delay = d->cfg.input_delay ? d->cfg.input_delay : &r.delay_own;
    ph.prediction = &r.prediction;
    ph.local_seat = &r.pacing_seat;
    ph.option = d->cfg.pacing_option;
    ph.rollback_flag = &r.rollback_flag;
    ph.user = d;
    ph.now_ms = pc_now;
    ph.rtt_ms = pc_rtt;
    ph.episode_active = pc_episode;
    ph.tip_hold = pc_tiphold;
    ph.hold_active = pc_hold;
    ph.hold_reason = pc_reason;
    ph.admission_gate = pc_gate;
    ph.episode_count = pc_episodes;
    ph.ticks_simulated = pc_resim;
    // The table holds pointers into the driver, so the pacing must be stopped, as wind_down does,
    // before that memory is cleared or freed.
    rbe_pacing_start(&ph);

    if (OstrelNetSession* s = session(d)) {
        int only = -1;
        // Clearing the lowest set bit leaves 0 when a single peer is present: 0100 & 0011 is 0, so
        // the target becomes seat 2. With 0110 & 0101 a bit remains and the target stays -1.
        if (r.peers && (r.peers & (r.peers - 1)) == 0)
            for (int seat = 0; seat < 8; ++seat)
                if (r.peers == (1u << seat)) only = seat;
        ostrel_net_set_transfer_target(s, only);
    }

    r.started = true;
    r.ep.stage = IDLE;
    logf(d,
         "ROLLBACK start slot=%d slots=%d D=%d P=%d snap_interval=%u snap_depth=%u (reach %u "
         "ticks) tip_runway=%u\n",
         int(r.local_seat), int(r.seat_count), delay, r.prediction, r.set.snap_interval,
         d->cfg.snapshot_depth, d->cfg.snapshot_depth * r.set.snap_interval, r.set.tip_runway);
    if (d->cfg.replay_shape == 1)
        logf(d, "RB replay shape: incremental (one replayed tick per host iteration)\n");
    return 1;
}

void qnet_rb_stop(QnetRbDriver* d) {
    if (!d) return;
    wind_down(d);
    const Admission keep_adm = d->r.adm;
    const Quiesce keep_q = d->r.q;
    // This also resets started, so a second stop or a later destroy leaves the pacing alone.
    std::memset(&d->r, 0, sizeof d->r);
    // Stop clears the run and the episode; identity, admission and quiesce
    // records stay as they were for whoever reads them after the match.
    d->r.adm = keep_adm;
    d->r.q = keep_q;
    for (Owed& o : d->r.owed) o.seat = -1;
    d->r.rp.missing_slot = -1;
}
