// The environment switches of the miss handler, the bridge and the forced
// step, read once when the execution services are installed
// (runtime_install_exec_services), so that no miss, bridge entry or forced
// step looks the environment up.
#pragma once

#include <cstdint>
#include <string>

namespace gbaostrel::exec {

struct BridgeSettings {
    bool strict_static = false;     // GBAOSTREL_STRICT_STATIC
    bool selfheal_verbose = false;  // GBAOSTREL_SELFHEAL_VERBOSE
    // GBAOSTREL_MISS_EWRAM_DUMP / GBAOSTREL_MISS_IWRAM_DUMP: present (any
    // value, even empty) and the path.
    bool ewram_dump_set = false;
    std::string ewram_dump;
    bool iwram_dump_set = false;
    std::string iwram_dump;
    // GBAOSTREL_TRACE_ON_DISPATCH_MISS: off, every new miss ("1"), or the one
    // pc its value names.
    bool trace_on_miss = false;
    bool trace_every_miss = false;
    uint64_t trace_miss_pc = 0;
    uint32_t trace_dump_depth = 512;  // GBAOSTREL_TRACE_DUMP_DEPTH, 0 meaning 512
    std::string entry_fp;             // GBAOSTREL_BRIDGE_ENTRY_FP; empty: off
    std::string abort_fp;             // GBAOSTREL_BRIDGE_ABORT_FP; empty: off
    // Any of strict_static, ewram_dump_set and iwram_dump_set: a miss has
    // more to do than its record and the recompiler's request.
    bool miss_extras = false;
};

// Reads the switches afresh.
void read_bridge_settings();
// The switches as last read (read first if they never were).
const BridgeSettings& bridge_settings();

}  // namespace gbaostrel::exec
