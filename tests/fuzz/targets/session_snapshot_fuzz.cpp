// The linked session's "GBSS" load, on bare sessions of two consoles, one on
// the cable and one on wireless adapters. A refused snapshot must leave the
// session byte-identical; an accepted one must snapshot back to the same
// bytes.
#include <string>

#include "fuzz_target.h"
#include "runtime/multiplayer/multiplayer_session.h"

namespace {

using Session = gbaostrel::GbaMultiplayerSession;

Session::Config config(uint8_t medium) {
    Session::Config c;
    const std::string sha1(40, 'a');
    c.machines = {{0, "fuzz", sha1, 0}, {1, "fuzz", sha1, 0}};
    c.links = {{medium, {0, 1}}};
    c.seats = {0, 1};
    return c;
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    return {Session(config(0)).snapshot(), Session(config(1)).snapshot()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session cable(config(0));
    static Session wireless(config(1));
    for (Session* s : {&cable, &wireless}) {
        const fuzz::Bytes before = s->snapshot();
        std::string error;
        if (!s->load_snapshot(data, size, &error)) {
            if (error.empty() || s->snapshot() != before) __builtin_trap();
            continue;
        }
        if (s->snapshot() != fuzz::Bytes(data, data + size)) __builtin_trap();
        // Back to the seed state for the next input.
        Session fresh(s->config());
        const fuzz::Bytes reset = fresh.snapshot();
        if (!s->load_snapshot(reset.data(), reset.size(), &error)) __builtin_trap();
    }
    return 0;
}
