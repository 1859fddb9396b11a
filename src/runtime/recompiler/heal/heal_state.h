// The recompiler's process-wide state, shared by the controller, the worker,
// the start-up and the native set. Only the guest thread reads or writes the
// tables; the worker sees the settings (fixed before it starts) and its two
// queues (heal_worker.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/recompiler/heal/heal_types.h"
#include "runtime/recompiler/overlay_callbacks.h"

struct SelfHealEntry {
    uint32_t pc = 0;
    uint8_t thumb = 0;
    SelfHealFunction function = nullptr;
    void* library = nullptr;
    uint32_t crc = 0;
    uint32_t end = 0;
    uint64_t calls = 0;
    // RAM code only: where the bytes were copied from and the bytes [pc, end)
    // the overlay was built from; the entry runs only while RAM still holds them.
    uint32_t ram_base = 0;
    std::vector<uint8_t> ram_bytes;
};

// Settings read once by self_heal_init (tests set them directly).
struct SelfHealSettings {
    bool verbose = false;      // GBAOSTREL_SELFHEAL_VERBOSE
    bool sync = false;         // GBAOSTREL_SYNC_OVERLAY_HEAL
    bool ram = false;          // GBAOSTREL_RAM_OVERLAY_HEAL
    std::string cxx = "c++";   // GBAOSTREL_HEAL_CXX
    std::string tcc = "tcc";   // GBAOSTREL_HEAL_TCC
    std::string include_root;  // GBAOSTREL_OVERLAY_INCLUDE, else the build tree's copy
};

// The build the controller, the worker, the warm load and the native set
// call: self_heal_build_overlay unless a test put another one here.
using SelfHealBuildFn = bool (*)(const SelfHealRequest& request, const std::string& cache_dir,
                                 const GbaOverlayCallbacks* callbacks, bool allow_compile,
                                 int backend, SelfHealOverlay* overlay_out, std::string* error_out);

struct SelfHealState {
    bool active = false;
    bool recompile_enabled = false;
    std::unordered_map<uint64_t, SelfHealEntry> healed;
    std::unordered_set<uint64_t> inflight;
    std::unordered_set<uint64_t> failed;
    std::unordered_map<uint64_t, SelfHealOverlay> staged;
    std::unordered_map<uint64_t, SelfHealEntry> parked;
    uint64_t native_calls = 0;
    int install_mode = kSelfHealInstallNormal;

    int backend = kSelfHealBackendCxx;
    std::string cache_root;
    std::string cache_dir;
    std::vector<uint8_t> bios_copy;
    GbaOverlayCallbacks callbacks{};
    SelfHealSettings settings;
    SelfHealBuildFn build = nullptr;  // null: self_heal_build_overlay
};

SelfHealState& self_heal_state();
// Back to the state of a process that never started the recompiler (the
// worker must not be running). Loaded libraries stay loaded.
void self_heal_reset_state();

// Chooses the code image of (pc, thumb) for a request, as the controller does;
// `ram` allows the work-RAM copies. False: no image.
bool self_heal_choose_image(uint32_t pc, bool thumb, bool ram, SelfHealRequest* request);
// Runs the configured build with the state's directory, table and backend.
bool self_heal_run_build(const SelfHealRequest& request, bool allow_compile,
                         SelfHealOverlay* overlay, std::string* error);
void self_heal_install(uint64_t key, const SelfHealOverlay& overlay);
// The same, for RAM code: the entry keeps the bytes it was built from.
void self_heal_install_ram(uint64_t key, const SelfHealOverlay& overlay,
                           const SelfHealRequest& request);

// The compile worker (heal_worker.cpp).
void self_heal_enqueue(SelfHealRequest request);
void self_heal_start_worker();
void self_heal_stop_worker();  // nothing when not started
bool self_heal_worker_started();

// The callback table's slot 28: what runtime_should_yield answers.
extern "C" uint8_t self_heal_should_yield(void);
void self_heal_fill_callbacks(GbaOverlayCallbacks* table);

const char* self_heal_backend_name(int backend);
