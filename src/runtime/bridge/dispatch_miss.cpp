// A dispatch for a guest pc no translated code covers: recorded in the miss
// log, reported once per pc, offered to the run-time recompiler, and
// otherwise run in the interpreter bridge.
#include <cstdio>
#include <string>

#include "gba/bus/gba_bus.h"
#include "runtime/bridge/bridge_impl.h"
#include "runtime/bridge/bridge_settings.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_trace.h"

namespace {

using gbaostrel::exec::bridge_settings;

const char* mode_word(uint32_t thumb) { return thumb ? "thumb" : "arm"; }

// One-shot copy of a RAM to the file `path` names when `set`; a missing
// variable, bus or file leaves the flag clear so a later miss tries again.
void dump_ram_once(bool& dumped, uint32_t pc, uint32_t lo, uint32_t hi, bool set,
                   const std::string& file, const uint8_t* (*bytes)(const gba::GbaBus&),
                   size_t size, const char* which) {
    if (dumped || pc < lo || pc > hi) return;
    gba::GbaBus* bus = runtime_active_bus();
    if (!set || bus == nullptr) return;
    const char* path = file.c_str();
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    std::fwrite(bytes(*bus), 1, size, f);
    std::fclose(f);
    dumped = true;
    std::fprintf(stderr,
                 "runtime_arm: captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n",
                 which, pc, path);
}

// The RAM copies a miss may ask for. Out of line and asked only when one is
// set: every miss passes here, and the copies are a debugging aid.
[[gnu::noinline, gnu::cold]] void dump_rams_once(DispatchMissLog& log, uint32_t pc,
                                                 const gbaostrel::exec::BridgeSettings& settings) {
    dump_ram_once(
        log.ewram_dumped, pc, 0x02000000, 0x0203FFFF, settings.ewram_dump_set, settings.ewram_dump,
        [](const gba::GbaBus& b) -> const uint8_t* { return b.ewram; }, gba::GbaBus::kEwramSize,
        "EWRAM");
    dump_ram_once(
        log.iwram_dumped, pc, 0x03000000, 0x03007FFF, settings.iwram_dump_set, settings.iwram_dump,
        [](const gba::GbaBus& b) -> const uint8_t* { return b.iwram; }, gba::GbaBus::kIwramSize,
        "IWRAM");
}

// The RAM copies asked for and the strict check, before the record. Out of
// line: every miss passes here, and both are debugging aids.
[[gnu::noinline, gnu::cold]] void miss_extras(DispatchMissLog& log, uint32_t pc, uint32_t thumb,
                                              const gbaostrel::exec::BridgeSettings& settings) {
    if (settings.ewram_dump_set || settings.iwram_dump_set) dump_rams_once(log, pc, settings);
    if (settings.strict_static) {
        runtime_fatal(
            "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) \u2014 interpreter and "
            "overlay fallback are disabled. Add reviewed static discovery/code-copy metadata and "
            "regenerate.\n",
            pc, mode_word(thumb));
    }
}

// The reports of a pc's first miss. Out of line: each pc passes here once.
[[gnu::noinline, gnu::cold]] void first_miss_diagnostics(uint32_t pc, uint32_t thumb) {
    DispatchMissLog& log = dispatch_miss_log();
    miss_log_write_reports("running");
    char near[96] = "";
    uint32_t offset = 0;
    if (const char* name = runtime_symbolize_code(pc, &offset)) {
        std::snprintf(near, sizeof near, " <near %s+0x%X>", name, offset);
    }
    const gbaostrel::exec::BridgeSettings& settings = bridge_settings();
    if (settings.selfheal_verbose) {
        const char* hint =
            pc >= 0x4000 ? "Merge the proposal into game.toml and regenerate."
                         : "Merge the proposal into bios/gba_bios.toml first, then re-run the "
                           "offline translation tool with --bios bios/gba_bios.bin --config "
                           "bios/gba_bios.toml and regenerate.";
        std::fprintf(stderr,
                     "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated "
                     "function; bridging through the interpreter and recording for a TOML "
                     "proposal (Stage-1 self-healing; NOT fully static). %s\n",
                     pc, near, mode_word(thumb), hint);
    } else if (!log.notice_printed) {
        log.notice_printed = true;
        static const char kNotice[] =
            "self_heal: NOT_STATIC; missing static coverage detected; interpreter bridge active, "
            "recording a TOML proposal. Set GBAOSTREL_SELFHEAL_VERBOSE=1 for per-PC "
            "diagnostics.\n";
        std::fwrite(kNotice, 1, sizeof kNotice - 1, stderr);
    }
    if (!settings.trace_on_miss) return;
    if (!settings.trace_every_miss && settings.trace_miss_pc != pc) return;
    std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
    runtime_trace_dump(settings.trace_dump_depth);
}

}  // namespace

namespace gbaostrel::exec {

namespace {

// The slice runner's offer, and the one handed to the bridge run the miss
// enters (taken by it).
const SliceWatch* g_offered_watch = nullptr;
const SliceWatch* g_handed_watch = nullptr;

}  // namespace

void offer_slice_watch(const SliceWatch* watch) {
    g_offered_watch = watch;
    g_handed_watch = nullptr;
}

const SliceWatch* take_slice_watch() {
    const SliceWatch* watch = g_handed_watch;
    g_handed_watch = nullptr;
    g_offered_watch = nullptr;
    return watch;
}

bool miss_recorded_heal_asked(uint32_t pc, uint32_t thumb) {
    // Both are the same objects for the whole process (the settings are
    // re-read in place).
    static DispatchMissLog& log = dispatch_miss_log();
    static const gbaostrel::exec::BridgeSettings& settings = bridge_settings();
    if (settings.miss_extras) miss_extras(log, pc, thumb, settings);
    if (log.record_miss(pc, static_cast<uint8_t>(thumb)) == 0) first_miss_diagnostics(pc, thumb);
    return self_heal_request(pc, static_cast<uint8_t>(thumb));
}

bool miss_taken_by_heal(uint32_t pc, uint32_t thumb) {
    return miss_recorded_heal_asked(pc, thumb) && self_heal_dispatch(pc, thumb);
}

void dispatch_miss(uint32_t target) {
    const uint32_t pc = target & ~1u;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u;
    // Only the slice runner's own miss at its first pc is offered the watch.
    const SliceWatch* watch = g_offered_watch;
    g_offered_watch = nullptr;
    if (miss_taken_by_heal(pc, thumb)) return;
    g_handed_watch = watch;
    runtime_interp_bridge(pc, static_cast<uint8_t>(thumb), 0, 0);
    g_handed_watch = nullptr;
}

}  // namespace gbaostrel::exec
