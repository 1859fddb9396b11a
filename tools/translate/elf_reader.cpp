/*
 * Parses a 32-bit little-endian ARM ELF file into the sections, functions, data objects and
 * mapping symbols that describe its code. It checks the header first, then collects the loadable
 * segments, the sections and finally the symbols, since each stage relies on tables read before
 * it. File ranges are checked before their bytes are read, and a fault ends the parse with an
 * exception that carries the caller's name for the file. The resulting lists are sorted by
 * address.
 */
#include "elf_reader.h"

#include <algorithm>
#include <stdexcept>

namespace translate {
namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kShfExec = 4;
constexpr uint32_t kPtLoad = 1;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnLoReserve = 0xFF00;
constexpr uint8_t kSttObject = 1;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kSttNotype = 0;
constexpr uint32_t kMaxSections = 65535;
// 4194304 symbols, which is 64 MiB of table at 16 bytes each.
constexpr uint32_t kMaxSymbols = 4u << 20;

// Bounds-checked access to the file's bytes. The number readers u8, u16 and u32 do no check
// themselves, so need() must have covered their range first. It holds references only, so the
// bytes and the name must outlive it.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& what) : b_(bytes), what_(what) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(what_ + ": " + why);
    }
    // Whether [offset, offset + length) lies inside the file.
    bool inside(uint64_t offset, uint64_t length) const {
        // Written with a subtraction so that no sum can overflow. In a file of 100 bytes, offset
        // 90 with length 20 fails because 20 is more than the 10 left.
        return offset <= b_.size() && length <= b_.size() - offset;
    }
    void need(uint64_t offset, uint64_t length, const char* part) const {
        if (!inside(offset, length))
            fail(std::string(part) + " lies outside the file (truncated?)");
    }
    uint8_t u8(uint64_t o) const { return b_[o]; }
    uint16_t u16(uint64_t o) const { return static_cast<uint16_t>(b_[o] | (b_[o + 1] << 8)); }
    uint32_t u32(uint64_t o) const {
        return static_cast<uint32_t>(b_[o]) | (static_cast<uint32_t>(b_[o + 1]) << 8) |
               (static_cast<uint32_t>(b_[o + 2]) << 16) | (static_cast<uint32_t>(b_[o + 3]) << 24);
    }
    // NUL-terminated string at `offset` inside the table [table, table + size).
    std::string str(uint64_t table, uint64_t size, uint32_t offset) const {
        // The search for the NUL stays inside the table, which the caller has already checked
        // against the file; a string that runs to the table's end without one is refused.
        if (offset >= size) fail("a name points outside its string table");
        const uint64_t start = table + offset;
        uint64_t end = start;
        while (end < table + size && b_[end] != 0) ++end;
        if (end == table + size) fail("a name in a string table is not terminated");
        return std::string(reinterpret_cast<const char*>(b_.data() + start), end - start);
    }

private:
    const std::vector<uint8_t>& b_;
    const std::string& what_;
};

struct RawSection {
    uint32_t name, type, flags, addr, offset, size, link, entsize;
};

struct Segment {
    uint32_t offset, vaddr, paddr, filesz;
};

bool mapping_name(const std::string& name, MappingKind& kind) {
    // Accepts "$a" and "$a.12" but not "$abc", since a third character must be a dot. `kind` is
    // left unset when the result is false.
    if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) return false;
    switch (name[1]) {
        case 'a':
            kind = MappingKind::Arm;
            return true;
        case 't':
            kind = MappingKind::Thumb;
            return true;
        case 'd':
            kind = MappingKind::Data;
            return true;
        default:
            return false;
    }
}

}  // namespace

ElfInfo parse_elf(const std::vector<uint8_t>& file, const std::string& what) {
    const Reader r(file, what);
    // 52 bytes is the whole 32-bit ELF header, so the fixed offsets read below, up to 51, are
    // covered.
    r.need(0, 52, "the ELF header");
    if (!(r.u8(0) == 0x7F && r.u8(1) == 'E' && r.u8(2) == 'L' && r.u8(3) == 'F'))
        r.fail("not an ELF file");
    if (r.u8(4) != 1) r.fail("not a 32-bit ELF file");
    if (r.u8(5) != 1) r.fail("not a little-endian ELF file");
    if (r.u16(18) != kMachineArm) r.fail("not an ARM ELF file");

    ElfInfo info;
    info.entry = r.u32(24);
    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    const uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);

    std::vector<Segment> segments;
    if (phnum != 0) {
        // The fields read below need 32 bytes. Larger entries are allowed, because the loop steps
        // by the size the file states.
        if (phentsize < 32) r.fail("program header entries are too small");
        // The product is formed in 64 bits, so large header values cannot wrap round and pass the
        // check.
        r.need(phoff, static_cast<uint64_t>(phentsize) * phnum, "the program header table");
        for (uint32_t i = 0; i < phnum; ++i) {
            const uint64_t o = phoff + static_cast<uint64_t>(i) * phentsize;
            if (r.u32(o) != kPtLoad) continue;
            segments.push_back({r.u32(o + 4), r.u32(o + 8), r.u32(o + 12), r.u32(o + 16)});
        }
    }

    // Segments alone are not enough here, as the names, the symbols and the code ranges all come
    // from the section table.
    if (shnum == 0 || shoff == 0) r.fail("no section headers (stripped?)");
    if (shentsize < 40) r.fail("section header entries are too small");
    if (shnum > kMaxSections) r.fail("too many sections");
    r.need(shoff, static_cast<uint64_t>(shentsize) * shnum, "the section header table");
    std::vector<RawSection> raw(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint64_t o = shoff + static_cast<uint64_t>(i) * shentsize;
        raw[i] = {r.u32(o),      r.u32(o + 4),  r.u32(o + 8),  r.u32(o + 12),
                  r.u32(o + 16), r.u32(o + 20), r.u32(o + 24), r.u32(o + 36)};
        // NOBITS sections such as .bss take no room in the file, and type 0 marks an unused entry,
        // so their offsets are not checked.
        if (raw[i].type != 8 /* NOBITS */ && raw[i].type != 0)
            r.need(raw[i].offset, raw[i].size, "a section's bytes");
    }
    if (shstrndx >= shnum || raw[shstrndx].type != kShtStrtab)
        r.fail("the section name table is missing");
    const RawSection& names = raw[shstrndx];

    for (uint32_t i = 0; i < shnum; ++i) {
        const RawSection& s = raw[i];
        // Keeps only sections with contents that occupy memory at run time; .bss drops out here,
        // being NOBITS.
        if (s.type != kShtProgbits || !(s.flags & kShfAlloc) || s.size == 0) continue;
        ElfSection out;
        out.name = r.str(names.offset, names.size, s.name);
        out.run_address = s.addr;
        // Stands when no segment holds the section: it is then taken to be stored where it runs.
        out.load_address = s.addr;
        out.size = s.size;
        out.executable = (s.flags & kShfExec) != 0;
        // Finds the segment whose file bytes contain the whole section and carries the section's
        // distance into it over to the physical address. With a section at offset 0x1100, a
        // segment at 0x1000 and paddr 0x08000000, the load address is 0x08000100. This differs
        // from the run address for code copied to RAM.
        for (const Segment& seg : segments) {
            // The first comparison keeps the subtractions after it from going below zero.
            if (s.offset >= seg.offset && s.offset - seg.offset < seg.filesz &&
                s.size <= seg.filesz - (s.offset - seg.offset)) {
                out.load_address = seg.paddr + (s.offset - seg.offset);
                break;
            }
        }
        info.sections.push_back(out);
    }
    std::sort(
        info.sections.begin(), info.sections.end(),
        [](const ElfSection& a, const ElfSection& b) { return a.run_address < b.run_address; });

    for (uint32_t i = 0; i < shnum; ++i) {
        const RawSection& symtab = raw[i];
        if (symtab.type != kShtSymtab) continue;
        // The loop below steps by 16 and reads fields at fixed places, so no other entry size can
        // be taken.
        if (symtab.entsize != 16) r.fail("symbol table entries are not 16 bytes");
        if (symtab.link >= shnum || raw[symtab.link].type != kShtStrtab)
            r.fail("the symbol table has no string table");
        if (symtab.size / 16 > kMaxSymbols) r.fail("too many symbols");
        const RawSection& strtab = raw[symtab.link];
        // `o` has 64 bits, so offset plus size cannot wrap; a last entry of fewer than 16 bytes is
        // not read.
        for (uint64_t o = symtab.offset;
             o + 16 <= static_cast<uint64_t>(symtab.offset) + symtab.size; o += 16) {
            const uint32_t name_offset = r.u32(o), value = r.u32(o + 4), size = r.u32(o + 8);
            // The low four bits hold the symbol's type; the binding in the upper four is dropped.
            const uint8_t type = r.u8(o + 12) & 0xF;
            const uint16_t shndx = r.u16(o + 14);
            // Leaves out undefined symbols and those with reserved indices, such as absolute and
            // common ones, which belong to no section in the table.
            if (shndx == kShnUndef || shndx >= kShnLoReserve) continue;
            if (shndx >= shnum) r.fail("a symbol names a section that does not exist");
            // Symbols of sections that are not loaded, such as debug data, have no run-time
            // address.
            if (!(raw[shndx].flags & kShfAlloc)) continue;
            if (name_offset == 0) continue;
            const std::string name = r.str(strtab.offset, strtab.size, name_offset);
            MappingKind kind;
            // Mapping symbols mark ranges and repeat the same few names, so they are kept out of
            // the lookup by name. The value goes in as stored, with the Thumb bit of a function
            // still set.
            if (type != kSttNotype || !mapping_name(name, kind))
                info.addresses.emplace(name, value);
            if (type == kSttFunc) {
                // Bit 0 of a function's value marks Thumb code and is not part of the address:
                // 0x08000101 becomes address 0x08000100 with the Thumb flag true.
                info.functions.push_back({value & ~1u, size, (value & 1u) != 0, name});
            } else if (type == kSttNotype && mapping_name(name, kind)) {
                info.mapping.push_back({value, kind});
            } else if (type == kSttObject) {
                info.data.push_back({value, size, name});
            }
        }
    }
    // Names decide between functions at one address, so aliases come out in a fixed order whatever
    // their order in the symbol table.
    std::stable_sort(info.functions.begin(), info.functions.end(),
                     [](const ElfFunctionSymbol& a, const ElfFunctionSymbol& b) {
                         return a.address != b.address ? a.address < b.address : a.name < b.name;
                     });
    // Mapping symbols have no name to compare, so the stable sort keeps those at one address in
    // table order.
    std::stable_sort(
        info.mapping.begin(), info.mapping.end(),
        [](const ElfMappingSymbol& a, const ElfMappingSymbol& b) { return a.address < b.address; });
    std::stable_sort(info.data.begin(), info.data.end(),
                     [](const ElfDataSymbol& a, const ElfDataSymbol& b) {
                         return a.address != b.address ? a.address < b.address : a.name < b.name;
                     });
    return info;
}

}  // namespace translate
