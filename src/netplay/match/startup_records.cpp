/*
 * Packs a machine's save image and clock seed into a byte record, unpacks such a record into a
 * machine, and bundles one record per seat into an assembly. Writer and reader of each format go
 * through the same fields in the same order, so a change to one side needs the matching change on
 * the other. Applying an assembly first parses it whole and compares the local player's record,
 * and only then passes each record to the per-player apply, which checks it against its machine
 * before it touches the save or clock.
 */
#include "netplay/match/startup_records.h"

#include <stdexcept>

#include "gba/state/sim_state_stream.h"

namespace gbaostrel {
namespace {

constexpr char kPlayerMagic[4] = {'G', 'B', 'S', 'V'};
constexpr char kAssemblyMagic[4] = {'G', 'B', 'S', 'A'};
// Both formats share this number, so raising it changes the header of the player record and of the
// assembly together.
constexpr uint32_t kVersion = 2;

std::vector<uint8_t> save_image(const gba::GbaSaveMedia& media, uint8_t kind) {
    switch (kind) {
        case 1:
            return media.flash_bytes();
        case 2:
            return media.sram_bytes();
        case 3:
            return media.eeprom_bytes();
        default:
            return {};
    }
}

// For kind 0 the size is 0, which matches the empty image save_image returns, so a machine without
// save media passes the size check too.
uint64_t save_image_size(const gba::GbaSaveMedia& media, uint8_t kind) {
    switch (kind) {
        case 1:
            return media.flash_size;
        case 2:
            return media.sram_size;
        case 3:
            return media.eeprom_size;
        default:
            return 0;
    }
}

// Kind 0 succeeds without loading; the caller has by then required an empty image for it.
bool load_save_image(gba::GbaSaveMedia& media, uint8_t kind, const std::vector<uint8_t>& image) {
    switch (kind) {
        case 1:
            return media.load_flash(image.data(), image.size());
        case 2:
            return media.load_sram(image.data(), image.size());
        case 3:
            return media.load_eeprom(image.data(), image.size());
        default:
            return true;
    }
}

[[noreturn]] void refuse_fit() {
    throw std::invalid_argument("peer save/RTC configuration mismatch");
}

}  // namespace

// The order of the tests decides when more than one medium is enabled: Flash wins over SRAM, SRAM
// over EEPROM. The kind is written into the record and compared on apply, so a changed order would
// make peers refuse each other.
uint8_t startup_save_kind(const gba::GbaSaveMedia& media) {
    if (media.flash_enabled) return 1;
    if (media.sram_enabled) return 2;
    if (media.eeprom_enabled) return 3;
    return 0;
}

// A seat is not a machine number: with seats {1, 0}, seat 0 drives machine 1.
GbaMultiplayerSession::Machine& machine_for_seat(GbaMultiplayerSession& session, uint32_t seat) {
    return session.machine(session.config().seats.at(seat));
}

std::vector<uint8_t> write_startup_player_state(const GbaMultiplayerSession::Machine& machine,
                                                const std::string& identity, uint64_t seed) {
    if (seed > kStartupLastSeed) throw std::invalid_argument("RTC seed outside 1970..2099");
    const gba::GbaSaveMedia& media = machine.bus.save;
    const uint8_t kind = startup_save_kind(media);
    SimStateWriter w;
    w.write_header(kPlayerMagic, kVersion);
    w.write_vector(identity.data(), identity.size(), kSimStateIdentityBound);
    w.write_u32(static_cast<uint32_t>(machine.id));
    w.write_vector(machine.program_identity.data(), machine.program_identity.size(),
                   kSimStateIdentityBound);
    w.write_vector(machine.cartridge_identity.data(), machine.cartridge_identity.size(),
                   kSimStateIdentityBound);
    w.write_u8(kind);
    w.write_u64(seed);
    w.write_vector(save_image(media, kind), kStartupSaveBound);
    // bytes is a member of w, so a plain return would copy it; the move hands the buffer over.
    return std::move(w.bytes);
}

void apply_startup_player_state(GbaMultiplayerSession::Machine& machine,
                                const std::string& identity, const uint8_t* data, size_t size) {
    SimStateReader r(data, size);
    r.expect_header(kPlayerMagic, kVersion);
    r.expect_identity(identity);
    // The record carries its machine's id, so a record placed at another machine's seat is
    // refused.
    if (r.read_u32() != static_cast<uint32_t>(machine.id))
        throw std::invalid_argument("simulation state identity mismatch");
    r.expect_identity(machine.program_identity);
    r.expect_identity(machine.cartridge_identity);
    const uint8_t kind = r.read_u8();
    const uint64_t seed = r.read_u64();
    const std::vector<uint8_t> image = r.read_vector(kStartupSaveBound);
    gba::GbaSaveMedia& media = machine.bus.save;
    // The bytes come from a peer, so the seed limit is checked again here. The image must have
    // exactly the size of the enabled medium, and no byte may follow it.
    if (!r.at_end() || kind != startup_save_kind(media) ||
        image.size() != save_image_size(media, kind) || seed > kStartupLastSeed)
        refuse_fit();
    // Everything that can be checked without changing the machine has passed by now; the dirty
    // flag and the clock change only if the load succeeds.
    if (!load_save_image(media, kind, image))
        throw std::invalid_argument("invalid peer save image");
    media.dirty = false;
    machine.bus.rtc.use_cycle_clock(static_cast<int64_t>(seed), 0);
}

// No seat number is stored: a record's position in the vector is its seat.
std::vector<uint8_t> write_startup_assembly(const std::string& identity,
                                            const std::vector<std::vector<uint8_t>>& records) {
    SimStateWriter w;
    w.write_header(kAssemblyMagic, kVersion);
    w.write_vector(identity.data(), identity.size(), kSimStateIdentityBound);
    w.write_u32(static_cast<uint32_t>(records.size()));
    for (const std::vector<uint8_t>& record : records) w.write_vector(record, kStartupRecordBound);
    return std::move(w.bytes);
}

void apply_startup_assembly(GbaMultiplayerSession& session, const std::string& identity,
                            uint32_t local_seat, const std::vector<uint8_t>& local_record,
                            const uint8_t* data, size_t size) {
    const size_t players = session.config().seats.size();
    SimStateReader r(data, size);
    r.expect_header(kAssemblyMagic, kVersion);
    r.expect_identity(identity);
    if (r.read_u32() != players) throw std::invalid_argument("simulation state identity mismatch");
    std::vector<std::vector<uint8_t>> records;
    for (size_t seat = 0; seat < players; ++seat)
        records.push_back(r.read_vector(kStartupRecordBound));
    if (!r.at_end()) throw std::runtime_error("trailing startup assembly data");
    // The range test has to come first, as it guards the index into records.
    if (local_seat >= players || records[local_seat] != local_record)
        throw std::runtime_error("host did not assemble this player's exact save and clock");
    // Records are applied one seat at a time, so an exception at seat 2 leaves seats 0 and 1
    // already loaded.
    for (uint32_t seat = 0; seat < players; ++seat)
        apply_startup_player_state(machine_for_seat(session, seat), identity, records[seat].data(),
                                   records[seat].size());
}

// Bits count from 0 and players from 1, so mask 0x5 gives "player 1, player 3"; an empty mask
// gives an empty string.
std::string format_player_list(uint32_t seat_mask) {
    std::string list;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((seat_mask & (1u << bit)) == 0) continue;
        list += list.empty() ? "player " : ", player ";
        list += std::to_string(bit + 1);
    }
    return list;
}

}  // namespace gbaostrel
