// The netplay launch record as far as this build needs it: the entry point
// creates it and strips the "--netplay-" options into it; a match runs only
// when its active flag is set. The netplay match itself is not part of this
// build, so no option is known yet and every "--netplay-" option is refused.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace gbaostrel {

struct GbaNetplayBoot;

struct GbaNetplayLaunch {
    std::string cartridge_id;
    std::string first_digest;
    std::string second_digest;
    bool active = false;
    // The session runner; empty while no netplay match is built in.
    int (*run)(GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) = nullptr;
};

std::shared_ptr<GbaNetplayLaunch> make_gba_netplay_launch(const char* cartridge_id,
                                                          const char* first_digest,
                                                          const char* second_digest);

// Removes every argument beginning with "--netplay-" (with its value) from
// the list into the record; throws std::invalid_argument for an option it
// does not know.
void parse_netplay_options(std::vector<std::string>& arguments, GbaNetplayLaunch& launch);

}  // namespace gbaostrel
