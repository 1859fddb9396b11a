/*
 * Keeps the mods' state providers in registration order and turns their state into one framed
 * payload and back. Saving collects each provider's bytes behind its id, schema and length;
 * loading walks the same list in step with the payload, so a record matches only at its provider's
 * own position. Checking and committing share that walk and differ in the callback they run, and a
 * section has to pass the check before it is committed. The first save or check sets closed_,
 * which keeps later registrations from changing the list.
 */
#include "runtime/savestate/mod_state_registry.h"

#include <cstring>

namespace {

bool fail(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
    return false;
}

bool valid_provider_id(const char* id) {
    if (id == nullptr) return false;
    const size_t n = std::strlen(id);
    if (n == 0 || n > 64) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = id[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Punctuation is refused at index 0 only: "a.b" passes, ".a" and "A" do not.
        if (!alnum && (i == 0 || (c != '-' && c != '.' && c != '_'))) return false;
    }
    return true;
}

}  // namespace

bool ModStateRegistry::register_provider(const ModStateProvider& provider, std::string* error) {
    if (closed_) return fail(error, "mod state: registration is closed after first snapshot");
    if (entries_.size() >= kMaxProviders) return fail(error, "mod state: provider limit reached");
    if (!valid_provider_id(provider.id) || !provider.save || !provider.check || !provider.commit)
        return fail(error, "mod state: invalid provider registration");
    for (const Entry& e : entries_)
        if (e.id == provider.id) return fail(error, "mod state: duplicate provider id");
    // The id's characters are copied, so the caller's string may go away after this call;
    // user_data is kept as a bare pointer and has to outlive its use by the callbacks.
    Entry entry{provider, provider.id};
    entry.provider.id = nullptr;  // the owned copy is what counts
    entries_.push_back(std::move(entry));
    return true;
}

bool ModStateRegistry::write_section(SnapshotWriter& w, std::string* error) {
    closed_ = true;
    // Built apart from w, so a provider that fails midway leaves w as it was. Registration stays
    // closed even then.
    SnapshotWriter out;
    snapshot_put_u32(out, kFormat);
    snapshot_put_u32(out, static_cast<uint32_t>(entries_.size()));
    for (const Entry& e : entries_) {
        SnapshotWriter payload;
        if (!e.provider.save(e.provider.user_data, payload, error)) return false;
        if (payload.size() > kMaxPayload)
            return fail(error, "mod state: provider payload too large");
        // Registration limits ids to 64 characters, so the cast loses nothing. An id "abc" with a
        // 5-byte payload takes 2 + 3 + 4 + 4 + 5 = 18 bytes.
        snapshot_put_u16(out, static_cast<uint16_t>(e.id.size()));
        snapshot_put_bytes(out, e.id.data(), e.id.size());
        snapshot_put_u32(out, e.provider.schema_version);
        snapshot_put_u32(out, static_cast<uint32_t>(payload.size()));
        snapshot_put_bytes(out, payload.data(), payload.size());
    }
    w.insert(w.end(), out.begin(), out.end());
    return true;
}

bool ModStateRegistry::read_section(SnapshotReader& r, bool check, bool commit,
                                    std::string* error) {
    const uint32_t format = r.read_u32();
    const uint32_t count = r.read_u32();
    if (!r.ok || format != kFormat || count != entries_.size())
        return fail(error, "mod state: catalog format or provider count mismatch");
    for (const Entry& e : entries_) {
        const uint16_t id_length = r.read_u16();
        if (!r.ok || id_length > 64 || id_length > r.remaining())
            return fail(error, "mod state: invalid provider id in snapshot");
        std::string id(id_length, '\0');
        r.read_bytes(id.data(), id_length);
        const uint32_t schema = r.read_u32();
        const uint32_t length = r.read_u32();
        // The length has to be bounded before r.cur + length is formed below, or the copy could
        // run past the section.
        if (!r.ok || length > kMaxPayload || length > r.remaining())
            return fail(error, "mod state: invalid provider payload length");
        if (id != e.id || schema != e.provider.schema_version)
            return fail(error, "mod state: provider catalog/schema mismatch");
        // The provider sees a copy of its payload alone.
        const std::vector<uint8_t> payload(r.cur, r.cur + length);
        r.cur += length;
        SnapshotReader own(payload);
        // The caller's string may already hold text. Comparing with this copy tells a message left
        // by the check from an older one, which the generic message replaces.
        const std::string before = error != nullptr ? *error : std::string();
        bool accepted = true;
        if (check) accepted = e.provider.check(e.provider.user_data, own, error);
        if (commit) e.provider.commit(e.provider.user_data, own);
        // Both callbacks have to read their payload to its last byte; leftover bytes count as a
        // refusal, even after a commit has run.
        accepted = accepted && own.ok && own.remaining() == 0;
        if (!accepted) {
            // A message the provider's check left stands.
            if (error != nullptr && !error->empty() && *error != before) return false;
            return fail(error, "mod state: provider payload rejected");
        }
    }
    if (!r.ok || r.remaining() != 0) return fail(error, "mod state: trailing data in MODS section");
    return true;
}

bool ModStateRegistry::check_section(SnapshotReader r, std::string* error) {
    closed_ = true;
    return read_section(r, true, false, error);
}

bool ModStateRegistry::commit_section(SnapshotReader r, std::string* error) {
    return read_section(r, false, true, error);
}

ModStateRegistry& mod_state_registry() {
    // Built on the first call, so code running during static initialization can already register.
    static ModStateRegistry registry;
    return registry;
}

bool mod_state_register_provider(const ModStateProvider& provider, std::string* error) {
    return mod_state_registry().register_provider(provider, error);
}
