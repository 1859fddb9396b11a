// The records a netplay match starts from: one player's save and clock seed
// ("GBSV") and the host's assembly of every player's record ("GBSA"), with
// the checks that a record fits the machine it is applied to. Every failure
// is an exception with the whole message; a record is applied only after it
// passed every check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/multiplayer/multiplayer_session.h"

namespace gbaostrel {

inline constexpr size_t kStartupSaveBound = 131072;
inline constexpr size_t kStartupRecordBound = 133120;
inline constexpr size_t kStartupBroadcastBound = 534528;
// The last second of 2099.
inline constexpr uint64_t kStartupLastSeed = 4102444799ull;

// 0 none, 1 Flash, 2 SRAM, 3 EEPROM, from what the machine's media enable.
uint8_t startup_save_kind(const gba::GbaSaveMedia& media);

// The machine that input seat `seat` drives; std::out_of_range beyond the
// seat list.
GbaMultiplayerSession::Machine& machine_for_seat(GbaMultiplayerSession& session, uint32_t seat);

// One player's record of its machine's save and the clock seed. Throws
// "RTC seed outside 1970..2099" for a seed beyond 2099.
std::vector<uint8_t> write_startup_player_state(const GbaMultiplayerSession::Machine& machine,
                                                const std::string& identity, uint64_t seed);

// Checks one player's record against `machine`, then loads its save (not
// marked as a change) and starts the machine's clock at its seed.
void apply_startup_player_state(GbaMultiplayerSession::Machine& machine,
                                const std::string& identity, const uint8_t* data, size_t size);

// The host's assembly of the records of seats 0, 1, ... in seat order.
std::vector<uint8_t> write_startup_assembly(const std::string& identity,
                                            const std::vector<std::vector<uint8_t>>& records);

// Checks an assembly (one record per seat of `session`, this player's own
// record byte for byte) and applies every record to its seat's machine.
void apply_startup_assembly(GbaMultiplayerSession& session, const std::string& identity,
                            uint32_t local_seat, const std::vector<uint8_t>& local_record,
                            const uint8_t* data, size_t size);

// "player 2, player 3" for the mask with bits 1 and 2 set.
std::string format_player_list(uint32_t seat_mask);

}  // namespace gbaostrel
