// Registry of native replacements for guest routines, consulted by the
// interpreter paths before they interpret an instruction.
#include <atomic>
#include <cstring>

#include "runtime/core/runtime_support.h"

namespace {

// Keeps a fixed table of native functions keyed by guest pc and instruction state, and runs a
// matching one when asked. Entries are appended switched off and never removed; enabling goes by
// name and reaches every entry that shares it. A count of enabled entries lets the lookup return
// at once while it is zero. Lookup follows registration order, and the first function that returns
// nonzero ends it.
struct NativePcHook {
    const char* name;
    uint32_t pc;
    uint32_t thumb;
    std::atomic<uint32_t> enabled;
    NativePcHookFn fn;
};

constexpr int kMaxHooks = 32;
NativePcHook g_hooks[kMaxHooks];
int g_hook_count = 0;
std::atomic<uint64_t> g_hit_count{0};

bool same_name(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

std::atomic<int> g_native_pc_hooks_enabled{0};

int native_pc_hook_register(const char* name, uint32_t pc, uint32_t thumb, NativePcHookFn fn) {
    if (name == nullptr || name[0] == '\0' || fn == nullptr || thumb > 1) return 0;
    // A Thumb pc needs bit 0 clear and an ARM pc bits 0 and 1, so 0x08000102 is accepted only with
    // thumb 1.
    if ((pc & (thumb ? 1u : 3u)) != 0) return 0;
    for (int i = 0; i < g_hook_count; ++i) {
        const NativePcHook& h = g_hooks[i];
        if (same_name(h.name, name) && h.pc == pc && h.thumb == thumb && h.fn == fn) return 1;
    }
    if (g_hook_count == kMaxHooks) return 0;
    NativePcHook& h = g_hooks[g_hook_count++];
    // Only the pointer is kept, so the string must outlive the table.
    h.name = name;
    h.pc = pc;
    h.thumb = thumb;
    h.enabled.store(0);
    h.fn = fn;
    return 1;
}

int native_pc_hooks_enable(const char* name, int on) {
    if (name == nullptr) return 0;
    int found = 0;
    for (int i = 0; i < g_hook_count; ++i) {
        NativePcHook& h = g_hooks[i];
        if (!same_name(h.name, name)) continue;
        found = 1;
        // The exchange returns the previous state, so enabling an entry twice raises the count
        // once.
        const uint32_t old = h.enabled.exchange(on ? 1u : 0u);
        if (on && old == 0) g_native_pc_hooks_enabled.fetch_add(1);
        if (!on && old != 0) g_native_pc_hooks_enabled.fetch_sub(1);
    }
    return found;
}

void native_pc_hooks_disable_all() {
    for (int i = 0; i < g_hook_count; ++i) g_hooks[i].enabled.store(0);
    g_native_pc_hooks_enabled.store(0);
}

int native_pc_hook_enabled(const char* name) {
    if (name == nullptr) return 0;
    for (int i = 0; i < g_hook_count; ++i) {
        if (same_name(g_hooks[i].name, name) && g_hooks[i].enabled.load()) return 1;
    }
    return 0;
}

int native_pc_hooks_invoke(uint32_t pc, uint32_t thumb, GuestCpuState* state) {
    if (state == nullptr || g_native_pc_hooks_enabled.load() == 0) return 0;
    const uint32_t key = pc & ~1u;
    const uint32_t t = thumb != 0 ? 1u : 0u;
    for (int i = 0; i < g_hook_count; ++i) {
        NativePcHook& h = g_hooks[i];
        if (!h.enabled.load() || h.pc != key || h.thumb != t) continue;
        // A function that returns 0 may already have changed registers; this copy undoes that
        // before the next entry or the caller sees them.
        const GuestCpuState saved = *state;
        if (h.fn(key, t, state)) {
            g_hit_count.fetch_add(1);
            return 1;
        }
        *state = saved;
    }
    return 0;
}

uint64_t native_pc_hooks_hit_count() { return g_hit_count.load(); }
