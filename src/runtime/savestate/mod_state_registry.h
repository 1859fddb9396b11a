// The registry of per-mod state providers whose state travels in a
// savestate's MODS section. The container only asks whether a provider is
// registered (that decides whether a MODS section is written, required and
// applied) and hands the section's payload to the three operations below.
//
// Payload: format word 1, the provider count, then one entry per provider.
// No provider can register yet, so a registry here always lists none and
// accepts exactly the payload of format 1 with a count of 0.
#pragma once

#include <cstddef>
#include <string>

#include "gba/state/snapshot_stream.h"

class ModStateRegistry {
public:
    static constexpr uint32_t kFormat = 1;

    size_t provider_count() const { return 0; }
    bool has_providers() const { return provider_count() != 0; }
    // True once a MODS payload was written or checked: the provider set is
    // fixed from then on.
    bool closed() const { return closed_; }

    // Appends the MODS payload and closes registration.
    bool write_section(SnapshotWriter& w, std::string* error);
    // Closes registration, then checks the payload against the registry
    // without applying anything. The whole payload must be consumed.
    bool preflight_section(SnapshotReader r, std::string* error);
    // Applies a payload that preflight_section accepted.
    bool restore_section(SnapshotReader r, std::string* error);

private:
    // Reads the whole payload; `apply` hands each provider's entry over.
    bool read_section(SnapshotReader& r, bool apply, std::string* error);

    bool closed_ = false;
};
