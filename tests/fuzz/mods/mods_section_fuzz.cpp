// The MODS section against a registry of two providers: check, and commit
// only what the check accepted, as the savestate container does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/savestate/mod_state_registry.h"

namespace {

ModStateProvider provider(const char* id, uint32_t schema) {
    ModStateProvider p;
    p.id = id;
    p.schema_version = schema;
    p.save = [](void*, SnapshotWriter&, std::string*) { return true; };
    p.check = [](void*, SnapshotReader& r, std::string*) {
        // Accepts a payload of one u32 count and that many u16 values.
        const uint32_t n = r.read_u32();
        if (!r.ok || n > r.remaining() / 2) return false;
        for (uint32_t i = 0; i < n; ++i) r.read_u16();
        return r.ok;
    };
    p.commit = [](void*, SnapshotReader& r) {
        const uint32_t n = r.read_u32();
        for (uint32_t i = 0; i < n; ++i) r.read_u16();
    };
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModStateRegistry registry;
    std::string error;
    registry.register_provider(provider("alpha", 1), &error);
    registry.register_provider(provider("beta.2", 7), &error);
    if (registry.check_section(SnapshotReader(data, size), &error) &&
        !registry.commit_section(SnapshotReader(data, size), &error))
        __builtin_trap();  // a checked section always commits
    return 0;
}
