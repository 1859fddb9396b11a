// First half of run_game: the run configuration (with the environment's
// switches), the mod catalog seam and the two verified images.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "digest/digest.h"
#include "gba/image/image_resolution.h"
#include "gba/ppu/view_settings.h"
#include "gba/state/file_replace.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/translated_code.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/mods/mods_runtime.h"
#include "runtime/session/command_line.h"
#include "runtime/session/game_config.h"
#include "runtime/session/netplay_seam.h"
#include "runtime/session/output_guard.h"
#include "runtime/session/save_file.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

namespace {

constexpr uint64_t kMinRomBytes = 192;
constexpr uint64_t kMaxRomBytes = 67108864;

int refuse(const std::string& text) {
    std::fprintf(stderr, "[gbaostrel:runtime] %s\n", text.c_str());
    return 1;
}

// A host display is what a window needs; this build has no host window.
bool host_window_available() { return false; }

bool path_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// A path the user gave that names nothing is said so before the resolver
// falls back on the remembered one.
void report_missing_given_path(const char* what, const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return;
    std::fprintf(stderr, "[gbaostrel:runtime] cannot open %s %s: %s\n", what, path.c_str(),
                 std::strerror(errno));
}

// The image resolver reads the remembered path only when no usable path was
// given; a given path is remembered once start-up has passed every check, so that
// a refused start leaves no file behind.
void remember_image_path(const char* remember_file, const std::string& image_path) {
    const std::string file = (std::filesystem::path(program_directory()) / remember_file).string();
    const std::string content = image_path + "\n";
    // The path remembered already is not written again, nor flushed.
    if (file_holds_bytes(file, content.data(), content.size())) return;
    // A file that cannot be written is skipped silently.
    write_own_file_replacing(file, content.data(), content.size(), nullptr);
}

// Activates the enabled mod features for the cartridge, lets the bound
// plugins set their values and takes those into the view and resolution.
// The cartridge is compared by the digest the resolver took of the bytes it
// read, which is the digest the session keeps.
bool activate_mods(Session& s, std::string* error) {
    if (!mods_activate_for_rom_sha1(s.rom_sha1, error)) return false;
    mods_reset_runtime();
    RunConfig& config = s.config;
    if (mods_internal_resolution() > 0 && !config.internal_resolution_set)
        config.internal_resolution = static_cast<int32_t>(mods_internal_resolution());
    const bool adaptive = mods_adaptive_view() != 0;
    if (s.mods_decide_view) config.resize_view = adaptive;
    s.mods_view_width = mods_view_width() > 0 ? mods_view_width() : adaptive ? 0 : 240;
    return true;
}

}  // namespace

void remember_given_images(const Session& s) {
    if (s.bios_path_given) remember_image_path("bios.cfg", s.config.bios_path);
    if (s.rom_path_given) remember_image_path("rom.cfg", s.config.rom_path);
}

int run_startup(Session& s, int argc, char** argv) {
    RunConfig& config = s.config;
    const RunOptions& options = s.options;
    s.program_path = argc > 0 && argv[0] ? argv[0] : "";
    for (int i = 0; i < argc; ++i) s.arguments.emplace_back(argv[i] ? argv[i] : "");

    // Nothing of an earlier run survives (the entry point's RAM dispatch hook stays).
    gba::ppu_view_settings() = gba::PpuViewSettings{};
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_value_hook = nullptr;
    g_runtime_read_hook = nullptr;

    apply_run_options_defaults(config, options);
    prescan_config_path(argc, argv, config);
    std::string error;
    if (!load_game_config(config, &error)) return refuse(error);
    if (!parse_command_line(argc, argv, config, &error)) return refuse(error);
    s.environment = read_run_environment();
    // Before the game binding's view hooks, which may chain to the sidecar's.
    ws_probe_arm();
    if (s.environment.widened_view_work_mode) ws_sidecar_arm();
    apply_environment_overrides(s.environment, options, config);

    s.gyro_calibration = effective_gyro_calibration(options);
    if (options.offers_gyro && s.gyro_calibration != 1.0f)
        std::fprintf(stderr, "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n",
                     config.gyro_sensitivity, s.gyro_calibration,
                     config.gyro_sensitivity * s.gyro_calibration);

    s.netplay_active = options.netplay_launch && options.netplay_launch->launch_requested;
    s.mods_decide_view = options.has_view_policy != 0;
    if (s.mods_decide_view && config.resize_view_set)
        s.mods_decide_view =
            config.resize_view ? !options.offers_adaptive_view : !options.offers_fixed_widescreen;
    gba::ppu_view_settings().affine_smoothing = (config.affine_filter && !s.netplay_active) ? 1 : 0;
    std::string mods_error;
    s.mods_open = mods_open_catalog(mods_root_for_program(s.program_path),
                                    options.game_id ? options.game_id : "",
                                    lower_ascii(config.rom_sha1), &mods_error);
    if (!s.mods_open)
        std::fprintf(stderr, "[gbaostrel:runtime] mods unavailable: %s\n", mods_error.c_str());

    ImageIdentity bios_request;
    bios_request.label = "GBA BIOS";
    bios_request.picker_filter = "GBA BIOS (*.bin;*.BIN)";
    bios_request.picker_title = "Select your GBA BIOS dump (gba_bios.bin)";
    bios_request.remember_file = "bios.cfg";
    const std::string bios_sha1 =
        config.bios_sha1.empty() ? gba::kRetailBiosSha1 : config.bios_sha1;
    bios_request.expected_sha1 = bios_sha1.c_str();
    bios_request.expected_crc32 = config.bios_crc32;
    bios_request.expected_size = gba::GbaBiosImage::kSize;
    bios_request.refuse_mismatch = 0;
    const bool bios_given = path_exists(config.bios_path);
    report_missing_given_path("BIOS", config.bios_path);
    bios_request.remember_path = bios_given ? 0 : 1;
    const LoadedImage bios_image = resolve_required_image(config.bios_path, bios_request);
    if (!bios_image.ok) return refuse("BIOS resolution failed: " + bios_image.error);
    config.bios_path = bios_image.path;
    if (!bios_image.warning.empty())
        std::fprintf(stderr, "[gbaostrel:runtime] %s: %s\n", bios_image.path.c_str(),
                     bios_image.warning.c_str());

    if (config.rom_sha1.empty())
        return refuse(
            "missing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)");

    ImageIdentity rom_request;
    rom_request.label = config.short_name.empty() ? "game ROM" : config.short_name.c_str();
    rom_request.picker_filter = "GBA ROM (*.gba;*.GBA)";
    rom_request.picker_title = "Select the game ROM (.gba)";
    rom_request.remember_file = "rom.cfg";
    rom_request.expected_sha1 = config.rom_sha1.c_str();
    rom_request.expected_crc32 = config.rom_crc32;
    rom_request.expected_size = 0;
    rom_request.refuse_mismatch = 0;
    const bool rom_given = path_exists(config.rom_path);
    report_missing_given_path("ROM", config.rom_path);
    rom_request.remember_path = rom_given ? 0 : 1;
    LoadedImage rom_image = resolve_required_image(config.rom_path, rom_request);
    if (!rom_image.ok) return refuse("ROM resolution failed: " + rom_image.error);
    config.rom_path = rom_image.path;
    // The resolver hashed the bytes it read; they are hashed here only when it
    // left the digest out.
    s.rom_sha1 = rom_image.sha1.empty()
                     ? sha1_hex(sha1_digest(rom_image.bytes.data(), rom_image.bytes.size()))
                     : std::move(rom_image.sha1);
    if (s.mods_open && !activate_mods(s, &mods_error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] cannot launch with selected mods: %s\n",
                     mods_error.c_str());
        return 1;
    }

    apply_mode_defaulting(config, host_window_available(), s.netplay_active);

    if (!s.bios.load(config.bios_path, bios_sha1, &error)) return refuse(error);

    // The resolver has read the whole cartridge file already.
    s.rom = std::move(rom_image.bytes);
    if (s.rom.size() < kMinRomBytes || s.rom.size() > kMaxRomBytes) {
        std::fprintf(stderr, "[gbaostrel:runtime] invalid ROM size: %zu bytes\n", s.rom.size());
        return 1;
    }
    if (s.rom_sha1 != lower_ascii(config.rom_sha1)) {
        std::fprintf(stderr, "[gbaostrel:runtime] ROM SHA-1 mismatch: got %s expected %s (%s)\n",
                     s.rom_sha1.c_str(), config.rom_sha1.c_str(), config.rom_path.c_str());
        return 1;
    }
    if (!outputs_spare_inputs(config, &error)) return refuse(error);
    s.header = check_rom_header(s.rom.data(), s.rom.size());
    if (!s.header.ok) return refuse("invalid ROM header: " + s.header.problem);

    if (s.netplay_active) return run_netplay_branch(s);

    s.bios_path_given = bios_given;
    s.rom_path_given = rom_given;

    if (!config.quiet) {
        std::printf("bios_loaded sha1=%s size=%zu\n", s.bios.digest_hex.c_str(),
                    static_cast<size_t>(gba::GbaBiosImage::kSize));
        std::printf(
            "rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
            s.rom_sha1.c_str(), s.rom.size(), s.header.title.c_str(), s.header.game_code.c_str(),
            s.header.entry_target, save_type_name(s.header.save_signature),
            s.header.signature_text.c_str());
    }
    return -1;
}

}  // namespace gbaostrel
