// Process entry: the informational options, the netplay options, this
// game's RunOptions, the launcher gate and the runtime.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "netplay/runner/netplay_runner.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/main/game_binding.h"
#include "runtime/main/game_hooks.h"
#include "runtime/session/launcher_gate.h"
#include "runtime/session/netplay_seam.h"
#include "runtime/session/run_game.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("TarvoloOstrel v%s\n", gbaostrel::kGameVersionText);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("TarvoloOstrel [--bios <path>] [--rom <path>] [game.toml]\n");
            return 0;
        }
    }
    // Copies of the game's ROM routines in IWRAM run as their translations.
    runtime_set_ram_dispatch_hook(gbaostrel::game_iwram_routine_dispatch_hook);

    gbaostrel::RunOptions options;
    std::vector<std::string> arguments(argv, argv + argc);

    options.netplay_launch = gbaostrel::make_gba_netplay_launch(
        gbaostrel::kGameCartridgeId, gbaostrel::kGameLinkDigest, gbaostrel::kGameLobbyDigest);
    // Wide views of the local player's console; the game's view hooks join
    // the policy once the game binding has them.
    options.netplay_launch->view_policy.wide_views = true;
    options.netplay_launch->view_policy.adaptive_view = true;
    options.netplay_launch->view_policy.max_width = 576;
    options.netplay_launch->run = gbaostrel::run_netplay_session;
    try {
        gbaostrel::parse_netplay_options(arguments, *options.netplay_launch);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "netplay: %s\n", e.what());
        return 1;
    }

    gbaostrel::apply_game_run_options(options);
    gbaostrel::set_translated_image_digests(gbaostrel::translated_rom_sha1(),
                                            gbaostrel::translated_bios_sha1());
    if (launcher_seam_run(arguments, options) != 0) return 0;

    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return gbaostrel::run_game(static_cast<int>(arguments.size()), pointers.data(), options);
}
