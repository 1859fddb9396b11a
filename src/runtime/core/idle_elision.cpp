// Idle-loop elision at marked back edges: a loop that revisits its head in
// the same state, touching nothing another agent could change, has its
// remaining iterations up to the next device event skipped and charged.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/idle_switches.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"

uint64_t g_runtime_idle_skip_ops = 0;
uint64_t g_runtime_idle_iterations = 0;
uint64_t g_runtime_idle_cycles = 0;
uint64_t g_runtime_vcount_spin_elisions = 0;

namespace {

int g_vcount_spin_elision = -1;  // -1 unread

// The site of the last visit: an idle loop visits the same back edge event
// after event, so most visits find their site here without hashing. Sites
// are removed only by runtime_idle_sites_clear, which forgets it; inserting
// other sites keeps it valid (the map's nodes do not move). With no site
// remembered the target is one no back edge has (targets are even), so a
// visit tests the target alone.
constexpr uint32_t kNoSite = 0xFFFFFFFFu;
uint32_t g_last_site_target = kNoSite;
IdleLoopSite* g_last_site = nullptr;

__attribute__((noinline)) IdleLoopSite& find_site(uint32_t target) {
    IdleLoopSite& site = g_runtime_idle_sites.try_emplace(target, IdleLoopSite{}).first->second;
    g_last_site_target = target;
    g_last_site = &site;
    return site;
}

// R0-R14 equal the recorded ones: four 16-byte compares in place (the last
// overlaps the third), without a library call or a loop.
bool same_registers(const uint32_t* recorded, const uint32_t* live) {
    const auto differs = [&](int i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recorded + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(live + i));
        return _mm_xor_si128(a, b);
    };
    const __m128i diff =
        _mm_or_si128(_mm_or_si128(differs(0), differs(4)), _mm_or_si128(differs(8), differs(11)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

__attribute__((noinline)) void read_vcount_spin_switch() {
    g_vcount_spin_elision = gbaostrel::core::env_default_on("GBAOSTREL_VCOUNT_SPIN_ELISION");
}

// Whether the loop's first instruction has just read VCOUNT (only asked
// when the answer matters: one more access than recorded, or a skip). The
// answer counts only on a site that holds a visit, whose record has read the
// switch. In line, so that a visit calls nothing but to record a changed
// state.
[[gnu::always_inline]] inline bool last_read_was_vcount(uint32_t target) {
    const RuntimeLastIoRead& r = g_runtime_last_io_read;
    return g_vcount_spin_elision > 0 && r.pc == target && r.width != 0 && r.addr <= 0x04000006u &&
           0x04000006u < r.addr + r.width;
}

// A visit that does not find the recorded state: the period is forgotten
// and the new state recorded. The first record reads the VCOUNT-spin switch
// (only consulted while idle elision is on).
__attribute__((noinline)) void record_state(IdleLoopSite& site) {
    if (g_vcount_spin_elision < 0) read_vcount_spin_switch();
    site.period_valid = 0;
    site.repeat = 0;
    std::memcpy(site.regs, g_cpu.R, sizeof site.regs);
    site.cpsr = g_cpu.cpsr;
    site.prefetch_state = g_runtime_waits.prefetch_state;
    site.valid = 1;
    site.cycles = g_runtime_cycles;
    site.access_count = g_runtime_access_count;
}

// One visit to a site. A spinning loop visits its back edge three times per
// device event (the visit after the event records the changed state, the
// next measures the period, the third skips), so the visit that finds the
// recorded state is kept short: the registers, status and prefetch state it
// finds equal are not stored again, and it calls nothing.
[[gnu::always_inline]] inline void visit(IdleLoopSite& site, uint32_t target) {
    const uint64_t now = g_runtime_cycles;
    const uint64_t acc = g_runtime_access_count;
    const uint64_t period = now - site.cycles;
    // The scalar tests first: the visit after a device event finds the
    // access count moved (the event's scheduler run counts as an access).
    // One access more than recorded is quiet only for a loop spinning on
    // VCOUNT, whose read it is.
    bool spin_known = false, spin = false;
    if (acc != site.access_count) {
        spin_known = true;
        spin = acc == site.access_count + 1 && last_read_was_vcount(target);
    }
    const bool quiet =
        site.valid && (!spin_known || spin) && period != 0 && site.cpsr == g_cpu.cpsr &&
        site.prefetch_state == g_runtime_waits.prefetch_state && same_registers(site.regs, g_cpu.R);
    if (!quiet) {
        record_state(site);
        return;
    }
    if (site.period_valid && site.period == period) {
        site.repeat += 1;
        int64_t budget = g_runtime_event_budget;
        if (GBAOSTREL_UNLIKELY(budget <= 0)) budget = runtime_budget_unfolded(budget);
        if (site.repeat > 0 && budget > 0 && period < static_cast<uint64_t>(budget)) {
            // Budgets are shorter than a frame: a 32-bit division when they fit.
            const uint64_t room = static_cast<uint64_t>(budget) - 1;
            const uint64_t iterations =
                room <= UINT32_MAX ? static_cast<uint32_t>(room) / static_cast<uint32_t>(period)
                                   : room / period;
            const uint64_t skip = iterations * period;
            g_runtime_cycles += skip;
            g_runtime_pending_cycles += skip;
            g_runtime_idle_cycles += skip;
            g_runtime_event_budget -= static_cast<int64_t>(skip);
            g_runtime_idle_skip_ops += 1;
            g_runtime_idle_iterations += iterations;
            if (!spin_known) spin = last_read_was_vcount(target);
            if (spin) g_runtime_vcount_spin_elisions += 1;
        }
    } else {
        site.period = period;
        site.period_valid = 1;
        site.repeat = 0;
    }
    site.cycles = g_runtime_cycles;
    site.access_count = g_runtime_access_count;
}

// A visit to another site than the last one: found (or made) in the map.
__attribute__((noinline)) void visit_other_site(uint32_t target) {
    visit(find_site(target), target);
}

}  // namespace

extern "C" void runtime_idle_backedge(uint32_t target) {
    // One byte for the three switches that turn elision off.
    if (g_runtime_idle_off != 0) return;
    if (g_last_site_target != target) return visit_other_site(target);
    visit(*g_last_site, target);
}

void runtime_idle_sites_clear() {
    g_runtime_idle_sites.clear();
    g_last_site = nullptr;
    g_last_site_target = kNoSite;
}

void runtime_idle_off_refresh(void) {
    g_runtime_idle_off =
        static_cast<uint8_t>((g_runtime_idle_elision == 0 ? RUNTIME_IDLE_OFF_SWITCH : 0) |
                             (g_runtime_lockstep != 0 ? RUNTIME_IDLE_OFF_LOCKSTEP : 0) |
                             (g_runtime_detached_clock != 0 ? RUNTIME_IDLE_OFF_DETACHED : 0));
}

void runtime_set_idle_elision(uint8_t on) {
    g_runtime_idle_elision = on;
    runtime_idle_off_refresh();
}

void runtime_set_detached_clock(uint32_t on) {
    g_runtime_detached_clock = on;
    runtime_idle_off_refresh();
    runtime_tick_bind();
}
