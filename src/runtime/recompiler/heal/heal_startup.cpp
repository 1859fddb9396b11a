// Start-up of the recompiler: settings, backend, the per-user cache, the BIOS
// copy, the callback table, the overlays earlier runs left, the worker and
// one status line.
#include "runtime/recompiler/heal/heal_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "gba/image/bios_image.h"
#include "runtime/core/env_switches.h"
#include "runtime/recompiler/heal/heal_build.h"
#include "runtime/recompiler/heal/heal_state.h"
#include "runtime/recompiler/heal/self_heal.h"

namespace {

using gbaostrel::core::env_switch_on;

// An unset variable and one set to nothing both come back as "", so callers need only test empty()
// before taking a default.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// stat follows symbolic links, so a link to a compiler counts. The regular-file test is needed
// because directories usually carry the execute bit too.
bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// -1: not probed yet, 0: not found, 1: found. Once set, a later change of PATH or of the compiler
// name does not alter the answer.
int g_self_heal_compiler_probe = -1;

// Eight characters, "_", eight characters, "_", "a" or "t", ".dll": 8+1+8+1+1+4 = 23, as in
// 08000100_1A2B3C4D_t.dll. The length test comes first, so the fixed indexes stay inside the
// string.
bool is_warm_name(const std::string& name) {
    if (name.size() != 23 || name[8] != '_' || name[17] != '_') return false;
    if (name[18] != 'a' && name[18] != 't') return false;
    return name.compare(19, 4, ".dll") == 0;
}

}  // namespace

bool self_heal_find_program(const std::string& program, const char* path) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return executable_file(program);
    if (path == nullptr || path[0] == '\0') return false;
    const char* p = path;
    while (*p != '\0') {
        const char* colon = std::strchr(p, ':');
        const size_t len = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
        if (len != 0 && len <= 479 && executable_file(std::string(p, len) + "/" + program))
            return true;
        if (colon == nullptr) break;
        p = colon + 1;
    }
    return false;
}

int self_heal_choose_backend(const std::string& choice, const std::string& cxx) {
    if (choice == "gcc") return kSelfHealBackendCxx;
    if (choice == "tcc" || choice == "auto-no-gcc") return kSelfHealBackendTcc;
    // Any other value, the empty one included, arrives here. A default tcc wins without a look at
    // PATH, so the probe runs only when there is none.
    if (self_heal_has_default_tcc()) return kSelfHealBackendTcc;
    if (g_self_heal_compiler_probe < 0)
        g_self_heal_compiler_probe = self_heal_find_program(cxx, std::getenv("PATH")) ? 1 : 0;
    return g_self_heal_compiler_probe == 1 ? kSelfHealBackendCxx : kSelfHealBackendTcc;
}

std::string self_heal_cache_dir(int backend) {
    const SelfHealState& s = self_heal_state();
    return s.cache_root + "/" + self_heal_backend_name(backend) + "/linux-x64/abi6-ram3/" +
           self_heal_program_build_id();
}

int self_heal_warm_load(const std::string& dir, int backend, std::unordered_set<uint64_t>* seen) {
    namespace fs = std::filesystem;
    SelfHealState& s = self_heal_state();
    std::error_code ec;
    // symlink_status does not follow links, so a link in place of the directory loads nothing, as
    // does a missing directory.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return 0;
    int count = 0;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (!is_warm_name(name) || !it->is_regular_file(type_ec)) continue;
        const uint32_t pc =
            static_cast<uint32_t>(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16));
        const bool thumb = name[18] == 't';
        // pc 0x08000100 in Thumb state gives 0x10000201: shifted left once, with the mode in bit
        // 0.
        const uint64_t key = self_heal_key(pc, thumb);
        // The build gets the directory, not this file's name, so a second file for the same
        // function would only repeat the call. The caller's set also carries keys over from one
        // directory to the next.
        if (!seen->insert(key).second) continue;
        SelfHealRequest request;
        if (!self_heal_choose_image(pc, thumb, false, &request)) continue;
        SelfHealOverlay overlay;
        std::string error;
        const SelfHealBuildFn build = s.build != nullptr ? s.build : &self_heal_build_overlay;
        // allow_compile is false, so start-up takes only what the directory already holds. A
        // refused overlay is skipped and its error text dropped.
        if (build(request, dir, &s.callbacks, false, backend, &overlay, &error)) {
            self_heal_install(key, overlay);
            ++count;
        }
    }
    return count;
}

void self_heal_init(const std::string& cache_base, const std::string& rom_digest,
                    const gba::GbaBiosImage* bios) {
    // The tables belong to one machine's session: a second start in the same
    // process (another run of the game) begins empty, never with overlays of
    // the code the earlier run had.
    self_heal_stop_worker();
    // The reset clears the build pointer too, so one put there by a test is carried across it.
    const SelfHealBuildFn build = self_heal_state().build;
    self_heal_reset_state();
    SelfHealState& s = self_heal_state();
    s.build = build;
    if (env_switch_on("GBAOSTREL_STRICT_STATIC")) {
        s.active = false;
        std::printf(
            "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED "
            "interpreter_bridge=ABORT\n");
        return;
    }
    const std::string recompile = env_text("GBAOSTREL_SELFHEAL_RECOMPILE");
    if (recompile == "0" || recompile == "false" || recompile == "off") {
        s.active = false;
        std::printf(
            "self_heal_recompile=DISABLED (GBAOSTREL_SELFHEAL_RECOMPILE=0 - pure Stage-1 "
            "interpreter bridge this session)\n");
        return;
    }

    SelfHealSettings& settings = s.settings;
    settings.verbose = env_switch_on("GBAOSTREL_SELFHEAL_VERBOSE");
    settings.sync = env_switch_on("GBAOSTREL_SYNC_OVERLAY_HEAL");
    settings.ram = env_switch_on("GBAOSTREL_RAM_OVERLAY_HEAL");
    settings.cxx = env_text("GBAOSTREL_HEAL_CXX");
    if (settings.cxx.empty()) settings.cxx = "c++";
    settings.tcc = env_text("GBAOSTREL_HEAL_TCC");
    if (settings.tcc.empty()) settings.tcc = self_heal_default_tcc_path();
    if (settings.tcc.empty()) settings.tcc = "tcc";
    settings.include_root = env_text("GBAOSTREL_OVERLAY_INCLUDE");

    std::string base = env_text("GBAOSTREL_HEAL_CACHE");
    if (base.empty()) base = cache_base;
    if (base.empty()) base = self_heal_user_cache_base();
    if (base.empty()) {
        std::fprintf(stderr,
                     "self_heal: no user cache directory (neither XDG_CACHE_HOME nor HOME is "
                     "set); recompiler disabled\n");
        return;
    }
    // Order matters: the cache path is built from cache_root and the backend, and the choice of
    // backend needs settings.cxx.
    s.cache_root = base + "/" + rom_digest;
    s.backend = self_heal_choose_backend(env_text("GBAOSTREL_HEAL_BACKEND"), settings.cxx);
    s.cache_dir = self_heal_cache_dir(s.backend);
    // Both directories are checked, not just the chosen backend's, because the warm load reads
    // both. On failure active is still false from the reset.
    for (const int backend : {kSelfHealBackendCxx, kSelfHealBackendTcc}) {
        std::string offending;
        if (!self_heal_make_private_dir(base, self_heal_cache_dir(backend), &offending)) {
            std::fprintf(stderr,
                         "self_heal: cache directory %s is not private; recompiler disabled\n",
                         offending.c_str());
            s.cache_root.clear();
            s.cache_dir.clear();
            return;
        }
    }

    // A request's image may point into this copy, so it is filled before the warm load. It stays
    // empty without a loaded BIOS.
    s.bios_copy.clear();
    if (bios != nullptr && bios->loaded) {
        s.bios_copy.resize(gba::GbaBiosImage::kSize);
        for (uint32_t i = 0; i < gba::GbaBiosImage::kSize; ++i) s.bios_copy[i] = bios->read8(i);
    }
    // An overlay keeps the pointer its overlay_init receives, not a copy, so the table lives in
    // the state and is filled before the first build.
    self_heal_fill_callbacks(&s.callbacks);
    s.active = true;
    s.recompile_enabled = true;

    // One set serves both loads: a function cached by both backends is tried only in the C++
    // compiler's directory, which goes first.
    std::unordered_set<uint64_t> seen;
    int warm =
        self_heal_warm_load(self_heal_cache_dir(kSelfHealBackendCxx), kSelfHealBackendCxx, &seen);
    warm +=
        self_heal_warm_load(self_heal_cache_dir(kSelfHealBackendTcc), kSelfHealBackendTcc, &seen);

    // Started last, because the worker reads the settings without a lock.
    self_heal_start_worker();
    std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n",
                self_heal_backend_name(s.backend), s.cache_dir.c_str(), warm);
}
