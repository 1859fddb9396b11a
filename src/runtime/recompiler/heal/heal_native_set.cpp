// The native set of a replay: exactly the listed keys run natively. Healed
// entries not listed are parked; listed keys come back from the parked table
// or are built on the spot.
#include <cstdio>
#include <unordered_set>

#include "runtime/recompiler/heal/heal_state.h"
#include "runtime/recompiler/heal/self_heal.h"

// Makes the healed table match a list of keys, by parking, restoring or building entries in the
// caller's thread. A key holds the address shifted left by one with the thumb flag in bit 0, so
// 0x10000201 is thumb code at 0x08000100. Keys that cannot be made native are gathered into one
// message while the rest are still handled. A false return therefore undoes nothing: entries
// already parked, restored or built stay so.
bool self_heal_apply_native_set(const std::vector<uint64_t>& keys, std::string* error) {
    SelfHealState& s = self_heal_state();
    const std::unordered_set<uint64_t> listed(keys.begin(), keys.end());
    for (auto it = s.healed.begin(); it != s.healed.end();) {
        if (listed.count(it->first) != 0) {
            ++it;
            continue;
        }
        // The entry is moved out before the erase destroys it; erase then yields the next
        // iterator, so this branch must not advance it again.
        s.parked[it->first] = std::move(it->second);
        it = s.healed.erase(it);
    }
    std::string missing;
    for (const uint64_t key : keys) {
        // This also covers a key listed twice, once its first occurrence has succeeded.
        if (s.healed.count(key) != 0) continue;
        if (const auto parked = s.parked.find(key); parked != s.parked.end()) {
            s.healed[key] = std::move(parked->second);
            s.parked.erase(parked);
            continue;
        }
        const uint32_t pc = static_cast<uint32_t>(key >> 1);
        const bool thumb = (key & 1) != 0;
        bool made = false;
        SelfHealRequest request;
        // RAM images are allowed here whatever settings.ram says, unlike on a dispatch miss. The
        // build uses the bytes in RAM at this moment.
        if (s.active && self_heal_choose_image(pc, thumb, true, &request)) {
            SelfHealOverlay overlay;
            std::string build_error;
            if (self_heal_run_build(request, true, &overlay, &build_error)) {
                // Only a RAM request carries a copy. Its entry must keep those bytes, because
                // dispatch compares them with live RAM before each call.
                if (request.image_copy.empty()) {
                    self_heal_install(key, overlay);
                } else {
                    self_heal_install_ram(key, overlay, request);
                }
                made = true;
            }
        }
        if (made) continue;
        char item[32];
        std::snprintf(item, sizeof item, "%s0x%08X(%s)", missing.empty() ? "" : " ", pc,
                      thumb ? "thumb" : "arm");
        missing += item;
    }
    if (missing.empty()) return true;
    if (error != nullptr) {
        *error = "cannot make native here: " + missing;
        if (!s.active) *error += " (self-heal recompile is disabled)";
    }
    return false;
}
