/*
 * Lets a program bring parts of a large image into the cartridge window by setting offset and size
 * registers and then writing a command. configure() decides whether the image needs this and
 * reset() lays out the starting pages. Bus writes pass an address filter and reach
 * write_register(), which runs map_pages() on a map command. The page table filled there is what
 * translate() reads on later cartridge accesses, and the snapshot functions carry it together with
 * the registers.
 */
#include "gba/mapper/matrix_mapper.h"

#include <algorithm>

#include "gba/bus/plain_rom_bytes.h"

namespace gba {

namespace {

constexpr uint64_t kAddressableRom = 0x2000000;

}  // namespace

void GbaMatrixMapper::configure(const uint8_t* bytes, uint64_t image_size) {
    rom_size = image_size;
    // The size test comes before the byte at 0xAC is read, so a short image is not read past its
    // end. An image of exactly 32 MiB leaves the mapper off.
    enabled = bytes != nullptr && image_size > kAddressableRom && bytes[0xAC] == 'M';
    reset();
}

void GbaMatrixMapper::reset() {
    note_plain_code_changed();  // the switch may have turned (configure)
    maps = 0;
    highest_physical_end = 0;
    std::fill(std::begin(pages), std::end(pages), 0u);
    command = 0;
    physical_offset = 0;
    virtual_offset = 0;
    size = 0x1000;
    // The first call maps pages 0-7 to image offsets 0-0xFFF, the second maps pages 8-15 to
    // 0x200-0x11FF. Calling map_pages() directly leaves the maps counter at 0.
    if (enabled) {
        map_pages();
        physical_offset = 0x200;
        virtual_offset = 0x1000;
        map_pages();
    }
}

bool GbaMatrixMapper::map_pages() {
    constexpr uint32_t kPageBits = 0x1E00;  // multiples of 512 below 8 KiB
    // A refused request changes no page. Size can be at most 0x1E00, so filling the whole window
    // takes two commands. Offset 0x1E00 with size 0x400 would end at 0x21FF and is refused.
    if ((virtual_offset & ~kPageBits) != 0 || (size & ~kPageBits) != 0 || size == 0 ||
        virtual_offset + size - 1 >= kWindowSize) {
        return false;
    }
    const uint32_t first = virtual_offset >> 9;
    for (uint32_t k = 0; k < size / kPageSize; ++k) {
        pages[(first + k) & (kPageCount - 1)] = physical_offset + kPageSize * k;
    }
    // Summed in 64 bits so the end cannot wrap before it is clamped. The field keeps the furthest
    // end mapped since the last reset.
    const uint64_t end = static_cast<uint64_t>(physical_offset) + size;
    highest_physical_end = static_cast<uint32_t>(
        std::max<uint64_t>(highest_physical_end, std::min<uint64_t>(end, 0xFFFFFFFFu)));
    return true;
}

void GbaMatrixMapper::write_register(uint32_t reg, uint32_t value) {
    switch (reg) {
        case 0x00:
            command = value;
            // Both 0x01 and 0x11 start a mapping with the registers as they stand, so offsets and
            // size must be written first. The command is stored even when the mapping is refused,
            // but maps counts successes.
            if ((value & ~0x10u) == 1 && map_pages()) {
                ++maps;
            }
            break;
        case 0x04:
            physical_offset = value & 0x3FFFFFF;
            break;
        case 0x08:
            virtual_offset = value & 0x7FFFFF;
            break;
        case 0x0C:
            if (value != 0) {
                // The register counts 512-byte pages while the field holds bytes: 8 becomes
                // 0x1000. Writing zero keeps the previous size.
                size = value << 9;
            }
            break;
        default:
            break;
    }
}

void GbaMatrixMapper::write32(uint32_t address, uint32_t value) {
    if (enabled && is_register_address(address)) {
        // The mask drops the higher address bits, so the four registers repeat every 64 bytes
        // within the 256-byte block.
        write_register(address & 0x3C, value);
    }
}

void GbaMatrixMapper::write16(uint32_t address, uint16_t value) {
    if (!enabled || !is_register_address(address)) {
        return;
    }
    const uint32_t reg = address & 0x3C;
    uint32_t stored = 0;
    switch (reg) {
        case 0x00:
            stored = command;
            break;
        case 0x04:
            stored = physical_offset;
            break;
        case 0x08:
            stored = virtual_offset;
            break;
        case 0x0C:
            stored = size;
            break;
        default:
            return;
    }
    write_register(reg, (stored & 0xFFFF0000u) | value);
}

void GbaMatrixMapper::save_state(SnapshotWriter& w) const {
    // The layout adds up to kStateSize: 1 + 8 + 6 * 4 + 16 * 4 = 97 bytes. load_state reads in the
    // same order.
    snapshot_put_u8(w, enabled);
    snapshot_put_u64(w, rom_size);
    snapshot_put_u32(w, command);
    snapshot_put_u32(w, physical_offset);
    snapshot_put_u32(w, virtual_offset);
    snapshot_put_u32(w, size);
    snapshot_put_u32(w, maps);
    snapshot_put_u32(w, highest_physical_end);
    for (uint32_t page : pages) {
        snapshot_put_u32(w, page);
    }
}

bool GbaMatrixMapper::load_state(SnapshotReader& r) {
    if (r.remaining() < kStateSize) {
        return false;
    }
    // Filled apart from the live mapper, which is then replaced in one assignment.
    GbaMatrixMapper loaded;
    const bool saved_enabled = r.read_u8() != 0;
    const uint64_t saved_size = r.read_u64();
    loaded.command = r.read_u32();
    loaded.physical_offset = r.read_u32();
    loaded.virtual_offset = r.read_u32();
    loaded.size = r.read_u32();
    loaded.maps = r.read_u32();
    loaded.highest_physical_end = r.read_u32();
    for (uint32_t& page : loaded.pages) {
        page = r.read_u32();
    }
    // The image size comes from the present cartridge, not the snapshot; the saved size serves as
    // a check that both are the same length.
    loaded.rom_size = rom_size;
    loaded.enabled = saved_enabled && rom_size > kAddressableRom && saved_size == rom_size;
    if (!loaded.enabled) {
        // With enabled false, reset() clears the loaded registers and pages and maps nothing.
        loaded.reset();
    }
    *this = loaded;
    note_plain_code_changed();
    return true;
}

}  // namespace gba
