// The machine state record (one console's bus and picture unit, with its
// audio record inside) on a fresh console set up for linked play. A refused
// record may leave the console in no defined state, but must not crash; an
// accepted one must write back to the same bytes.
#include "fuzz_target.h"
#include "gba/console/gba_console.h"
#include "runtime/multiplayer/machine_state.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    gba::GbaConsole console;
    console.bus.rtc.use_cycle_clock(0, 0);
    std::vector<fuzz::Bytes> seeds{gbaostrel::machine_state_bytes(console.bus, console.ppu)};
    gba::GbaConsole flash;
    flash.bus.rtc.use_cycle_clock(0, 0);
    flash.bus.save.init_flash(131072);
    seeds.push_back(gbaostrel::machine_state_bytes(flash.bus, flash.ppu));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gba::GbaConsole console;
    console.bus.rtc.use_cycle_clock(0, 0);
    bool loaded = false;
    try {
        loaded = gbaostrel::load_machine_state(console.bus, console.ppu, data, size);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (loaded && gbaostrel::machine_state_bytes(console.bus, console.ppu) !=
                      fuzz::Bytes(data, data + size)) {
        __builtin_trap();
    }
    return 0;
}
