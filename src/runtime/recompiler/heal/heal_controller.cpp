// The self-heal controller: answers dispatch misses from its tables, picks
// the code image of a missed function and has it built at once or by the
// worker, and runs healed functions for the dispatcher. Replaces the core's
// declining answers (runtime/core/pending_services.h keeps the signatures).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gba/bus/gba_bus.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/recompiler/heal/heal_build.h"
#include "runtime/recompiler/heal/heal_state.h"
#include "runtime/recompiler/heal/self_heal.h"

namespace {

constexpr uint32_t kEwramBase = 0x02000000u;
constexpr uint32_t kIwramBase = 0x03000000u;

const char* mode_text(bool thumb) { return thumb ? "thumb" : "arm"; }

}  // namespace

SelfHealState& self_heal_state() {
    // Never destroyed: a worker that a process leaves running at exit still
    // reads the settings until it is joined.
    static SelfHealState* const state = new SelfHealState;
    return *state;
}

void self_heal_reset_state() { self_heal_state() = SelfHealState{}; }

bool self_heal_choose_image(uint32_t pc, bool thumb, bool ram, SelfHealRequest* request) {
    SelfHealState& s = self_heal_state();
    request->pc = pc & ~1u;
    request->thumb = thumb ? 1 : 0;
    request->image = nullptr;
    request->image_size = 0;
    request->image_base = 0;
    request->image_copy.clear();
    pc = request->pc;
    gba::GbaBus* bus = runtime_active_bus();
    if (pc > 0x3FFFu && bus != nullptr && bus->rom != nullptr && bus->rom_size != 0 &&
        pc >= 0x08000000u && pc - 0x08000000u < bus->rom_size) {
        request->image = bus->rom;
        request->image_size = bus->rom_size;
        request->image_base = 0x08000000u;
        return true;
    }
    if (pc <= 0x3FFFu && !s.bios_copy.empty()) {
        request->image = s.bios_copy.data();
        request->image_size = s.bios_copy.size();
        return true;
    }
    if (!ram || bus == nullptr) return false;
    if (pc >= kEwramBase && pc <= 0x0203FFFFu) {
        request->image_copy.assign(bus->ewram, bus->ewram + gba::GbaBus::kEwramSize);
        request->image_base = kEwramBase;
    } else if (pc >= kIwramBase && pc <= 0x03007FFFu) {
        request->image_copy.assign(bus->iwram, bus->iwram + gba::GbaBus::kIwramSize);
        request->image_base = kIwramBase;
    } else {
        return false;
    }
    request->image_size = request->image_copy.size();
    return true;
}

bool self_heal_run_build(const SelfHealRequest& request, bool allow_compile,
                         SelfHealOverlay* overlay, std::string* error) {
    SelfHealState& s = self_heal_state();
    const SelfHealBuildFn build = s.build != nullptr ? s.build : &self_heal_build_overlay;
    return build(request, s.cache_dir, &s.callbacks, allow_compile, s.backend, overlay, error);
}

void self_heal_install(uint64_t key, const SelfHealOverlay& overlay) {
    SelfHealEntry entry;
    entry.pc = overlay.pc;
    entry.thumb = overlay.thumb;
    entry.function = overlay.function;
    entry.library = overlay.library;
    entry.crc = overlay.crc;
    entry.end = overlay.end;
    self_heal_state().healed[key] = std::move(entry);
}

void self_heal_install_ram(uint64_t key, const SelfHealOverlay& overlay,
                           const SelfHealRequest& request) {
    self_heal_install(key, overlay);
    SelfHealEntry& entry = self_heal_state().healed[key];
    entry.ram_base = request.image_base;
    // The build keeps [pc, end) inside the copy; the bounds hold whatever it says.
    const uint64_t size = request.image_copy.size();
    const uint64_t from = std::min<uint64_t>(overlay.pc - request.image_base, size);
    const uint64_t to = std::min<uint64_t>(from + (overlay.end - overlay.pc), size);
    entry.ram_bytes.assign(request.image_copy.begin() + static_cast<std::ptrdiff_t>(from),
                           request.image_copy.begin() + static_cast<std::ptrdiff_t>(to));
}

namespace {

// Whether RAM still holds the bytes a RAM entry was built from.
bool ram_bytes_live(const SelfHealEntry& e) {
    const gba::GbaBus* bus = runtime_active_bus();
    if (bus == nullptr) return false;
    const uint8_t* ram = e.ram_base == kEwramBase ? bus->ewram : bus->iwram;
    const uint64_t size =
        e.ram_base == kEwramBase ? gba::GbaBus::kEwramSize : gba::GbaBus::kIwramSize;
    const uint64_t offset = e.pc - e.ram_base;
    if (offset + e.ram_bytes.size() > size) return false;
    return std::memcmp(ram + offset, e.ram_bytes.data(), e.ram_bytes.size()) == 0;
}

// The request past the gate. Kept out of line: every dispatch miss asks, and
// the gate alone then needs none of the registers and stack this part saves.
[[gnu::noinline]] bool request_past_gate(SelfHealState& s, uint32_t pc, uint8_t thumb) {
    if (runtime_has_session_context()) return false;
    pc &= ~1u;
    const uint64_t key = self_heal_key(pc, thumb != 0);
    if (s.healed.count(key) != 0) return true;
    if (s.inflight.count(key) != 0 || s.failed.count(key) != 0) return false;

    SelfHealRequest request;
    if (!self_heal_choose_image(pc, thumb != 0, s.settings.ram, &request)) {
        s.failed.insert(key);
        return false;
    }
    const bool ram = !request.image_copy.empty();
    if (s.settings.sync || ram) {
        SelfHealOverlay overlay;
        std::string error;
        if (self_heal_run_build(request, true, &overlay, &error)) {
            if (ram) {
                self_heal_install_ram(key, overlay, request);
            } else {
                self_heal_install(key, overlay);
            }
            if (s.settings.verbose)
                std::fprintf(stderr,
                             "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, "
                             "[0x%08X,0x%08X)); dispatching immediately.\n",
                             ram ? "RAM " : "", pc, mode_text(thumb != 0),
                             self_heal_backend_name(s.backend), overlay.crc, pc, overlay.end);
            return true;
        }
        s.failed.insert(key);
        std::fprintf(stderr,
                     "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the "
                     "interpreter bridge this session.\n",
                     pc, mode_text(thumb != 0), error.c_str());
        return false;
    }
    if (s.install_mode == kSelfHealInstallReplay) return false;
    s.inflight.insert(key);
    self_heal_enqueue(std::move(request));
    return false;
}

// The dispatch past the gate, out of line for the same reason.
[[gnu::noinline]] int dispatch_past_gate(SelfHealState& s, uint32_t pc, uint32_t thumb) {
    const uint64_t key = self_heal_key(pc, thumb != 0);
    const auto it = s.healed.find(key);
    if (it == s.healed.end() || it->second.function == nullptr) return 0;
    SelfHealEntry& e = it->second;
    if (!e.ram_bytes.empty() && !ram_bytes_live(e)) {
        // Other code lies there now: the overlay is dropped and the next
        // miss asks for the current bytes.
        s.healed.erase(it);
        return 0;
    }
    ++e.calls;
    ++s.native_calls;
    const SelfHealFunction function = e.function;
    function();
    return 1;
}

// The state as the request takes it: it never moves (self_heal_state), so
// after the first request an inactive recompiler's answer needs no call and
// no register saves.
SelfHealState* g_request_state = nullptr;

[[gnu::noinline]] bool request_first(uint32_t pc, uint8_t thumb) {
    g_request_state = &self_heal_state();
    return self_heal_request(pc, thumb);
}

}  // namespace

extern "C" {

bool self_heal_request(uint32_t pc, uint8_t thumb) {
    SelfHealState* const s = g_request_state;
    if (s == nullptr) return request_first(pc, thumb);
    if (!s->active) return false;
    return request_past_gate(*s, pc, thumb);
}

int self_heal_dispatch(uint32_t pc, uint32_t thumb) {
    SelfHealState& s = self_heal_state();
    if (!s.active) return 0;
    // Linked machines never run overlays: an overlay frame cannot carry the
    // exceptions that end a lock-step slice.
    if (runtime_has_session_context()) return 0;
    return dispatch_past_gate(s, pc, thumb);
}

bool self_heal_lookup(uint32_t pc, uint8_t thumb, uint64_t* call_count) {
    const SelfHealState& s = self_heal_state();
    const auto it = s.healed.find(self_heal_key(pc, thumb != 0));
    if (it == s.healed.end()) return false;
    if (call_count != nullptr) *call_count = it->second.calls;
    return true;
}

void self_heal_stats(uint64_t* healed, uint64_t* native_calls, uint64_t* inflight,
                     uint64_t* failed) {
    const SelfHealState& s = self_heal_state();
    if (healed != nullptr) *healed = s.healed.size();
    if (native_calls != nullptr) *native_calls = s.native_calls;
    if (inflight != nullptr) *inflight = s.inflight.size();
    if (failed != nullptr) *failed = s.failed.size();
}

uint64_t self_heal_healed_count(void) { return self_heal_state().healed.size(); }

bool self_heal_recompile_enabled(void) { return self_heal_state().recompile_enabled; }

}  // extern "C"

bool self_heal_active() { return self_heal_state().active; }

uint64_t self_heal_game_thread_compile_ns() { return 0; }

void self_heal_set_install_mode(int mode) {
    SelfHealState& s = self_heal_state();
    if (s.install_mode == kSelfHealInstallStage && mode != kSelfHealInstallStage)
        self_heal_install_staged();
    s.install_mode = mode;
}

std::vector<uint64_t> self_heal_install_staged() {
    SelfHealState& s = self_heal_state();
    std::vector<uint64_t> keys;
    for (const auto& [key, overlay] : s.staged) {
        self_heal_install(key, overlay);
        keys.push_back(key);
    }
    s.staged.clear();
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<uint64_t> self_heal_healed_keys() {
    std::vector<uint64_t> keys;
    for (const auto& entry : self_heal_state().healed) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void self_heal_shutdown() {
    SelfHealState& s = self_heal_state();
    self_heal_stop_worker();
    self_heal_drain_results();
    s.active = false;
}
