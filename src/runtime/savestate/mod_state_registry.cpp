#include "runtime/savestate/mod_state_registry.h"

namespace {

void set_error(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

}  // namespace

bool ModStateRegistry::write_section(SnapshotWriter& w, std::string* /*error*/) {
    closed_ = true;
    snapshot_put_u32(w, kFormat);
    snapshot_put_u32(w, static_cast<uint32_t>(provider_count()));
    return true;
}

bool ModStateRegistry::read_section(SnapshotReader& r, bool /*apply*/, std::string* error) {
    const uint32_t format = r.read_u32();
    const uint32_t count = r.read_u32();
    if (!r.ok || format != kFormat || count != provider_count()) {
        set_error(error, "mod state: catalog format or provider count mismatch");
        return false;
    }
    if (r.remaining() != 0) {
        set_error(error, "mod state: trailing data in MODS section");
        return false;
    }
    return true;
}

bool ModStateRegistry::preflight_section(SnapshotReader r, std::string* error) {
    closed_ = true;
    return read_section(r, false, error);
}

bool ModStateRegistry::restore_section(SnapshotReader r, std::string* error) {
    return read_section(r, true, error);
}
