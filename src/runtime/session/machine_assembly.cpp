// Second stretch of run_game: one console with its picture processor, the
// BIOS and CPU backends, the view, the cartridge and its save, published to
// the execution core and reset. Every setting is settled before this runs
// (RunConfig and the session's RunEnvironment); nothing here reads the
// environment.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gba/ppu/hd_renderer.h"
#include "gba/ppu/view_settings.h"
#include "runtime/bios/hle_bios.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/active_console.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/recompiler/heal/self_heal.h"
#include "runtime/session/command_line.h"
#include "runtime/session/frame_hooks.h"
#include "runtime/session/internal_resolution.h"
#include "runtime/session/machine_setup.h"
#include "runtime/session/save_file.h"
#include "runtime/session/session_state.h"
#include "runtime/session/solar_level.h"

namespace gbaostrel {

namespace {

// Reduces the cartridge title to ASCII letters and digits for use in file names: "MY GAME-2"
// becomes "MYGAME2". A title with none of these gives "unknown", so the name never has an empty
// part.
std::string identity_word(const std::string& title) {
    std::string word;
    for (char c : title)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    return word.empty() ? "unknown" : word;
}

// The BIOS backend and the lines naming every backend.
void announce_backends(const RunConfig& config) {
    // The backend is set first because the line below prints the name read back from the runtime,
    // not the configured wish.
    runtime_set_bios_backend(config.bios_hle ? RUNTIME_BIOS_BACKEND_HLE : RUNTIME_BIOS_BACKEND_LLE);
    if (!config.quiet)
        std::printf("bios_backend=%s\n", runtime_bios_backend_name(runtime_bios_backend()));
    std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
    std::printf("memory_backend=HLE (native ordinary RAM)\n");
    if (!config.quiet) std::printf("dma_ram_backend=%s\n", "LLE (per-unit DMA bus service)");
    std::printf("hd_sampler_backend=%s\n", gba::hd_sampler_backend_name());
    std::printf("presentation_backend=%s\n",
                "HLE (fused native texture packing; RGB24 capability fallback)");
}

// Translated code made from other images would run their instructions in
// place of the loaded ones.
bool translated_code_matches(const Session& s) {
    // An empty digest means the translated code names no such image, and that half of the check
    // passes. A build without any digests therefore accepts every cartridge and BIOS.
    const TranslatedImages& made_from = translated_images();
    const bool rom_ok = made_from.rom_sha1.empty() || made_from.rom_sha1 == s.rom_sha1;
    const bool bios_ok = made_from.bios_sha1.empty() || made_from.bios_sha1 == s.bios.digest_hex;
    if (rom_ok && bios_ok) return true;
    std::fprintf(stderr,
                 "[gbaostrel:runtime] this build's translated code was made from cartridge %s and "
                 "BIOS %s; the loaded %s differs (GBAOSTREL_FORCE_INTERP=1 runs it in the "
                 "interpreter)\n",
                 made_from.rom_sha1.empty() ? "-" : made_from.rom_sha1.c_str(),
                 made_from.bios_sha1.empty() ? "-" : made_from.bios_sha1.c_str(),
                 rom_ok ? "BIOS" : (bios_ok ? "cartridge" : "cartridge and BIOS"));
    return false;
}

// Translated code, or every instruction interpreted. False: refused.
bool choose_cpu_backend(const Session& s) {
    // The interpreter flag is written before the refusals below, so it is already set when this
    // returns false. The cpu_backend line goes to stderr even in a quiet run.
    const bool force_interp = s.environment.force_interp;
    g_runtime_force_interp_all = force_interp ? 1 : 0;
    std::fprintf(stderr, "cpu_backend=%s\n",
                 force_interp ? "interpreter (GBAOSTREL_FORCE_INTERP)" : "static-recompiled");
    // Strict static mode demands translated code, which contradicts forced interpretation, so the
    // pair is refused rather than one setting winning.
    if (force_interp && s.environment.strict_static) {
        std::fprintf(
            stderr,
            "force_interp=REJECTED strict static mode requires the generated native backend\n");
        return false;
    }
    // The digests matter only when translated code will run; the interpreter fetches its
    // instructions from the loaded images, so a mismatch does not stop it.
    if (!force_interp && !translated_code_matches(s)) return false;
    if (!s.config.quiet) {
        std::printf("force_interp=%s\n", force_interp ? "ENABLED" : "DISABLED");
        if (force_interp)
            std::printf(
                "force-interp: main-thread instructions interpreted (ostrel backend disabled)\n");
    }
    return true;
}

// Whether the view follows the window's size, with the lines that explain a
// request that cannot be met.
bool plan_resize_driven_view(const RunConfig& config, const RunOptions& options) {
    // The game has to allow widening and also give a maximum above the native 240, otherwise there
    // is no width to grow into.
    const bool opted_in = options.extended_view_opt_in && options.max_adaptive_view_width > 240;
    const bool enabled = config.resize_view && opted_in && config.window;
    // Leaves early when there is nothing to explain or nobody wants to read it; the result is the
    // same either way.
    if (!config.resize_view || config.quiet) return enabled;
    std::fprintf(stderr,
                 "[gbaostrel:runtime] resize-driven request: capability=%s window=%s max=%u "
                 "enabled=%s\n",
                 options.extended_view_opt_in ? "yes" : "no", config.window ? "yes" : "no",
                 options.max_adaptive_view_width, enabled ? "yes" : "no");
    if (enabled) return enabled;
    // Only one reason is printed, and a missing opt-in comes before a missing window, as a window
    // alone would not help.
    if (!opted_in)
        std::fprintf(stderr,
                     "[gbaostrel:runtime] resize-driven view requested, but this game "
                     "has not opted in; rendering faithful/fixed view\n");
    else
        std::fprintf(stderr,
                     "[gbaostrel:runtime] resize-driven view requires a host window; "
                     "rendering the configured fixed view\n");
    return enabled;
}

// The view width asked for, before the game's cap.
int64_t requested_view_width(const Session& s, bool resize_enabled) {
    const RunConfig& config = s.config;
    const RunEnvironment& env = s.environment;
    // Later sources override earlier ones: the configuration, then the environment, then the mods.
    // With 320 configured, 284 in the environment and no width from the mods, the result is 284. A
    // resize-driven fullscreen run starts from the native 240 instead of the configured width.
    int64_t requested = (resize_enabled && config.fullscreen != 0) ? 240 : config.view_width;
    if (env.invalid_view_width && !config.quiet)
        std::fprintf(stderr,
                     "[gbaostrel:runtime] ignoring invalid GBAOSTREL_VIEW_WIDTH='%s' (expected "
                     ">= 240)\n",
                     env.invalid_view_width->c_str());
    if (env.view_width) requested = *env.view_width;
    // A mod width of 240 counts only when the mods decide the view; otherwise it would undo a
    // wider view asked for by the user.
    if (s.mods_view_width > 0 && (s.mods_decide_view || s.mods_view_width != 240))
        requested = s.mods_view_width;
    return requested;
}

// Widened view: the view request, the margins and the published copies.
void set_up_view(Session& s, bool resize_enabled) {
    const RunConfig& config = s.config;
    const RunOptions& options = s.options;
    const int64_t requested = requested_view_width(s, resize_enabled);
    // The width in the plan can be smaller than the one requested, and the messages below compare
    // the two. A request for 320 that comes back as 288 prints the clamping line; one that comes
    // back as 240 in a game whose maximum is 240 prints the opt-in line.
    ViewRequest request =
        plan_view_request(requested, view_width_cap(options, s.environment.widened_view_work_mode));
    if (!config.quiet) {
        if (request.width == 240 && requested != 240 && options.max_view_width <= 240)
            std::fprintf(stderr,
                         "[gbaostrel:runtime] extended view requested at %dx160, but this game has "
                         "not opted in; rendering faithful 240x160\n",
                         static_cast<int>(requested));
        else if (request.width < requested)
            std::fprintf(stderr,
                         "[gbaostrel:runtime] requested view %dx160 exceeds this game's validated "
                         "maximum; clamping to %ux160\n",
                         static_cast<int>(requested), request.width);
    }
    // The hook gets the plan by pointer before the margins are applied, so whatever it changes
    // reaches the picture processor. The messages above describe the plan as it was before the
    // hook.
    if (options.view_settings_hook) options.view_settings_hook(&request, 0, 0);
    s.ppu->set_view_margins(request.left, request.right, request.top, request.bottom);

    // The published copies are read back from the picture processor after the margins are set, so
    // they show what it really uses and not what was requested.
    gba::PpuViewSettings& view = gba::ppu_view_settings();
    view.view_width = static_cast<int32_t>(s.ppu->view_width());
    view.margin_left = s.ppu->margin_left();
    view.margin_right = s.ppu->margin_right();
    // The larger side counts: margins of 40 and 24 publish 40.
    view.margin_max = std::max(view.margin_left, view.margin_right);
    const bool margins = s.ppu->margin_left() || s.ppu->margin_right() || s.ppu->margin_top() ||
                         s.ppu->margin_bottom();
    // A margin on any one side is enough to install the game's view hooks; without margins they
    // are left out and the game runs as in the native view.
    if (margins) {
        if (options.install_view_hooks) options.install_view_hooks();
        if (!config.quiet)
            std::fprintf(stderr,
                         "[gbaostrel:runtime] extended view ON: requested=%dx160 effective=%ux%u "
                         "margins=%u/%u; %s\n",
                         static_cast<int>(requested), s.ppu->view_width(), s.ppu->view_height(),
                         s.ppu->margin_left(), s.ppu->margin_right(),
                         s.mods_decide_view ? "disable the game's view mod for the faithful view"
                                            : "set --view-width 240 for the faithful view");
    }
}

// The dispatcher watches the sound driver's routines the cartridge holds.
void watch_sound_driver(const gba::GbaBus& bus) {
    uint32_t watch[4] = {};
    const size_t watched = bus.apu.mp2k_watch_pcs(watch, 4);
    RuntimeWatchPcs pcs = {static_cast<uint32_t>(watched), {0, 0, 0, 0}};
    // Slots past the count are published as 0.
    for (size_t i = 0; i < 4; ++i) pcs.pcs[i] = i < watched ? watch[i] : 0;
    // With no routine found the hook is null, so the dispatcher has nothing to call.
    runtime_set_watch(watched > 0 ? &mp2k_watch_hook : nullptr, &pcs);
}

// The page mapper's line and the solar sensor's light source.
void connect_cartridge_devices(Session& s) {
    gba::GbaBus& bus = *s.bus;
    if (!s.config.quiet && bus.matrix.enabled)
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n",
                    s.rom.size(), static_cast<size_t>(8192), static_cast<size_t>(512));
    set_fixed_solar_level(-1);
    if (bus.solar.enabled()) {
        const SolarLevelProvider provider = s.options.solar_level_provider;
        // The provider is captured by value, so the callback does not refer back to the session's
        // options. The level is worked out at each call, which lets it change during the run.
        bus.solar.solar_light_provider = [provider] {
            return static_cast<int32_t>(solar_host_level(provider));
        };
    }
}

// The save memory the cartridge has, with the save file loaded into it.
// False: refused.
bool load_cartridge_save(Session& s) {
    RunConfig& config = s.config;
    const SaveType configured_type = static_cast<SaveType>(config.save_type);
    const std::optional<std::string>& env_type = s.environment.save_type;
    std::string error;
    // A null pointer stands for a type that was not given, so a configured type is told apart from
    // a field that merely holds its default.
    if (!resolve_save_config(s.header.save_signature,
                             config.save_type_set ? &configured_type : nullptr, config.save_size,
                             env_type ? env_type->c_str() : nullptr, &s.save_config, &error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
        runtime_reset_stacks();
        return false;
    }
    // The line appears, even in a quiet run, only when something other than the cartridge's own
    // signature decided the type.
    if (s.save_config.source != SaveConfigSource::RomSignature)
        std::printf(
            "save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
            save_config_source_name(s.save_config.source), save_type_name(s.save_config.type),
            static_cast<size_t>(s.save_config.size), save_type_name(s.header.save_signature),
            s.header.signature_text.c_str(), s.header.signature_offset);
    // A cartridge without save memory needs neither a path nor a lock, though load_save_file is
    // still called for it.
    if (s.save_config.type != SaveType::None) {
        // The lock comes before the save is read: a second copy of the
        // program on the same save stops here.
        if (config.save_path.empty()) config.save_path = default_save_path_for(config.rom_path);
        if (!s.save_lock.acquire(config.save_path, &error)) {
            std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
            return false;
        }
    }
    return load_save_file(s.bus->save, s.save_config, config);
}

// This is the state at power-on, unlike a direct boot: the cleared R15 points at address 0, where
// the BIOS starts. Status 0xD3 is Supervisor mode in ARM state with IRQ and FIQ masked, so R13
// holds the same value as the Supervisor slot 3.
void reset_guest_cpu() {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.cpsr = 0xD3;
    g_cpu.banked_sp[0] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.banked_sp[3] = 0x03007FE0;
}

// Reset state, then the BIOS intro or a direct boot into the cartridge.
void reset_and_boot(const RunConfig& config) {
    reset_guest_cpu();
    runtime_insn_fp_reset();
    miss_log_reset();
    // A setting of 1 skips the intro on either backend. With -1 the backend decides: HLE skips it
    // unless asked to keep it, and LLE plays it. Any other value, such as 0, plays it.
    const bool skip_intro =
        config.bios_skip_intro == 1 ||
        (config.bios_skip_intro == -1 && config.bios_hle && !config.bios_hle_keep_intro);
    // The direct boot builds on the reset above, so it comes after it. When a state file is to be
    // loaded, neither the boot nor its message happens, since the state brings its own point to
    // continue from.
    if (skip_intro && config.load_state_path.empty()) runtime_direct_boot(0x08000000);
    if (!config.quiet && config.load_state_path.empty())
        std::printf("bios_boot=%s (%s)\n", skip_intro ? "intro skipped" : "real intro",
                    config.bios_hle ? "HLE" : "LLE");
}

// The identity and the files of the dispatch-miss reports.
void configure_miss_reports(Session& s) {
    // This runs after reset_and_boot, whose miss_log_reset would otherwise come after the identity
    // and paths were set.
    miss_log_set_identity(s.header.title.c_str(), s.header.game_code.c_str(), s.rom_sha1.c_str());
    const std::string word = identity_word(s.header.title);
    const RunEnvironment& env = s.environment;
    // A path from the environment replaces the default name completely. Without one, the title "MY
    // GAME" gives ostrel_master_misses_MYGAME.toml.frag and ostrel_coverage_MYGAME.json.
    s.miss_proposal_path =
        env.miss_frag ? *env.miss_frag : "ostrel_master_misses_" + word + ".toml.frag";
    s.coverage_path = env.coverage_json ? *env.coverage_json : "ostrel_coverage_" + word + ".json";
    miss_log_configure(s.miss_proposal_path.c_str(), s.coverage_path.c_str());
}

// The environment's cheats and the per-frame hook that applies them.
void install_cheats(Session& s) {
    if (!s.environment.cheats.empty()) {
        // The parser is given the console's two work RAMs, so the console must exist by now.
        s.cheats = parse_env_cheats(s.environment.cheats.c_str(), s.bus->ewram, s.bus->iwram);
        std::fprintf(stderr, "[gbaostrel:runtime] cheats=ENABLED count=%zu (validation only)\n",
                     s.cheats.size());
    }
    // Mod cheats stay off in a diagnostic replay even when mods are open; cheats from the
    // environment do not depend on that setting.
    s.mod_cheats =
        s.mods_open && s.config.replay_diagnostic_path.empty() && mods_active_cheat_count() > 0;
    if (s.mod_cheats) {
        std::string names;
        for (const std::string& name : mods_active_cheat_names())
            names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "[gbaostrel:runtime] mod cheats ENABLED count=%zu: %s\n",
                     mods_active_cheat_count(), names.c_str());
    }
    // The hook serves all three users, so it is installed once if any of them is present, and a
    // run with none of them goes without it.
    if (!s.cheats.empty() || s.mod_cheats || s.options.frame_hook) install_frame_cheat_hook(s);
}

}  // namespace

// Returns 1 when a setting or file is refused, after the message is printed, and -1 when the
// machine is ready and the run goes on. The order matters: the view is set before the internal
// resolution that scales it, the cartridge is loaded before its sound driver, sensor and save are
// looked at, and the console is published to the execution core only after the last step that can
// refuse.
int assemble_machine(Session& s) {
    RunConfig& config = s.config;
    const RunOptions& options = s.options;

    s.console = std::make_unique<gba::GbaConsole>();
    // Both pointers lead into the console that the session owns, so they are valid only as long as
    // it lives.
    s.bus = &s.console->bus;
    s.ppu = &s.console->ppu;
    gba::GbaBus& bus = *s.bus;

    if (!settle_internal_resolution(config, options)) return 1;
    s.console->set_bios(&s.bios);
    announce_backends(config);
    if (!choose_cpu_backend(s)) return 1;
    set_up_view(s, plan_resize_driven_view(config, options));
    // The surfaces take their size from the view, so this has to follow set_up_view. A scale that
    // does not fit in memory is lowered here, not refused.
    apply_internal_resolution(s);

    gba::GbaCartridge cartridge;
    // The cartridge record points at the ROM bytes held by the session and has no storage of its
    // own.
    cartridge.rom = s.rom.data();
    cartridge.size = s.rom.size();
    // Either the game or the environment can add the sensor; neither can take it away from the
    // other.
    cartridge.solar_sensor = options.solar_sensor || s.environment.solar;
    cartridge.mp2k_shadow = config.audio_shadow;
    s.console->load_cartridge(cartridge);
    watch_sound_driver(bus);
    connect_cartridge_devices(s);
    if (!load_cartridge_save(s)) return 1;

    // From here on nothing refuses. The reset and boot below work on the shared guest CPU state,
    // so the active console and its stacks are put in place first.
    runtime_set_active_console(s.console.get());
    runtime_reset_stacks_for_bus(&bus);
    runtime_trace_configure();

    reset_and_boot(config);
    configure_miss_reports(s);
    self_heal_init("", s.rom_sha1, &s.bios);  // "": the user's cache directory
    install_cheats(s);
    return -1;
}

}  // namespace gbaostrel
