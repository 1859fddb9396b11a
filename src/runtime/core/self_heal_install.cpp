/*
 * Keeps the install mode as a plain stored value and answers every other request with a fixed
 * result, since nothing here compiles or installs code.
 */
#include "runtime/core/self_heal_install.h"

namespace {

int g_install_mode = 0;

}  // namespace

void self_heal_set_install_mode(int mode) { g_install_mode = mode; }

int self_heal_install_mode() { return g_install_mode; }

std::vector<uint64_t> self_heal_install_staged() { return {}; }

std::vector<uint64_t> self_heal_healed_keys() { return {}; }

bool self_heal_apply_native_set(const std::vector<uint64_t>& keys, std::string* error) {
    if (keys.empty()) return true;
    // error may be null, and success leaves it untouched.
    if (error)
        *error = "the run-time recompiler is not built; " + std::to_string(keys.size()) +
                 " native functions of the recording run interpreted";
    return false;
}

uint64_t self_heal_game_thread_compile_ns() { return 0; }
