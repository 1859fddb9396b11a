// The netplay branch of a run: the images must be the ones this build was
// translated from (the retail BIOS when no BIOS is named), the save hardware
// is resolved as for a solo run, and the launch record's runner plays the
// match with what the run resolved.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "gba/cartridge/save_config.h"
#include "gba/image/bios_image.h"
#include "runtime/session/netplay_seam.h"
#include "runtime/session/save_file.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {
namespace {

// Yields 1 so that a failed check can print and leave in one statement, with the same result as an
// exception from the runner.
int refuse_netplay(const char* text) {
    std::fprintf(stderr, "[gbaostrel:netplay] %s\n", text);
    return 1;
}

}  // namespace

// Needs a non-null netplay_launch, which is dereferenced at once. Every refusal comes before the
// runner is called. The boot record borrows the session's BIOS and ROM by pointer, so the session
// must stay alive and unchanged during the match.
int run_netplay_branch(Session& s) {
    GbaNetplayLaunch& launch = *s.options.netplay_launch;
    const TranslatedImages& images = translated_images();
    const std::string expected_bios =
        images.bios_sha1.empty() ? std::string(gba::kRetailBiosSha1) : images.bios_sha1;
    // The empty test keeps a build with no recorded ROM hash from matching an equally empty
    // session hash. A null runner is refused here too, under the same message, so the call at the
    // end can't go through a null pointer.
    if (!launch.run || images.rom_sha1.empty() || s.rom_sha1 != images.rom_sha1 ||
        s.bios.digest_hex != expected_bios)
        return refuse_netplay("netplay requires this build's original ROM and retail BIOS");
    const RunConfig& config = s.config;
    // Must precede the cast to uint32_t below, where a negative count would turn into a huge tick.
    if (config.frames_set && config.frames <= 0)
        return refuse_netplay("netplay --frames must be above 0");

    const SaveType configured = static_cast<SaveType>(config.save_type);
    const std::optional<std::string>& env_type = s.environment.save_type;
    SaveConfig save;
    std::string error;
    // Null stands for "not given", so the value config.save_type holds when the option is absent
    // isn't passed off as a choice.
    if (!resolve_save_config(s.header.save_signature, config.save_type_set ? &configured : nullptr,
                             config.save_size, env_type ? env_type->c_str() : nullptr, &save,
                             &error))
        return refuse_netplay(error.c_str());

    GbaNetplayBoot boot;
    boot.bios = &s.bios;
    boot.rom = &s.rom;
    boot.rom_sha1 = images.rom_sha1;
    boot.bios_sha1 = expected_bios;
    // A null or empty title leaves the boot record's default, "GBA".
    if (s.options.title && *s.options.title) boot.title = s.options.title;
    boot.screen = config.screen;
    boot.save_type = static_cast<uint32_t>(save.type);
    boot.save_size = save.size;
    boot.save_path =
        config.save_path.empty() ? default_save_path_for(config.rom_path) : config.save_path;
    std::error_code ec;
    // The error_code overload reports a failed lookup without throwing, which matters because this
    // line is outside the try block.
    boot.program_dir = std::filesystem::absolute(s.program_path, ec).parent_path();
    boot.rom_path = config.rom_path;
    boot.bios_path = config.bios_path;
    boot.window_scale = static_cast<uint32_t>(config.scale);
    boot.fullscreen_mode = static_cast<uint32_t>(config.fullscreen);
    boot.volume = config.volume;
    boot.internal_resolution = static_cast<uint32_t>(config.internal_resolution);
    // Given counts are above 0 by now, so 0 can only mean that no frame count was set.
    boot.checkpoint_tick = config.frames_set ? static_cast<uint32_t>(config.frames) : 0;
    boot.linear_filter = config.linear_filter;
    boot.sharp_filter = config.sharp_filter;
    boot.fps_readout = s.options.fps_readout_default != 0;
    boot.affine_filter = config.affine_filter;
    try {
        return launch.run(launch, boot);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[gbaostrel:netplay] %s\n", e.what());
        return 1;
    }
}

}  // namespace gbaostrel
