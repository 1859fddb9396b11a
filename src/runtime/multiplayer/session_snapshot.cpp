// "GBSS" version 2: the session header (its configuration), the session
// clock, one record per machine (CPU continuation, clock, device section)
// and the link section. Built in one pass into one vector; the device
// section's length is patched into a placeholder.
#include <stdexcept>

#include "gba/state/sim_state_stream.h"
#include "runtime/core/dispatch.h"
#include "runtime/multiplayer/cpu_continuation_record.h"
#include "runtime/multiplayer/machine_state.h"
#include "runtime/multiplayer/multiplayer_session.h"
#include "runtime/multiplayer/session_snapshot_format.h"

namespace gbaostrel {

namespace {

// Both snapshot() and digest_parts() call this first, so the std::logic_error leaves before a
// single byte is built. While a session context is set, a machine's live CPU state may not yet be
// parked in its record.
void refuse_inside_dispatch() {
    if (runtime_has_session_context()) throw std::logic_error("snapshot inside native dispatch");
}

// Header, clock and link section: the session's own part.
void write_session_part_head(SimStateWriter& w, const GbaMultiplayerSession& s) {
    // Writes only the header and the clock. The link section is appended by the callers:
    // snapshot() puts it after the machine records, digest_parts() straight after the clock.
    write_session_header(w, s);
    w.write_u64(s.clock());
}

}  // namespace

// The field order is mirrored by expect_header in the loader, which compares each value with the
// live configuration. A change here needs the same change there and a new kGbssVersion.
void write_session_header(SimStateWriter& w, const GbaMultiplayerSession& s) {
    const GbaMultiplayerSession::Config& c = s.config_;
    w.write_header(kGbssMagic, kGbssVersion);
    w.write_u32(static_cast<uint32_t>(c.machines.size()));
    for (const auto& m : c.machines) {
        w.write_i32(m.id);
        w.write_vector(m.program_identity.data(), m.program_identity.size(),
                       kSimStateIdentityBound);
        w.write_vector(m.cartridge_identity.data(), m.cartridge_identity.size(),
                       kSimStateIdentityBound);
        w.write_u8(m.boot_source);
    }
    // Each count goes ahead of its list, so the loader refuses a different length before it
    // compares any id.
    w.write_u32(static_cast<uint32_t>(c.seats.size()));
    for (int32_t id : c.seats) w.write_i32(id);
    w.write_u32(static_cast<uint32_t>(c.links.size()));
    for (const auto& l : c.links) {
        w.write_u8(l.medium);
        w.write_u32(static_cast<uint32_t>(l.machine_ids.size()));
        for (int32_t id : l.machine_ids) w.write_i32(id);
    }
}

// The loader makes the same choice on its fresh session: wireless when present, otherwise the
// cable.
std::vector<uint8_t> save_link_state(const GbaMultiplayerSession& s) {
    if (s.wireless_) return s.wireless_->save_state();
    return s.require_cable().save_state();
}

void GbaMultiplayerSession::write_machine_record(SimStateWriter& w, const Machine& m) const {
    write_cpu_continuation(w, m.cpu);
    w.write_u64(m.clock.cycles);
    w.write_u64(m.clock.vblank_count);
    // The section length is known only after the section is written, so its offset is kept and
    // four bytes are reserved. With the placeholder at 100 and a final size of 1104, n is 1104 -
    // 104 = 1000.
    const size_t placeholder = w.size();
    w.write_u32(0);
    write_machine_state(w, m.bus, m.ppu);
    const size_t n = w.size() - (placeholder + 4);
    // The loader reads this section under the same bound, so an oversized one is refused at save
    // time.
    if (n > kDeviceSectionBound) throw std::invalid_argument("state section exceeds bound");
    w.patch_u32(placeholder, static_cast<uint32_t>(n));
}

std::vector<uint8_t> GbaMultiplayerSession::snapshot() const {
    refuse_inside_dispatch();
    SimStateWriter w;
    write_session_part_head(w, *this);
    for (const auto& m : machines_) write_machine_record(w, *m);
    w.write_vector(save_link_state(*this), kLinkSectionBound);
    // The vector is a member of w, not a local of its own, so without std::move the return would
    // copy it.
    return std::move(w.bytes);
}

uint32_t GbaMultiplayerSession::state_digest() const {
    const std::vector<uint8_t> bytes = snapshot();
    return state_digest_fnv1a(bytes.data(), bytes.size());
}

// Splits the state so that a mismatch can be traced to the first machine, the other machines or
// the session part. With one machine, `others` stays empty and its digest covers zero bytes.
SessionDigestParts GbaMultiplayerSession::digest_parts() const {
    refuse_inside_dispatch();
    SimStateWriter first, others, session;
    write_session_part_head(session, *this);
    session.write_vector(save_link_state(*this), kLinkSectionBound);
    for (size_t i = 0; i < machines_.size(); ++i) {
        write_machine_record(i == 0 ? first : others, *machines_[i]);
    }
    SessionDigestParts parts;
    parts.first_machine = state_digest_fnv1a(first.bytes.data(), first.size());
    parts.other_machines = state_digest_fnv1a(others.bytes.data(), others.size());
    parts.session_state = state_digest_fnv1a(session.bytes.data(), session.size());
    return parts;
}

}  // namespace gbaostrel
