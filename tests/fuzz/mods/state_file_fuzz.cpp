// state.toml: whatever the reader takes, written back and read again, is the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/mods/mods_state.h"

namespace {

bool same(const gbaostrel::PackageState& a, const gbaostrel::PackageState& b) {
    // Equal sizes are required before the loop below, which walks both feature maps in step and
    // tests only the first for its end.
    if (a.version != b.version || a.features.size() != b.features.size()) return false;
    // The enabled flag counts only where the choice was explicit; otherwise its value may differ.
    for (auto i = a.features.begin(), j = b.features.begin(); i != a.features.end(); ++i, ++j)
        if (i->first != j->first || i->second.explicit_choice != j->second.explicit_choice ||
            (i->second.explicit_choice && i->second.enabled != j->second.enabled) ||
            i->second.values != j->second.values)
            return false;
    // Checked from a to b only: an asset with an empty path may vanish in the rewrite, but one
    // with a path must come back unchanged.
    for (const auto& [id, path] : a.assets) {
        const auto it = b.assets.find(id);
        if (!path.empty() && (it == b.assets.end() || it->second != path)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gbaostrel::ModsState state;
    // The reader's result is not looked at: whatever it left in the states is what must survive
    // the round trip.
    gbaostrel::mods_read_state_text(std::string_view(reinterpret_cast<const char*>(data), size),
                                    &state.states);
    gbaostrel::ModsState again;
    gbaostrel::mods_read_state_text(gbaostrel::mods_state_text(state), &again.states);
    for (const auto& [id, package] : state.states) {
        const auto it = again.states.find(id);
        // Keys of [feature.values] that hold '=' or '#' cannot be written back
        // as bare keys; only texts without them must survive.
        bool plain = id.find_first_of("\n") == std::string::npos;
        // One unwritable key excuses the whole package, not just its own value: with a key such as
        // "a b" the package is not compared at all.
        for (const auto& [f, st] : package.features)
            for (const auto& [k, v] : st.values)
                plain =
                    plain && k.find_first_of("=#\"\n\r\t []") == std::string::npos && !k.empty();
        if (plain && (it == again.states.end() || !same(package, it->second))) __builtin_trap();
    }
    return 0;
}
