// The inspection and memory commands: registers, symbols, memory and I/O
// reads, write_mem, the page mapper, the sound driver, the picture unit's
// registers and picture, a digest of the memory, counters and misses. None
// of them runs the guest.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "gba/apu/mp2k/mp2k_scan.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "gba/ppu/hd_renderer.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/debug_server/tcp_debug_commands.h"

namespace {

using gba::GbaBus;

// The writable arrays in the order write_mem tries them.
constexpr uint64_t kBases[] = {0x2000000, 0x3000000, 0x5000000, 0x6000000, 0x7000000};
// Runs parallel to kBases and to the Array enum: one index picks base, size and bytes. A new array
// has to be added at the same position in all three, and to array_bytes as well.
constexpr uint64_t kSizes[] = {GbaBus::kEwramSize, GbaBus::kIwramSize, GbaBus::kPaletteSize,
                               GbaBus::kVramSize, GbaBus::kOamSize};
// write_mem loops from kEwram to kOam, so these two must remain the first and the last entry.
enum Array : size_t { kEwram, kIwram, kPalette, kVram, kOam };

// An index outside the enum falls to OAM rather than failing, so callers must pass Array values
// only.
uint8_t* array_bytes(GbaBus& bus, size_t which) {
    switch (which) {
        case kEwram:
            return bus.ewram;
        case kIwram:
            return bus.iwram;
        case kPalette:
            return bus.palette;
        case kVram:
            return bus.vram;
        default:
            return bus.oam;
    }
}

void append_u64(std::string& reply, const char* format, uint64_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
    reply += text;
}

// addr as an offset when below the base, else as a guest address; the
// whole range must lie in the array (no clipping).
void read_region(const std::string& line, std::string& reply, const uint8_t* bytes, uint64_t base,
                 uint64_t size) {
    uint64_t addr = 0, len = 0;
    if (!tcp_debug_find_number(line, "\"addr\"", &addr) ||
        !tcp_debug_find_number(line, "\"len\"", &len))
        return tcp_debug_error(reply, "missing addr/len");
    // Makes offsets and guest addresses equivalent: for EWRAM, 0x10 and 0x2000010 both give
    // position 16. An address belonging to a lower region is taken as an offset too, and is then
    // normally too large to pass the range test.
    const uint64_t position = addr < base ? addr : addr - base;
    // The position is tested first so that size - position cannot wrap below zero. A position
    // equal to the size passes with len 0 and gives empty data.
    if (position > size || len > size || len > size - position)
        return tcp_debug_error(reply, "out of range");
    reply = "{\"ok\":true";
    // Reports the guest address in both cases, so a client that sent an offset learns where it
    // points.
    append_u64(reply, ",\"base\":%llu", position + base);
    append_u64(reply, ",\"len\":%llu,\"data\":", len);
    tcp_debug_append_hex(reply, bytes + position, static_cast<size_t>(len));
    reply += '}';
}

void read_array(const std::string& line, const TcpDebugCallbacks& cb, std::string& reply,
                size_t which) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    read_region(line, reply, array_bytes(*cb.bus, which), kBases[which], kSizes[which]);
}

// Joins two halfwords, the lower address giving the low 16 bits: offset 0x28 reads 0x28 and 0x2A.
// With 0x5678 and 0x1234 there the result is 0x12345678.
uint32_t io_read32(gba::GbaIo& io, uint32_t offset) {
    return io.read16(offset) | (static_cast<uint32_t>(io.read16(offset + 2)) << 16);
}

// One hex byte as the text's two characters give it: an unsigned base-16
// conversion, so "zz" is 0 and "-1" is 0xFF.
uint8_t hex_byte(const char* pair) {
    // The pair lies inside a longer run of digits, and strtoull would read on through the rest;
    // the copy with its own terminator limits it to two characters.
    const char text[3] = {pair[0], pair[1], '\0'};
    return static_cast<uint8_t>(std::strtoull(text, nullptr, 16));
}

// The start value for the five array hashes and for the combined one. Changing it or the
// multiplier changes all digests, so they could no longer be compared with ones recorded earlier.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Each byte is mixed in before the multiplication, which makes the result depend on order as well
// as content. The running hash is passed in and returned, and a count of 0 gives it back
// unchanged.
uint64_t fnv_bytes(uint64_t h, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

uint64_t fnv_word(uint64_t h, uint64_t value) {
    // Feeds the low byte first by shifting, so the digest does not depend on the host's byte
    // order: 0x0102 goes in as 02, 01 and six zeros.
    for (int i = 0; i < 8; ++i) h = (h ^ ((value >> (8 * i)) & 0xFF)) * kFnvPrime;
    return h;
}

// Picks a picture in up to two stages, a native one first and then, for the presentation, the
// high-resolution surface in its place. The size fields and the pixel pointer must change
// together, because the hex dump reads exactly `bytes` bytes from `pixels`.
void screenshot(const TcpDebugCallbacks& cb, std::string& reply, bool presentation) {
    if (cb.bus == nullptr || cb.ppu == nullptr) return tcp_debug_error(reply, "ppu unavailable");
    const gba::GbaPpu& ppu = *cb.ppu;
    gba::GbaBus& bus = *cb.bus;
    uint32_t w = ppu.view_width();
    uint32_t h = ppu.view_height();
    // Three bytes per pixel with no row padding: a 240 by 160 view takes 115200 bytes.
    size_t bytes = static_cast<size_t>(w) * h * 3;
    std::vector<uint8_t> rendered;
    const uint8_t* pixels = ppu.presented_frame();
    // Before a first finished frame there is nothing to show, so one is drawn from the present
    // registers and memory into a local buffer. `rendered` is declared outside this block because
    // `pixels` still points into it when the reply is built.
    if (!ppu.frame_ready() || pixels == nullptr) {
        rendered.assign(bytes, 0);
        ppu.render_frame(rendered.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam,
                         bus.palette);
        pixels = rendered.data();
    }
    // The presentation's picture: the internal-resolution surface once the
    // renderer has drawn one whole, else the native picture.
    const gba::GbaHdRenderer* hd = presentation ? ppu.hd_renderer() : nullptr;
    // Having a renderer is not enough: until its surface is ready the native picture chosen above
    // stays in place, with its own width and height.
    if (hd != nullptr && hd->surface_ready() && hd->presented_surface() != nullptr) {
        pixels = hd->presented_surface();
        w = hd->surface_width();
        h = hd->surface_height();
        bytes = static_cast<size_t>(w) * h * 3;
    }
    reply = "{\"ok\":true";
    append_u64(reply, ",\"w\":%llu", w);
    append_u64(reply, ",\"h\":%llu", h);
    if (presentation) {
        // The scale is the renderer's setting, not proof of what was sent: with a renderer whose
        // surface is not yet ready, the native picture goes out beside that scale. Without a
        // renderer the fields read 1, 0 and 0.
        append_u64(reply, ",\"scale\":%llu", hd ? hd->scale() : 1);
        append_u64(reply, ",\"affine_lines\":%llu", hd ? hd->affine_lines : 0);
        append_u64(reply, ",\"samples\":%llu", hd ? hd->samples : 0);
    }
    reply += ",\"data\":";
    tcp_debug_append_hex(reply, pixels, bytes);
    reply += '}';
}

}  // namespace

// This and the four readers below differ only in the index, which selects the array, its base
// address and its size together.
void tcp_debug_cmd_read_ewram(const std::string& l, const TcpDebugCallbacks& cb, std::string& r) {
    read_array(l, cb, r, kEwram);
}
void tcp_debug_cmd_read_iwram(const std::string& l, const TcpDebugCallbacks& cb, std::string& r) {
    read_array(l, cb, r, kIwram);
}
void tcp_debug_cmd_read_pal(const std::string& l, const TcpDebugCallbacks& cb, std::string& r) {
    read_array(l, cb, r, kPalette);
}
void tcp_debug_cmd_read_vram(const std::string& l, const TcpDebugCallbacks& cb, std::string& r) {
    read_array(l, cb, r, kVram);
}
void tcp_debug_cmd_read_oam(const std::string& l, const TcpDebugCallbacks& cb, std::string& r) {
    read_array(l, cb, r, kOam);
}

void tcp_debug_cmd_read_rom(const std::string& line, const TcpDebugCallbacks& cb,
                            std::string& reply) {
    // The ROM is not among the arrays of kBases, as its pointer and size come from the bus at run
    // time; both are checked before read_region relies on them. For the same reason write_mem
    // cannot reach it.
    if (cb.bus == nullptr || cb.bus->rom == nullptr || cb.bus->rom_size == 0)
        return tcp_debug_error(reply, "ROM unavailable");
    read_region(line, reply, cb.bus->rom, 0x8000000, cb.bus->rom_size);
}

void tcp_debug_cmd_read_io(const std::string& line, const TcpDebugCallbacks& cb,
                           std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    uint64_t addr = 0, len = 0;
    if (!tcp_debug_find_number(line, "\"addr\"", &addr) ||
        !tcp_debug_find_number(line, "\"len\"", &len))
        return tcp_debug_error(reply, "missing addr/len");
    constexpr uint64_t kIoSize = 1024;
    // Same rule as in read_region: from 0x4000000 up the value is a guest address, below that an
    // offset. Both 6 and 0x4000006 mean VCOUNT.
    const uint64_t offset = addr > 0x3FFFFFF ? addr - 0x4000000 : addr;
    // Holds len to 1024 before the buffer is allocated, and checks offset first so that the
    // subtraction cannot wrap.
    if (offset > kIoSize || len > kIoSize || len > kIoSize - offset)
        return tcp_debug_error(reply, "out of range");
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    // Goes through the I/O block's read8 instead of copying its register array, so the client gets
    // the values that accessor gives.
    for (uint64_t i = 0; i < len; ++i)
        bytes[i] = cb.bus->io.read8(static_cast<uint32_t>(offset + i));
    reply = "{\"ok\":true";
    append_u64(reply, ",\"base\":%llu", offset + 0x4000000);
    append_u64(reply, ",\"len\":%llu,\"data\":", len);
    tcp_debug_append_hex(reply, bytes.data(), bytes.size());
    reply += '}';
}

// Finds the one array that holds the whole range and writes there. Unlike the readers it takes no
// offsets: addr 16 lies below every base and is refused. A range crossing the end of an array is
// refused whole, before a byte is written.
void tcp_debug_cmd_write_mem(const std::string& line, const TcpDebugCallbacks& cb,
                             std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    uint64_t addr = 0;
    std::string hex;
    // Two characters make one byte, so an odd count is refused. The characters themselves are not
    // checked here; hex_byte turns each pair into some value.
    if (!tcp_debug_find_number(line, "\"addr\"", &addr) ||
        !tcp_debug_find_string(line, "\"hex\"", &hex) || hex.empty() || hex.size() % 2 != 0)
        return tcp_debug_error(reply, "missing addr/hex");
    const uint64_t len = hex.size() / 2;
    // Written so that no sum can wrap: addr 2^64-1 with two bytes is refused.
    for (size_t which = kEwram; which <= kOam; ++which) {
        const uint64_t base = kBases[which], size = kSizes[which];
        // With size 1024 and two bytes, the last accepted start is base + 1022; at base + 1023 the
        // test 1023 > 1022 moves on to the next array.
        if (addr < base || len > size || addr - base > size - len) continue;
        uint8_t* bytes = array_bytes(*cb.bus, which) + (addr - base);
        // Both notices are given for whichever array matched, work RAM included, and come before
        // the bytes change. Since the store below bypasses the bus's write path, they are what
        // tells the bus of it.
        cb.bus->note_video_write();
        cb.bus->note_vram_rewritten();
        for (uint64_t i = 0; i < len; ++i) bytes[i] = hex_byte(hex.data() + 2 * i);
        reply = "{\"ok\":true";
        append_u64(reply, ",\"addr\":%llu", addr);
        append_u64(reply, ",\"len\":%llu}", len);
        return;
    }
    tcp_debug_error(reply, "address range is not RAM/palette/VRAM/OAM");
}

void tcp_debug_cmd_matrix_state(const std::string&, const TcpDebugCallbacks& cb,
                                std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    const gba::GbaMatrixMapper& m = cb.bus->matrix;
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,"
                  "\"size\":%u,\"commands\":%u,\"mappings\":[",
                  m.enabled ? "true" : "false", m.command, m.physical_offset, m.virtual_offset,
                  m.size, m.maps);
    reply = text;
    // The page list is written in full even when the mapper is inactive, so clients should look at
    // "active" before using it. The comma goes in front of each entry but the first.
    for (uint32_t i = 0; i < gba::GbaMatrixMapper::kPageCount; ++i) {
        std::snprintf(text, sizeof text, "%s%u", i ? "," : "", m.pages[i]);
        reply += text;
    }
    reply += "]}";
}

// The bus composes the whole reply, so its text must be complete JSON by itself; clearing first
// keeps earlier content out of it.
void tcp_debug_cmd_m4a_dump(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    reply.clear();
    cb.bus->dump_mp2k(reply);
}

void tcp_debug_cmd_m4a_detect(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    std::vector<Mp2kDriverMatch> matches;
    // A missing ROM is no error here, unlike in read_rom: the match list stays empty and the
    // client gets ok true with an empty "sigs".
    if (cb.bus->rom != nullptr)
        matches = gba::find_mp2k_drivers(
            std::span<const uint8_t>(cb.bus->rom, static_cast<size_t>(cb.bus->rom_size)));
    reply = "{\"ok\":true,\"sigs\":[";
    char text[96];
    for (size_t i = 0; i < matches.size(); ++i) {
        std::snprintf(text, sizeof text, "%s{\"sound_main_off\":%llu,\"sound_main_ram\":%u}",
                      i ? "," : "", static_cast<unsigned long long>(matches[i].sound_main_off),
                      matches[i].sound_main_ram);
        reply += text;
    }
    reply += "]}";
}

void tcp_debug_cmd_symbol(const std::string& line, const TcpDebugCallbacks&, std::string& reply) {
    uint64_t addr = 0;
    if (!tcp_debug_find_number(line, "\"addr\"", &addr))
        return tcp_debug_error(reply, "missing addr");
    // The lookups use the low 32 bits, while the reply echoes the number as sent, so a larger addr
    // comes back whole beside the symbol of its truncated form.
    const uint32_t address = static_cast<uint32_t>(addr);
    uint32_t code_offset = 0, data_offset = 0;
    // Code and data are looked up separately, so an address may have both names, one or neither. A
    // name not found becomes null with offset 0, which keeps the same four fields in each
    // successful reply.
    const char* code = runtime_symbolize_code(address, &code_offset);
    const char* data = runtime_symbolize_data(address, &data_offset);
    reply = "{\"ok\":true";
    append_u64(reply, ",\"addr\":%llu,\"name\":", addr);
    char text[64];
    if (code) {
        reply += '"';
        reply += code;
        std::snprintf(text, sizeof text, "\",\"offset\":%u", code_offset);
        reply += text;
    } else {
        reply += "null,\"offset\":0";
    }
    reply += ",\"data_name\":";
    if (data) {
        reply += '"';
        reply += data;
        std::snprintf(text, sizeof text, "\",\"data_offset\":%u", data_offset);
        reply += text;
    } else {
        reply += "null,\"data_offset\":0";
    }
    reply += '}';
}

void tcp_debug_cmd_ppu_state(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.bus == nullptr || cb.ppu == nullptr) return tcp_debug_error(reply, "ppu unavailable");
    gba::GbaIo& io = cb.bus->io;
    reply = "{\"ok\":true";
    tcp_debug_append_field(reply, "frame", cb.ppu->frame_count);
    tcp_debug_append_field(reply, "dispcnt", io.read16(0x00));
    tcp_debug_append_field(reply, "dispstat", io.read16(0x04));
    tcp_debug_append_field(reply, "vcount", io.read16(0x06));
    char name[16];
    // Control registers lie 2 bytes apart, scroll registers 4, as each layer has an H and V pair.
    // For n = 3 this reads 0x0E, 0x1C and 0x1E.
    for (uint32_t n = 0; n < 4; ++n) {
        std::snprintf(name, sizeof name, "bg%ucnt", n);
        tcp_debug_append_field(reply, name, io.read16(0x08 + 2 * n));
        std::snprintf(name, sizeof name, "bg%uhofs", n);
        tcp_debug_append_field(reply, name, io.read16(0x10 + 4 * n));
        std::snprintf(name, sizeof name, "bg%uvofs", n);
        tcp_debug_append_field(reply, name, io.read16(0x12 + 4 * n));
    }
    // `wide` marks the affine reference points, which span two 16-bit registers and need
    // io_read32; read as 16 bits they would lose their upper half.
    static constexpr struct {
        const char* name;
        uint32_t offset;
        bool wide;
    } kFields[] = {
        {"bg2pa", 0x20, false},  {"bg2pb", 0x22, false},  {"bg2pc", 0x24, false},
        {"bg2pd", 0x26, false},  {"bg2x", 0x28, true},    {"bg2y", 0x2C, true},
        {"bg3pa", 0x30, false},  {"bg3pb", 0x32, false},  {"bg3pc", 0x34, false},
        {"bg3pd", 0x36, false},  {"bg3x", 0x38, true},    {"bg3y", 0x3C, true},
        {"win0h", 0x40, false},  {"win1h", 0x42, false},  {"win0v", 0x44, false},
        {"win1v", 0x46, false},  {"winin", 0x48, false},  {"winout", 0x4A, false},
        {"mosaic", 0x4C, false}, {"bldcnt", 0x50, false}, {"bldalpha", 0x52, false},
        {"bldy", 0x54, false},
    };
    for (const auto& field : kFields)
        tcp_debug_append_field(reply, field.name,
                               field.wide ? io_read32(io, field.offset) : io.read16(field.offset));
    reply += '}';
}

void tcp_debug_cmd_screenshot(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    screenshot(cb, reply, false);
}

void tcp_debug_cmd_presentation_screenshot(const std::string&, const TcpDebugCallbacks& cb,
                                           std::string& reply) {
    screenshot(cb, reply, true);
}

void tcp_debug_cmd_state_hash(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    const GbaBus& bus = *cb.bus;
    const uint64_t iwram = fnv_bytes(kFnvBasis, bus.iwram, GbaBus::kIwramSize);
    const uint64_t ewram = fnv_bytes(kFnvBasis, bus.ewram, GbaBus::kEwramSize);
    const uint64_t vram = fnv_bytes(kFnvBasis, bus.vram, GbaBus::kVramSize);
    const uint64_t pal = fnv_bytes(kFnvBasis, bus.palette, GbaBus::kPaletteSize);
    const uint64_t oam = fnv_bytes(kFnvBasis, bus.oam, GbaBus::kOamSize);
    // The cycle count goes into the combined hash, so two runs with equal memory but different
    // timing differ in "hash" while the five array digests agree. Compare those to tell the two
    // cases apart.
    const uint64_t cycles = g_runtime_cycles;
    uint64_t hash = kFnvBasis;
    // The order of the parts is part of the result; reordering them changes the hash for identical
    // memory.
    for (uint64_t part : {iwram, ewram, vram, pal, oam, cycles}) hash = fnv_word(hash, part);
    char text[256];
    // Digests are sent as 16-digit hex strings, since JSON readers that store numbers as doubles
    // lose bits above 2^53. The buffer must hold the full text: a longer field list needs a larger
    // one, or the closing brace is cut off.
    std::snprintf(
        text, sizeof text,
        "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\","
        "\"vram\":\"%016llx\",\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
        static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(iwram),
        static_cast<unsigned long long>(ewram), static_cast<unsigned long long>(vram),
        static_cast<unsigned long long>(pal), static_cast<unsigned long long>(oam),
        static_cast<unsigned long long>(hash));
    reply = text;
}

void tcp_debug_cmd_registers(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    uint32_t regs[17];
    // Fills 17 entries, r0 to r15 and then cpsr at index 16, so the array may not be made smaller.
    // Where step_inst merely leaves registers out, this command has nothing else to report and
    // returns an error.
    if (!tcp_debug_register_set(cb, regs)) return tcp_debug_error(reply, "cpu unavailable");
    reply = "{\"ok\":true";
    char text[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, ",\"r%d\":%u", i, regs[i]);
        reply += text;
    }
    std::snprintf(text, sizeof text, ",\"cpsr\":%u}", regs[16]);
    reply += text;
}

void tcp_debug_cmd_counters(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    // A counter the host has not wired reads as 0, so a zero alone does not show that nothing
    // happened.
    auto value = [](const uint64_t* p) { return p ? *p : 0; };
    reply = "{\"ok\":true";
    tcp_debug_append_field(reply, "steps", value(cb.steps));
    tcp_debug_append_field(reply, "irq_entries", value(cb.irq_entries));
    tcp_debug_append_field(reply, "swi_entries", value(cb.swi_entries));
    tcp_debug_append_field(reply, "halt_steps", value(cb.halt_steps));
    tcp_debug_append_field(reply, "vblank_irqs_raised", value(cb.vblank_irqs_raised));
    tcp_debug_append_field(reply, "cycles_elapsed", value(cb.cycles_elapsed));
    tcp_debug_append_field(reply, "last_step_cycles",
                           cb.last_step_cycles ? *cb.last_step_cycles : 0);
    tcp_debug_append_field(reply, "sync_frames", value(cb.sync_frames));
    reply += '}';
}

void tcp_debug_cmd_misses(const std::string&, const TcpDebugCallbacks& cb, std::string& reply) {
    if (!cb.misses_query) return tcp_debug_error(reply, "misses_query callback not wired");
    // The host supplies the complete reply, which is passed on without being checked or wrapped.
    reply = cb.misses_query();
}
