// The plan of an image from its ELF: every $a/$t stretch of an allocated
// section is a run; function symbols are the seeds and names; object
// symbols the data symbols. Sections that run in RAM but load from the image
// give RAM runs.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "armv4t/decoded_instruction.h"
#include "plan_sources.h"

namespace translate {
namespace {

// True for 0x02000000 to 0x03FFFFFF, the console's two work RAM regions.
bool ram_address(uint32_t a) { return (a >> 24) == 2 || (a >> 24) == 3; }

const ElfSection* section_holding(const ElfInfo& elf, uint32_t address) {
    for (const ElfSection& s : elf.sections) {
        // Subtracting instead of adding the size avoids overflow at the top of the address space.
        // An empty section holds nothing.
        if (address >= s.run_address && address - s.run_address < s.size) return &s;
    }
    return nullptr;
}

char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

std::string hex32(uint32_t v) {
    std::string s = "0x";
    // Takes the highest four bits first and always gives eight digits: 0x1F becomes 0x0000001F.
    for (int i = 7; i >= 0; --i) s += hex_digit(v >> (i * 4));
    return s;
}

}  // namespace

// Builds the plan in stages that depend on their order: check the sections, split them into pieces
// at the mapping symbols, turn data that code falls into back into code, then join pieces into
// runs. Seeds and data symbols are copied over at the end.
ImagePlan plan_from_elf(const CodeImageBytes& image, const ElfInfo& elf, bool bios,
                        const std::string& what) {
    ImagePlan plan;
    plan.image = image;
    plan.bios = bios;
    const uint64_t image_end = static_cast<uint64_t>(image.base) + image.size;

    // Every section that has bytes in the image must lie wholly inside it.
    for (const ElfSection& s : elf.sections) {
        // Sections loaded outside this image are no fault; they are passed over. Only one that
        // begins inside and ends beyond it is refused.
        if (s.load_address < image.base || s.load_address >= image_end) continue;
        if (static_cast<uint64_t>(s.load_address) + s.size > image_end) {
            throw std::runtime_error(what + ": section " + s.name + " ends at " +
                                     hex32(s.load_address + s.size) +
                                     ", past the end of the image (truncated image?)");
        }
    }

    // The pieces between mapping symbols, in address order.
    struct Piece {
        uint32_t start, end, load;
        MappingKind kind;
        const ElfSection* section;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < elf.mapping.size(); ++i) {
        const ElfMappingSymbol& m = elf.mapping[i];
        // Of several mapping symbols at one address the last one holds.
        if (i + 1 < elf.mapping.size() && elf.mapping[i + 1].address == m.address) continue;
        const ElfSection* s = section_holding(elf, m.address);
        if (!s) continue;
        // A piece ends at the next mapping symbol or at its section's end, whichever comes first.
        // In a section 0x08000000-0x08000100 with symbols at its start and at 0x080000F0, the
        // pieces end at 0x080000F0 and 0x08000100.
        uint32_t end = s->run_address + s->size;
        if (i + 1 < elf.mapping.size() && elf.mapping[i + 1].address < end)
            end = elf.mapping[i + 1].address;
        const uint32_t load = s->load_address + (m.address - s->run_address);
        if (load < image.base || load >= image_end) continue;  // not part of this image
        pieces.push_back({m.address, end, load, m.kind, s});
    }

    // Words marked as data that code runs into (an instruction assembled
    // with .word) are code: control reaches them by falling through.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        Piece& code = pieces[i];
        Piece& next = pieces[i + 1];
        if (code.kind == MappingKind::Data || next.kind != MappingKind::Data ||
            next.start != code.end || next.section != code.section)
            continue;
        const bool thumb = code.kind == MappingKind::Thumb;
        const uint32_t size = thumb ? 2u : 4u;
        // The last instruction before the data decides, padding no-ops
        // (which the assembler puts before literal pools) aside.
        uint32_t last = (code.end & ~(size - 1)) - size;
        uint32_t word = 0;
        bool readable = false;
        // The upper bound also ends the loop when `last` wraps below zero, which can happen for a
        // piece that starts at address 0.
        for (; last >= code.start && last < code.end; last -= size) {
            readable = read_instruction(image, code.load + (last - code.start), thumb, word);
            const bool nop = thumb ? word == 0x46C0u : (word == 0xE1A00000u || word == 0xE320F000u);
            if (!readable || !nop) break;
        }
        // With nothing but padding, or with unreadable bytes, there is no deciding instruction and
        // the data stays data.
        if (!readable || last < code.start || last >= code.end) continue;
        const armv4t::DecodedInstruction d =
            thumb ? armv4t::decode_thumb(static_cast<uint16_t>(word), last)
                  : armv4t::decode_arm(word, last);
        // Condition 14 means always. An unconditional bx leaves; a conditional one may fall
        // through, and a call comes back, so neither protects the data after it. An undefined
        // instruction counts as leaving.
        const bool leaves = d.is_undefined || (d.cond == 14 && !d.is_call &&
                                               (d.is_branch || d.writes_pc || d.op == armv4t::Bx));
        if (leaves) continue;
        next.kind = code.kind;
        plan.notes.push_back("data at " + hex32(next.start) +
                             " follows code that runs into it; translated as code");
    }

    for (const Piece& piece : pieces) {
        if (piece.kind == MappingKind::Data) {
            // Data ranges are kept by load address, unlike runs, which carry both addresses.
            plan.data_ranges.push_back({piece.load, piece.load + (piece.end - piece.start)});
            continue;
        }
        const bool thumb = piece.kind == MappingKind::Thumb;
        const uint32_t align = thumb ? 2u : 4u;
        CodeRun run;
        run.thumb = thumb;
        // Rounds inward so that only whole instruction slots remain: an ARM piece 0x102-0x10B
        // becomes 0x104-0x108. A piece with no room left is dropped.
        run.start = (piece.start + align - 1) & ~(align - 1);
        run.end = piece.end & ~(align - 1);
        if (run.end <= run.start) continue;
        // The load address moves by as much as the start was rounded up, which keeps the two in
        // step.
        run.load = piece.load + (run.start - piece.start);
        run.ram =
            ram_address(run.start) && piece.section->load_address != piece.section->run_address;
        if (ram_address(run.start) && !run.ram) {
            plan.notes.push_back("code at " + hex32(run.start) +
                                 " runs in RAM but is not loaded from the image; left out");
            continue;
        }
        // Pieces of one state that touch form one run.
        if (!plan.runs.empty() && plan.runs.back().end == run.start &&
            plan.runs.back().thumb == run.thumb && plan.runs.back().ram == run.ram &&
            plan.runs.back().load + (run.start - plan.runs.back().start) == run.load) {
            // The load addresses must touch as well, since a run has a single offset between where
            // it runs and where it loads.
            plan.runs.back().end = run.end;
            continue;
        }
        plan.runs.push_back(run);
    }
    std::sort(plan.runs.begin(), plan.runs.end(),
              [](const CodeRun& a, const CodeRun& b) { return a.start < b.start; });

    // Seeds are not checked against the runs here; cut_functions ignores those that no run of
    // their state holds.
    for (const ElfFunctionSymbol& f : elf.functions)
        plan.seeds.push_back({f.address, f.thumb, f.name});
    // Bit 0 of the entry selects the state: 0x08000101 means Thumb code at 0x08000100. The seed
    // has no name, so a function symbol at the same place still supplies one.
    if (!bios) plan.seeds.push_back({elf.entry & ~1u, (elf.entry & 1u) != 0, {}});
    // Each exception vector of a BIOS is a function of its own instruction.
    if (bios) {
        // Gives eight ARM seeds, at 0x00, 0x04 and so on up to 0x1C.
        for (uint32_t vector = 0; vector < 0x20; vector += 4)
            plan.seeds.push_back({vector, false, {}});
    }
    for (const ElfDataSymbol& d : elf.data)
        plan.data_symbols.push_back({d.address, d.size, d.name});
    return plan;
}

}  // namespace translate

namespace translate {
namespace {

// Resolves either end of a block. Symbols are tried before numbers, so a symbol spelled like a hex
// number wins over its numeric reading.
uint32_t block_end_address(const ElfInfo* elf, const std::string& text, const std::string& spec) {
    if (elf) {
        const auto it = elf->addresses.find(text);
        if (it != elf->addresses.end()) return it->second;
        for (const ElfFunctionSymbol& f : elf->functions) {
            if (f.name == text) return f.address;
        }
    }
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
    // The whole text must be consumed, so trailing characters are refused. Overflow is caught too,
    // because strtoull then returns its maximum, which exceeds 32 bits.
    if (text.empty() || end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFull)
        throw std::runtime_error("RAM block " + spec + ": '" + text +
                                 "' is neither a symbol nor a hex address");
    return static_cast<uint32_t>(v);
}

}  // namespace

// Adds a second run over part of an existing cartridge run and leaves the original in place. The
// plan must already have its runs.
void add_ram_block(ImagePlan& plan, const ElfInfo* elf, const std::string& spec) {
    const size_t colon = spec.find(':');
    if (colon == std::string::npos)
        throw std::runtime_error("RAM block " + spec + ": want START:END");
    // Clearing bit 0 lets the address of a Thumb symbol, which may carry the state bit, serve as a
    // bound.
    const uint32_t start = block_end_address(elf, spec.substr(0, colon), spec) & ~1u;
    const uint32_t end = block_end_address(elf, spec.substr(colon + 1), spec) & ~1u;
    const CodeRun* holder = nullptr;
    for (const CodeRun& r : plan.runs) {
        // RAM runs are skipped, so a block added earlier cannot serve as the source of another.
        if (!r.ram && start >= r.start && start < r.end) holder = &r;
    }
    if (!holder) throw std::runtime_error("RAM block " + spec + ": no code at its start");
    const uint32_t size = holder->thumb ? 2u : 4u;
    // The end is exclusive and may equal the holder's end. Within an ARM run
    // 0x08000100-0x08000200, the block 0x08000140:0x08000180 is accepted, while an end of
    // 0x08000182 is refused as it splits an instruction.
    if (end <= start || end > holder->end || ((end - start) & (size - 1)) != 0 ||
        ((start - holder->start) & (size - 1)) != 0)
        throw std::runtime_error("RAM block " + spec + ": its end does not close one run of code");
    // Copied by value because the push_back below may move the vector's elements and leave
    // `holder` dangling.
    CodeRun run = *holder;
    run.load = holder->load + (start - holder->start);
    run.start = start;
    run.end = end;
    run.ram = true;
    plan.runs.push_back(run);
    // A stable sort keeps the new run behind a cartridge run with the same start.
    std::stable_sort(plan.runs.begin(), plan.runs.end(),
                     [](const CodeRun& a, const CodeRun& b) { return a.start < b.start; });
}

}  // namespace translate
