// Second stretch of run_game: one console with its picture processor, the
// BIOS and CPU backends, the view, the cartridge and its save, published to
// the execution core and reset.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/ppu/view_settings.h"
#include "runtime/bios/hle_bios.h"
#include "runtime/bridge/dispatch_miss_log.h"
#include "runtime/bridge/force_interp.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/active_console.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/session/command_line.h"
#include "runtime/session/environment.h"
#include "runtime/session/frame_hooks.h"
#include "runtime/session/machine_setup.h"
#include "runtime/session/save_file.h"
#include "runtime/session/session_state.h"
#include "runtime/session/solar_level.h"

namespace gbaostrel {

namespace {

void apply_env_bool(const char* name, bool& field) {
    if (const auto value = env_switch(name)) field = *value;
}

std::string identity_word(const std::string& title) {
    std::string word;
    for (char c : title)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    return word.empty() ? "unknown" : word;
}

// Widened view: steps of the view request, the margins and the published copies.
void set_up_view(Session& s, bool work_mode, bool resize_enabled) {
    RunConfig& config = s.config;
    const RunOptions& options = s.options;
    int64_t requested = (resize_enabled && config.fullscreen != 0) ? 240 : config.view_width;
    bool width_from_env = false;
    if (const char* text = env_text("GBAOSTREL_VIEW_WIDTH")) {
        int32_t n = 0;
        if (parse_int32_text(text, &n) && n >= 240) {
            requested = n;
            width_from_env = true;
        } else if (!config.quiet) {
            std::fprintf(stderr,
                         "[gbaostrel:runtime] ignoring invalid GBAOSTREL_VIEW_WIDTH='%s' (expected "
                         ">= 240)\n",
                         text);
        }
    }
    if (!width_from_env) {
        int32_t n = 0;
        if (const char* text = env_text("GBAOSTREL_WIDESCREEN");
            text && parse_int32_text(text, &n) && n >= 0 && n <= 1073741703)
            requested = 240 + 2 * static_cast<int64_t>(n);
    }
    if (s.mods_decide_view) requested = 240;  // no mod asks for another width in this build

    ViewRequest request = plan_view_request(requested, view_width_cap(options, work_mode));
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
    if (options.view_settings_hook) options.view_settings_hook(&request, 0, 0);
    s.ppu->set_view_margins(request.left, request.right, request.top, request.bottom);

    gba::PpuViewSettings& view = gba::ppu_view_settings();
    view.view_width = static_cast<int32_t>(s.ppu->view_width());
    view.margin_left = s.ppu->margin_left();
    view.margin_right = s.ppu->margin_right();
    view.margin_max = std::max(view.margin_left, view.margin_right);
    const bool margins = s.ppu->margin_left() || s.ppu->margin_right() || s.ppu->margin_top() ||
                         s.ppu->margin_bottom();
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

// Translated code made from other images would run their instructions in
// place of the loaded ones.
bool translated_code_matches(const Session& s) {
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

void reset_guest_cpu() {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.cpsr = 0xD3;
    g_cpu.banked_sp[0] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.banked_sp[3] = 0x03007FE0;
}

}  // namespace

int assemble_machine(Session& s) {
    RunConfig& config = s.config;
    const RunOptions& options = s.options;

    s.console = std::make_unique<gba::GbaConsole>();
    s.bus = &s.console->bus;
    s.ppu = &s.console->ppu;
    gba::GbaBus& bus = *s.bus;

    if (config.internal_resolution > 1) {
        if (!options.hd_line_predicate) {
            std::fprintf(stderr, "This game has not enabled higher internal resolution.\n");
            return 1;
        }
        std::fprintf(stderr,
                     "[gbaostrel:runtime] internal resolution %d is not available in this build; "
                     "rendering at 1x\n",
                     config.internal_resolution);
        config.internal_resolution = 1;
    }

    s.console->set_bios(&s.bios);

    apply_env_bool("GBAOSTREL_BIOS_HLE", config.bios_hle);
    apply_env_bool("GBAOSTREL_BIOS_HLE_KEEP_INTRO", config.bios_hle_keep_intro);
    if (const auto skip = env_switch("GBAOSTREL_BIOS_SKIP_INTRO"))
        config.bios_skip_intro = *skip ? 1 : 0;

    runtime_set_bios_backend(config.bios_hle ? RUNTIME_BIOS_BACKEND_HLE : RUNTIME_BIOS_BACKEND_LLE);
    if (!config.quiet)
        std::printf("bios_backend=%s\n", runtime_bios_backend_name(runtime_bios_backend()));
    std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
    std::printf("memory_backend=HLE (native ordinary RAM)\n");
    if (!config.quiet) std::printf("dma_ram_backend=%s\n", "LLE (per-unit DMA bus service)");
    std::printf("hd_sampler_backend=%s\n", "HLE (cached indexed affine surface)");
    std::printf("presentation_backend=%s\n",
                "HLE (fused native texture packing; RGB24 capability fallback)");

    g_runtime_force_interp_all = 0;
    const bool force_interp = env_switch_on("GBAOSTREL_FORCE_INTERP");
    g_runtime_force_interp_all = force_interp ? 1 : 0;
    std::fprintf(stderr, "cpu_backend=%s\n",
                 force_interp ? "interpreter (GBAOSTREL_FORCE_INTERP)" : "static-recompiled");
    if (force_interp && env_switch_on("GBAOSTREL_STRICT_STATIC")) {
        std::fprintf(
            stderr,
            "force_interp=REJECTED strict static mode requires the generated native backend\n");
        return 1;
    }
    if (!force_interp && !translated_code_matches(s)) return 1;
    if (!config.quiet) {
        std::printf("force_interp=%s\n", force_interp ? "ENABLED" : "DISABLED");
        if (force_interp)
            std::printf(
                "force-interp: main-thread instructions interpreted (ostrel backend disabled)\n");
    }

    const bool work_mode = env_switch_on("GBAOSTREL_WS_WIP");
    if (!options.has_view_policy) apply_env_bool("GBAOSTREL_RESIZE_VIEW", config.resize_view);
    apply_env_bool("GBAOSTREL_TOUCH_EMULATION", config.touch_emulation);
    apply_env_bool("GBAOSTREL_VIEW_DENSITY", config.view_density);
    if (const char* text = env_text("GBAOSTREL_TCP_OBSERVE")) {
        char* end = nullptr;
        const long port = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && port >= 1 && port <= 65535)
            config.tcp_observe_port = static_cast<int32_t>(port);
    }
    if (const char* text = env_text("GBAOSTREL_VIEW_ZOOM")) {
        char* end = nullptr;
        const float zoom = std::strtof(text, &end);
        if (end != text && *end == '\0' && zoom >= 0.25f && zoom <= 4.0f) config.view_zoom = zoom;
    }

    const bool opted_in = options.extended_view_opt_in && options.max_adaptive_view_width > 240;
    const bool resize_enabled = config.resize_view && opted_in && config.window;
    if (config.resize_view && !config.quiet) {
        std::fprintf(stderr,
                     "[gbaostrel:runtime] resize-driven request: capability=%s window=%s max=%u "
                     "enabled=%s\n",
                     options.extended_view_opt_in ? "yes" : "no", config.window ? "yes" : "no",
                     options.max_adaptive_view_width, resize_enabled ? "yes" : "no");
        if (!resize_enabled) {
            if (!opted_in)
                std::fprintf(stderr,
                             "[gbaostrel:runtime] resize-driven view requested, but this game "
                             "has not opted in; rendering faithful/fixed view\n");
            else
                std::fprintf(stderr,
                             "[gbaostrel:runtime] resize-driven view requires a host window; "
                             "rendering the configured fixed view\n");
        }
    }
    set_up_view(s, work_mode, resize_enabled);

    gba::GbaCartridge cartridge;
    cartridge.rom = s.rom.data();
    cartridge.size = s.rom.size();
    cartridge.solar_sensor = options.solar_sensor || env_switch_on("GBAOSTREL_SOLAR");
    cartridge.mp2k_shadow = config.audio_shadow;
    s.console->load_cartridge(cartridge);

    uint32_t watch[4] = {};
    const size_t watched = bus.apu.mp2k_watch_pcs(watch, 4);
    g_runtime_watch_pcs.count = static_cast<uint32_t>(watched);
    for (size_t i = 0; i < 4; ++i) g_runtime_watch_pcs.pcs[i] = i < watched ? watch[i] : 0;
    g_runtime_watch_hook = watched > 0 ? &mp2k_watch_hook : nullptr;

    if (!config.quiet && bus.matrix.enabled)
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n",
                    s.rom.size(), static_cast<size_t>(8192), static_cast<size_t>(512));

    set_fixed_solar_level(-1);
    if (bus.solar.enabled()) {
        const SolarLevelProvider provider = options.solar_level_provider;
        bus.solar.solar_light_provider = [provider] {
            return static_cast<int32_t>(solar_host_level(provider));
        };
    }

    const SaveType configured_type = static_cast<SaveType>(config.save_type);
    std::string error;
    if (!resolve_save_config(s.header.save_signature,
                             config.save_type_set ? &configured_type : nullptr, config.save_size,
                             env_text("GBAOSTREL_SAVE_TYPE"), &s.save_config, &error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] %s\n", error.c_str());
        runtime_reset_stacks();
        return 1;
    }
    if (s.save_config.source != SaveConfigSource::RomSignature)
        std::printf(
            "save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
            save_config_source_name(s.save_config.source), save_type_name(s.save_config.type),
            static_cast<size_t>(s.save_config.size), save_type_name(s.header.save_signature),
            s.header.signature_text.c_str(), s.header.signature_offset);
    if (!load_save_file(bus.save, s.save_config, config)) return 1;

    runtime_set_active_console(s.console.get());
    runtime_reset_stacks_for_bus(&bus);
    runtime_trace_configure();

    reset_guest_cpu();
    runtime_insn_fp_reset();
    miss_log_reset();
    const bool skip_intro =
        config.bios_skip_intro == 1 ||
        (config.bios_skip_intro == -1 && config.bios_hle && !config.bios_hle_keep_intro);
    if (skip_intro && config.load_state_path.empty()) runtime_direct_boot(0x08000000);
    if (!config.quiet && config.load_state_path.empty())
        std::printf("bios_boot=%s (%s)\n", skip_intro ? "intro skipped" : "real intro",
                    config.bios_hle ? "HLE" : "LLE");

    miss_log_set_identity(s.header.title.c_str(), s.header.game_code.c_str(), s.rom_sha1.c_str());
    const std::string word = identity_word(s.header.title);
    const char* frag = env_text("GBAOSTREL_MISS_FRAG");
    const char* coverage = env_text("GBAOSTREL_COVERAGE_JSON");
    s.miss_proposal_path = frag ? frag : "ostrel_master_misses_" + word + ".toml.frag";
    s.coverage_path = coverage ? coverage : "ostrel_coverage_" + word + ".json";
    miss_log_configure(s.miss_proposal_path.c_str(), s.coverage_path.c_str());

    if (env_not_empty("GBAOSTREL_CHEATS")) {
        s.cheats = parse_env_cheats(env_text("GBAOSTREL_CHEATS"), bus.ewram, bus.iwram);
        std::fprintf(stderr, "[gbaostrel:runtime] cheats=ENABLED count=%zu (validation only)\n",
                     s.cheats.size());
    }
    if (!s.cheats.empty() || options.frame_hook) install_frame_cheat_hook(s);
    return -1;
}

}  // namespace gbaostrel
