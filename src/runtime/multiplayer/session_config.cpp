// Whether a session description is self-consistent, and whether it is one
// this system runs: two to four consoles of one cartridge, one seat each,
// all on one serial medium.
#include <set>

#include "runtime/multiplayer/multiplayer_session.h"

namespace gbaostrel {

namespace {

// Always returns false, so a caller can report and leave in one statement.
bool refuse(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
    return false;
}

// Uppercase digits are refused, which leaves each digest one spelling; `qualify` can then compare
// identities as plain strings.
bool is_sha1_hex(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// The machine loop comes first because it fills `ids`, which the link and seat loops look names up
// in. Empty link and seat lists pass here; `qualify` is what demands them.
bool GbaMultiplayerSession::Config::validate(std::string* error) const {
    if (machines.empty()) return refuse(error, "session has no machines");
    std::set<int32_t> ids;
    for (const MachineSpec& m : machines) {
        if (!ids.insert(m.id).second) return refuse(error, "duplicate machine ID");
        if (m.program_identity.empty()) return refuse(error, "missing program identity");
        if (m.boot_source > 1) return refuse(error, "unknown boot source");
        if (m.boot_source == 0 && !is_sha1_hex(m.cartridge_identity)) {
            return refuse(error, "invalid cartridge identity");
        }
    }
    // One set spans all links, so links {1, 2} and {2, 3} fail at the second 2, just as a repeat
    // within one link does.
    std::set<int32_t> linked;
    for (const LinkSpec& l : links) {
        if (l.medium > 1) return refuse(error, "unknown link medium");
        if (l.machine_ids.size() < 2) return refuse(error, "link needs at least two machines");
        if (l.medium == 0 && l.machine_ids.size() > 4) {
            return refuse(error, "a GBA cable has at most four ports");
        }
        for (int32_t id : l.machine_ids) {
            if (ids.count(id) == 0) return refuse(error, "link names a missing machine");
            if (!linked.insert(id).second) return refuse(error, "serial port attached twice");
        }
    }
    std::set<int32_t> seated;
    for (int32_t id : seats) {
        if (ids.count(id) == 0) return refuse(error, "input seat names a missing machine");
        if (!seated.insert(id).second) return refuse(error, "machine has duplicate input seats");
    }
    return true;
}

bool GbaMultiplayerSession::Config::qualify(std::string* error) const {
    if (!validate(error)) return false;
    const size_t n = machines.size();
    // Requiring exactly one link here is what makes the `links[0]` accesses below valid.
    if (n < 2 || n > 4 || seats.size() != n || links.size() != 1) {
        return refuse(error,
                      "multiplayer session requires two to four machines, one input seat each");
    }
    // Comparing counts is enough: `validate` has shown the linked IDs to be known and distinct,
    // and the seat count equals the machine count. Three machines with a link of {1, 2} are
    // refused, as 2 differs from 3.
    if (links[0].machine_ids.size() != seats.size()) {
        return refuse(error, "every machine must share the selected serial medium");
    }
    if (links[0].medium == 1 && n != 2) {
        return refuse(error, "wireless adapter sessions are qualified for two machines only");
    }
    // Equality with the first machine makes all of them equal to each other, so no pairwise
    // comparison is needed.
    const MachineSpec& first = machines.front();
    for (const MachineSpec& m : machines) {
        if (m.boot_source != 0) return refuse(error, "Single-Pak multiboot is not implemented");
        if (m.program_identity != first.program_identity ||
            m.cartridge_identity != first.cartridge_identity) {
            return refuse(error, "cross-version cartridge linking is not implemented");
        }
    }
    return true;
}

bool GbaMultiplayerSession::Config::qualify_cable(std::string* error) const {
    // Must come before the medium test, since only a qualified description is sure to have a
    // `links[0]`.
    if (!qualify(error)) return false;
    if (links[0].medium != 0) return refuse(error, "session is not a link cable");
    return true;
}

}  // namespace gbaostrel
