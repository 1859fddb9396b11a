/*
 * Turns environment variables into one process-wide settings record, read on first use or on
 * request. Each read fills a fresh record from the defaults and moves it into the same object, so
 * references that callers keep see the new values.
 */
#include "runtime/bridge/bridge_settings.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/env_switches.h"

namespace gbaostrel::exec {

namespace {

BridgeSettings g_settings;
bool g_read = false;

// The result tells an unset variable from an empty one; both leave out empty.
bool read_path(const char* name, std::string& out) {
    const char* v = std::getenv(name);
    out = v != nullptr ? v : "";
    return v != nullptr;
}

}  // namespace

void read_bridge_settings() {
    using core::env_switch_on;
    BridgeSettings s;
    s.strict_static = env_switch_on("GBAOSTREL_STRICT_STATIC");
    s.selfheal_verbose = env_switch_on("GBAOSTREL_SELFHEAL_VERBOSE");
    s.ewram_dump_set = read_path("GBAOSTREL_MISS_EWRAM_DUMP", s.ewram_dump);
    s.iwram_dump_set = read_path("GBAOSTREL_MISS_IWRAM_DUMP", s.iwram_dump);
    if (const char* trace = std::getenv("GBAOSTREL_TRACE_ON_DISPATCH_MISS");
        trace != nullptr && trace[0] != '\0') {
        s.trace_on_miss = true;
        s.trace_every_miss = std::strcmp(trace, "1") == 0;
        // Base 0 follows the prefix: 0x100 gives 256, 0100 gives 64.
        s.trace_miss_pc = std::strtoul(trace, nullptr, 0);
    }
    uint64_t depth = 0;
    if (core::env_number("GBAOSTREL_TRACE_DUMP_DEPTH", &depth) && depth != 0) {
        s.trace_dump_depth = static_cast<uint32_t>(depth);
    }
    read_path("GBAOSTREL_BRIDGE_ENTRY_FP", s.entry_fp);
    read_path("GBAOSTREL_BRIDGE_ABORT_FP", s.abort_fp);
    // Misses test this flag alone before any extra work, so a switch left out here has no effect
    // by itself.
    s.miss_extras = s.strict_static || s.ewram_dump_set || s.iwram_dump_set;
    g_settings = std::move(s);
    g_read = true;
}

const BridgeSettings& bridge_settings() {
    if (!g_read) read_bridge_settings();
    return g_settings;
}

}  // namespace gbaostrel::exec
