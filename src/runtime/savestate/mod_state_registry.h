// The registry of per-mod state providers whose state travels in a
// savestate's MODS section. The container only asks whether a provider is
// registered (that decides whether a MODS section is written, required and
// applied) and hands the section's payload to the three operations below.
//
// Payload, little-endian: format u32 (1), provider count u32, then per
// provider in registration order: id length u16 (1-64), id, schema u32,
// payload length u32 (at most 4 MiB), payload. Nothing may follow.
// Registration closes for good the first time a section is written or
// checked, so the provider set is fixed from the first savestate on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/state/snapshot_stream.h"

struct ModStateProvider {
    const char* id = nullptr;  // 1-64 of [a-z0-9._-], first a letter or digit
    uint32_t schema_version = 0;
    void* user_data = nullptr;
    bool (*save)(void* user_data, SnapshotWriter& w, std::string* error) = nullptr;
    bool (*check)(void* user_data, SnapshotReader& r, std::string* error) = nullptr;
    void (*commit)(void* user_data, SnapshotReader& r) = nullptr;
};

class ModStateRegistry {
public:
    static constexpr uint32_t kFormat = 1;
    static constexpr size_t kMaxProviders = 32;
    static constexpr uint32_t kMaxPayload = 4194304;

    bool register_provider(const ModStateProvider& provider, std::string* error);
    size_t provider_count() const { return entries_.size(); }
    bool has_providers() const { return provider_count() != 0; }
    // True once a MODS payload was written or checked: the provider set is
    // fixed from then on.
    bool closed() const { return closed_; }

    // Closes registration and appends the MODS payload.
    bool write_section(SnapshotWriter& w, std::string* error);
    // Closes registration, then checks the payload against the registry and
    // each provider's own check, without applying anything.
    bool check_section(SnapshotReader r, std::string* error);
    // Hands every payload of a section that check_section accepted to its
    // provider's commit.
    bool commit_section(SnapshotReader r, std::string* error);

private:
    struct Entry {
        ModStateProvider provider;
        std::string id;
    };
    bool read_section(SnapshotReader& r, bool check, bool commit, std::string* error);

    std::vector<Entry> entries_;
    bool closed_ = false;
};

// The process-wide registry every savestate of the session carries.
ModStateRegistry& mod_state_registry();
bool mod_state_register_provider(const ModStateProvider& provider, std::string* error);
