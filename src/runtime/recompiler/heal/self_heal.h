// The run-time recompiler as the session driver starts, feeds and stops it.
// The dispatch side (self_heal_request, self_heal_dispatch and the coverage
// queries) is declared by the core (runtime/core/pending_services.h).
// Everything here runs on the thread that runs the guest; self_heal_shutdown
// runs while no guest code runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gba {
class GbaBiosImage;
}

// Reads the recompiler's settings, chooses the backend and the per-user
// cache, copies the BIOS, loads cached overlays, starts the compile worker
// and prints the status line. `cache_base` empty: the user's cache directory.
void self_heal_init(const std::string& cache_base, const std::string& rom_digest,
                    const gba::GbaBiosImage* bios);
// Installs the results the worker finished; called before every guest slice.
void self_heal_drain_results();
// Stops and joins the worker, drains what it finished, deactivates.
void self_heal_shutdown();

void self_heal_set_install_mode(int mode);
std::vector<uint64_t> self_heal_install_staged();
std::vector<uint64_t> self_heal_healed_keys();
// Makes exactly the listed keys native; false with a message when some could not be.
bool self_heal_apply_native_set(const std::vector<uint64_t>& keys, std::string* error);

bool self_heal_active();
uint64_t self_heal_game_thread_compile_ns();
