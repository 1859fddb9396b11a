// game.toml: one configuration file read into the run configuration.
#include <string>

#include "fuzz_target.h"
#include "runtime/session/game_config.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    RunConfig config;
    std::string region;
    std::string error;
    read_game_config_file(file.path(), config, &region, &error);
    return 0;
}
