// The machine state record: everything of one console's bus and picture
// unit except the guest CPU, which the session writes beside it. It has no
// header of its own (the section that carries it gives its length) and is
// 635,530 bytes plus the SRAM, EEPROM request and Flash lengths. The second
// version, 10 bytes shorter, ends before the timer interrupt flags of the
// current cycle and reads with none; the oldest, 39 bytes shorter, ends
// before the timers' start waits and the interrupt line's history; it still
// reads, with those as after a long time of no change. Only a
// console configured for linked play can be recorded or restored: no
// cartridge peripheral besides the clock, no widened view, no sound-driver
// shadow mixer, and the clock on emulated cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/state/sim_state_stream.h"

namespace gbaostrel {

// The record's size without its three vectors' bytes.
inline constexpr size_t kMachineStateFixedBytes = 635530;
// The second version's size without its vectors' bytes.
inline constexpr size_t kSecondMachineStateFixedBytes = 635520;
// The oldest version's size without its vectors' bytes.
inline constexpr size_t kOlderMachineStateFixedBytes = 635491;

// Throws std::invalid_argument with its own text; what it appended by then
// is the caller's to discard. The machine is not changed.
void write_machine_state(SimStateWriter& w, const gba::GbaBus& bus, const gba::GbaPpu& ppu);
// Stores every field into the machine as it reads it; throws
// std::invalid_argument on the first failed check, leaving the machine
// partly restored. Does not test for the end of the input (an input that
// ends where the older version does reads as that version) and does not
// re-derive the wait tables.
void read_machine_state(SimStateReader& r, gba::GbaBus& bus, gba::GbaPpu& ppu);
// The whole range as one record: false when a check fails or bytes follow
// (the machine is then in no defined state); on true the wait tables are
// re-derived from the restored registers. Other exceptions pass through.
bool load_machine_state(gba::GbaBus& bus, gba::GbaPpu& ppu, const uint8_t* data, size_t size);
std::vector<uint8_t> machine_state_bytes(const gba::GbaBus& bus, const gba::GbaPpu& ppu);

}  // namespace gbaostrel
