#include "runtime/session/netplay_seam.h"

namespace gbaostrel {

std::shared_ptr<GbaNetplayLaunch> make_gba_netplay_launch(const char* cartridge_id,
                                                          const char* first_digest,
                                                          const char* second_digest) {
    auto launch = std::make_shared<GbaNetplayLaunch>();
    launch->cartridge_id = cartridge_id ? cartridge_id : "";
    launch->first_digest = first_digest ? first_digest : "";
    launch->second_digest = second_digest ? second_digest : "";
    return launch;
}

void parse_netplay_options(std::vector<std::string>& arguments, GbaNetplayLaunch& /*launch*/) {
    for (const std::string& argument : arguments) {
        if (argument.rfind("--netplay-", 0) == 0)
            throw std::invalid_argument("unknown option " + argument +
                                        " (netplay is not available in this build)");
    }
}

}  // namespace gbaostrel
