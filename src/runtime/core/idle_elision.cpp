// Idle-loop elision at marked back edges: a loop that revisits its head in
// the same state, touching nothing another agent could change, has its
// remaining iterations up to the next device event skipped and charged.
#include <cstring>

#include "gba/bus/runtime_waits.h"
#include "runtime/core/env_switches.h"
#include "runtime/core/guest_cpu.h"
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
// other sites keeps it valid (the map's nodes do not move).
uint32_t g_last_site_target = 0;
IdleLoopSite* g_last_site = nullptr;

IdleLoopSite& site_of(uint32_t target) {
    if (g_last_site != nullptr && g_last_site_target == target) return *g_last_site;
    IdleLoopSite& site = g_runtime_idle_sites.try_emplace(target, IdleLoopSite{}).first->second;
    g_last_site_target = target;
    g_last_site = &site;
    return site;
}

// R0-R14 equal the recorded ones: compared eight bytes at a time in place,
// without a library call or a loop (a spinning loop asks this three times
// per device event).
bool same_registers(const uint32_t* recorded, const uint32_t* live) {
    const auto pair = [&](int i) {
        uint64_t a, b;
        std::memcpy(&a, recorded + i, sizeof a);
        std::memcpy(&b, live + i, sizeof b);
        return a ^ b;
    };
    const uint64_t diff = pair(0) | pair(2) | pair(4) | pair(6) | pair(8) | pair(10) | pair(12) |
                          (recorded[14] ^ live[14]);
    return diff == 0;
}

bool last_read_was_vcount(uint32_t target) {
    if (g_vcount_spin_elision < 0) {
        g_vcount_spin_elision = gbaostrel::core::env_default_on("GBAOSTREL_VCOUNT_SPIN_ELISION");
    }
    const RuntimeLastIoRead& r = g_runtime_last_io_read;
    return g_vcount_spin_elision && r.pc == target && r.width != 0 && r.addr <= 0x04000006u &&
           0x04000006u < r.addr + r.width;
}

}  // namespace

extern "C" void runtime_idle_backedge(uint32_t target) {
    if (g_runtime_lockstep || !g_runtime_idle_elision || g_runtime_detached_clock) return;
    const uint64_t now = g_runtime_cycles;
    const uint64_t acc = g_runtime_access_count;
    IdleLoopSite& site = site_of(target);
    const bool spin = last_read_was_vcount(target);
    if (!site.valid) {
        site.period_valid = 0;
        site.repeat = 0;
    } else {
        const uint64_t period = now - site.cycles;
        const bool quiet = site.cpsr == g_cpu.cpsr &&
                           site.prefetch_head == g_runtime_waits.prefetch_head &&
                           same_registers(site.regs, g_cpu.R) && period != 0 &&
                           (acc == site.access_count || (spin && acc == site.access_count + 1));
        if (!quiet) {
            site.period_valid = 0;
            site.repeat = 0;
        } else if (site.period_valid && site.period == period) {
            site.repeat += 1;
            const int64_t budget = g_runtime_event_budget;
            if (site.repeat > 0 && budget > 0 && period < static_cast<uint64_t>(budget)) {
                const uint64_t iterations = (static_cast<uint64_t>(budget) - 1) / period;
                const uint64_t skip = iterations * period;
                g_runtime_cycles += skip;
                g_runtime_pending_cycles += skip;
                g_runtime_idle_cycles += skip;
                g_runtime_event_budget -= static_cast<int64_t>(skip);
                g_runtime_idle_skip_ops += 1;
                g_runtime_idle_iterations += iterations;
                if (spin) g_runtime_vcount_spin_elisions += 1;
            }
        } else {
            site.period = period;
            site.period_valid = 1;
            site.repeat = 0;
        }
    }
    std::memcpy(site.regs, g_cpu.R, sizeof site.regs);
    site.cpsr = g_cpu.cpsr;
    site.prefetch_head = g_runtime_waits.prefetch_head;
    site.valid = 1;
    site.cycles = g_runtime_cycles;
    site.access_count = g_runtime_access_count;
}

void runtime_idle_sites_clear() {
    g_runtime_idle_sites.clear();
    g_last_site = nullptr;
}
