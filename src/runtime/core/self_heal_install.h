// What the replay session asks of the run-time recompiler: the install mode
// (0 normal, 1 replay capture with staged installs, 2 replay diagnostic),
// the keys of staged and healed entries, and making exactly a given set of
// guest functions native. No recompiler is linked in this build, so nothing
// is ever staged or healed: both key lists are empty and only the empty
// native set can be applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void self_heal_set_install_mode(int mode);
int self_heal_install_mode();
// Moves the overlays staged during replay capture into the healed table and
// returns their keys.
std::vector<uint64_t> self_heal_install_staged();
std::vector<uint64_t> self_heal_healed_keys();
// Makes exactly the listed keys native; false with *error saying why.
bool self_heal_apply_native_set(const std::vector<uint64_t>& keys, std::string* error);
// Nanoseconds the game thread has spent compiling overlays.
uint64_t self_heal_game_thread_compile_ns();
