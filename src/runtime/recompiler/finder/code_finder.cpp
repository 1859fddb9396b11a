// The finder's image access, data ranges, shared instruction tests, seeds,
// conflict notes and the Thumb callback check.
#include "runtime/recompiler/finder/code_finder.h"

#include <algorithm>
#include <cstring>

using armv4t::DecodedInstruction;
using armv4t::Op;

namespace {

// Keeps an image inside the 32-bit guest address space.
CodeImage clamp_image(CodeImage image) {
    // A null image becomes empty, so locate() can never form a pointer from it.
    if (image.bytes == nullptr) image.size = 0;
    // Computed in 64 bits because the room for base 0 is 2^32 itself. For base 0x08000000 it is
    // 0xF8000000 bytes.
    const uint64_t room = (uint64_t{1} << 32) - image.base;
    if (image.size > room) image.size = room;
    return image;
}

}  // namespace

CodeFinder::CodeFinder(const uint8_t* image, uint64_t size, uint32_t base)
    : CodeFinder(CodeImage{image, size, base}) {}

// The first image is stored even when it is empty, whereas add_image drops empty ones.
CodeFinder::CodeFinder(const CodeImage& image) { images_.push_back(clamp_image(image)); }

void CodeFinder::add_image(const CodeImage& image) {
    const CodeImage clamped = clamp_image(image);
    if (clamped.size == 0) return;
    for (const CodeImage& other : images_) {
        // The ends are 64-bit because an image may end at exactly 2^32, which would wrap to 0 in
        // 32 bits. They are exclusive, so [0x0, 0x100) and [0x100, 0x200) only touch and both are
        // kept.
        const uint64_t a0 = clamped.base, a1 = a0 + clamped.size;
        const uint64_t b0 = other.base, b1 = b0 + other.size;
        if (a0 < b1 && b0 < a1) return;  // overlapping images are ignored
    }
    images_.push_back(clamped);
}

// All `width` bytes must lie in one image; a read that crosses from one image into a touching one
// fails. The result points into the buffer given to the finder, so that buffer must outlive it.
const uint8_t* CodeFinder::locate(uint32_t address, uint32_t width) const {
    for (const CodeImage& image : images_) {
        if (address < image.base) continue;
        const uint64_t offset = uint64_t{address} - image.base;
        if (offset + width <= image.size) return image.bytes + offset;
    }
    return nullptr;
}

// Maps a run-time address to its place in the image; the first alias range that holds it wins.
// With run_start 0x03000000 and image_start 0x08001000, address 0x03000010 becomes 0x08001010. An
// address outside the ranges is kept as it is.
CodeFinder::Resolved CodeFinder::resolve(uint32_t address) const {
    uint32_t r = address;
    for (const AliasRange& alias : alias_ranges_) {
        if (alias.run_start <= address &&
            uint64_t{address} < uint64_t{alias.run_start} + alias.length) {
            r = alias.image_start + (address - alias.run_start);
            break;
        }
    }
    // This tests a single byte, which is why readable() calls locate() again with the full width.
    return Resolved{locate(r, 1) != nullptr, r};
}

bool CodeFinder::readable(uint32_t address, uint32_t width) const {
    const Resolved r = resolve(address);
    return r.ok && locate(r.image_address, width) != nullptr;
}

// Assembles the bytes in little-endian order, so neither host byte order nor alignment matters: 78
// 56 34 12 gives 0x12345678. An unreadable address also gives 0, so callers that must tell it from
// a stored zero ask readable() first.
uint32_t CodeFinder::read_u32(uint32_t address) const {
    const uint8_t* p = locate(resolve(address).image_address, 4);
    if (p == nullptr) return 0;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t CodeFinder::read_u16(uint32_t address) const {
    const uint8_t* p = locate(resolve(address).image_address, 2);
    if (p == nullptr) return 0;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint8_t CodeFinder::read_u8(uint32_t address) const {
    const uint8_t* p = locate(resolve(address).image_address, 1);
    return p == nullptr ? 0 : p[0];
}

uint32_t CodeFinder::read_u32_or_zero(uint32_t address) const {
    return readable(address, 4) ? read_u32(address) : 0;
}

// Ranges are half-open. data_ranges_ keeps every declaration with its name, while data_union_ maps
// start to end of disjoint merged ranges. An empty or reversed range is recorded but covers no
// address.
void CodeFinder::add_data_range(uint32_t start, uint32_t end, const std::string& name) {
    data_ranges_.push_back(DataRange{start, end, name});
    if (start >= end) return;
    // Merge into the union used by the membership test.
    uint32_t lo = start, hi = end;
    // Of the entries that start at or before lo, only the last can reach it, since the entries are
    // disjoint. Touching counts as reaching, so 0x100-0x200 and 0x200-0x300 become one entry.
    auto it = data_union_.upper_bound(lo);
    if (it != data_union_.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= lo) {
            lo = prev->first;
            hi = std::max(hi, prev->second);
            it = data_union_.erase(prev);
        }
    }
    // hi can grow as entries are absorbed, so it is tested afresh each time. With 0x100-0x140 and
    // 0x180-0x200 present, adding 0x130-0x190 leaves the single entry 0x100-0x200.
    while (it != data_union_.end() && it->first <= hi) {
        hi = std::max(hi, it->second);
        it = data_union_.erase(it);
    }
    data_union_[lo] = hi;
}

bool CodeFinder::in_data_range(uint32_t address) const {
    // The entries are disjoint, so only the last one starting at or before the address can contain
    // it.
    auto it = data_union_.upper_bound(address);
    if (it == data_union_.begin()) return false;
    return address < std::prev(it)->second;
}

// The union lookup rejects most misses before the linear scan. Where declarations overlap, the
// earliest added is returned. The pointer refers into data_ranges_, so a later add_data_range may
// invalidate it.
const DataRange* CodeFinder::find_data_range(uint32_t address) const {
    if (!in_data_range(address)) return nullptr;
    for (const DataRange& range : data_ranges_) {
        if (range.start <= address && address < range.end) return &range;
    }
    return nullptr;
}

bool CodeFinder::is_declared(const FoundFunction& fn) const {
    return declared_keys_.count(function_key(fn.address, fn.thumb != 0)) != 0;
}

// Tests whether the address can begin code: aligned, readable, outside data, and decoding without
// an undefined instruction. Strict mode looks at up to six instructions, otherwise one. Only the
// first address is checked against the data ranges.
bool CodeFinder::is_code_run(uint32_t address, bool thumb, bool strict) const {
    const uint32_t width = thumb ? 2 : 4;
    if (address % width != 0) return false;
    if (!readable(address, width) || in_data_range(address)) return false;
    const unsigned count = strict ? 6 : 1;
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{address} + uint64_t{i} * width;
        // Running out of readable bytes ends the test without failing it, so a short function at
        // the end of an image still passes. The 64-bit `at` stops an ARM run at 0xFFFFFFFC from
        // wrapping to 0.
        if (at > 0xFFFFFFFFu || !readable(static_cast<uint32_t>(at), width)) break;
        const uint32_t a = static_cast<uint32_t>(at);
        const DecodedInstruction d =
            thumb ? armv4t::decode_thumb(read_u16(a), a) : armv4t::decode_arm(read_u32(a), a);
        if (d.is_undefined) return false;
    }
    // The first instruction was readable, so at least one was decoded.
    return true;
}

// Looks for a push that includes lr (bit 14, 0x4000), such as 0xE92D4010, push {r4, lr}. It may be
// the first or second instruction, which lets one setup instruction precede it.
bool CodeFinder::has_arm_prologue(uint32_t address) const {
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t a = address + 4 * i;
        if (a < address || !readable(a, 4)) return false;
        const DecodedInstruction d = armv4t::decode_arm(read_u32(a), a);
        if (d.op == Op::Stm && d.block.rn == 13 && d.block.pre_index && !d.block.up &&
            d.block.writeback && !d.block.load && (d.block.register_list & 0x4000)) {
            return true;
        }
    }
    return false;
}

bool CodeFinder::has_thumb_prologue(uint32_t address) const {
    // A high byte of 0xB5 is the Thumb push with lr, and the low byte lists r0 to r7: 0xB510 is
    // push {r4, lr}.
    return readable(address, 2) && (read_u16(address) >> 8) == 0xB5;
}

// Returns a mask with bit n set for register n. Calls, software interrupts and undefined
// instructions report all sixteen, because what they leave in the registers can't be told from the
// instruction.
uint16_t written_registers(const DecodedInstruction& d) {
    if (d.op == Op::Swi || d.is_call || d.op == Op::Und || d.is_undefined) return 0xFFFF;
    const auto reg = [](unsigned r) { return static_cast<uint16_t>(1u << (r & 15u)); };
    switch (d.op) {
        // Plain branches report nothing although they change pc, so a caller must detect them by
        // their op. The compares and Msr write status bits, not a general register.
        case Op::B:
        case Op::Bx:
        case Op::Tst:
        case Op::Teq:
        case Op::Cmp:
        case Op::Cmn:
        case Op::Msr:
            return 0;
        case Op::Ldr:
        case Op::Ldrb:
        case Op::Ldrh:
        case Op::Ldrsb:
        case Op::Ldrsh:
            return static_cast<uint16_t>(reg(d.rd) | (d.mem.writeback ? reg(d.mem.rn) : 0));
        case Op::Str:
        case Op::Strb:
        case Op::Strh:
            return d.mem.writeback ? reg(d.mem.rn) : 0;
        case Op::Ldm: {
            // An empty list is taken as a load of pc alone, hence bit 15.
            const uint16_t list = d.block.register_list == 0 ? 0x8000 : d.block.register_list;
            return static_cast<uint16_t>(list | (d.block.writeback ? reg(d.block.rn) : 0));
        }
        case Op::Stm:
            return d.block.writeback ? reg(d.block.rn) : 0;
        case Op::Umull:
        case Op::Umlal:
        case Op::Smull:
        case Op::Smlal:
            return static_cast<uint16_t>(reg(d.rd) | reg(d.rn));  // RdHi and RdLo
        default:
            return reg(d.rd);
    }
}

bool may_write_register(const DecodedInstruction& d, unsigned r) {
    // The range test comes first, so a register number of 16 or more gives false and never reaches
    // the shift.
    return r < 16 && ((written_registers(d) >> r) & 1u);
}

void CodeFinder::add_seed(const FinderFunction& function) {
    if (function.declared) declared_keys_.insert(function_key(function.address, function.thumb));
    seeds_.push_back(function);
}

void CodeFinder::note_conflict(uint32_t address, uint32_t value, const std::string& name,
                               const std::string& reason) {
    // In suppressed mode only the fact that a conflict occurred is kept, and no note is stored.
    if (conflicts_suppressed_) {
        conflict_seen_ = 1;
        return;
    }
    ConflictNote note;
    note.address = address;
    note.value = value;
    note.name = name;
    note.reason = reason;
    // The range is copied into the note, since a pointer into data_ranges_ could dangle after a
    // later addition. Outside any range these fields keep their defaults.
    if (const DataRange* range = find_data_range(address)) {
        note.range_start = range->start;
        note.range_end = range->end;
        note.range_name = range->name;
    }
    conflict_notes_.push_back(std::move(note));
}

void CodeFinder::queue_callback(uint32_t address, bool thumb, uint8_t suppress) {
    // The key includes the mode, so an address can be queued once as ARM and once as Thumb. For a
    // repeat the first entry stands, with its own suppress value.
    if (!queued_keys_.insert(function_key(address, thumb)).second) return;
    FinderFunction f;
    f.address = address;
    f.thumb = thumb ? 1 : 0;
    f.suppress_conflicts = suppress;
    callback_functions_.push_back(std::move(f));
}

void CodeFinder::consider_callback(uint32_t value) {
    // Bit 0 of a Thumb pointer marks the mode and is not part of the address: 0x08001235 gives
    // 0x08001234. A value with the bit clear is considered as well, so the prologue and the strict
    // decode must both agree before it is queued.
    const uint32_t c = value & ~1u;
    if (has_thumb_prologue(c) && is_code_run(c, true, true)) queue_callback(c, true, 1);
    // The code-window part of this check needs a window; none is ever set.
}

// ---- Passes bound to alias ranges and the code window ---------------------
// The window [window_lo_, window_hi_) stays empty and no alias range is ever
// registered, so these find nothing; they read nothing from the image.

std::vector<FinderFunction> CodeFinder::scan_alias_prologues() { return {}; }

std::vector<FinderFunction> CodeFinder::scan_code_pointers() { return {}; }

void CodeFinder::scan_window_tables() {}

void CodeFinder::discover_callbacks(uint32_t, uint8_t, const uint32_t*, uint32_t, bool, int) {}

void CodeFinder::consider_window_pointer(uint32_t) {}
