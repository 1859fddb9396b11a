// Cutting runs of code into translated functions.
#include <algorithm>
#include <map>
#include <set>

#include "armv4t/decoded_instruction.h"
#include "translation_plan.h"

namespace translate {
namespace {

using Key = std::pair<uint32_t, bool>;  // run address, thumb

struct RunReader {
    const ImagePlan& plan;

    // A run's instructions are fetched from where its bytes load, not from where they run: with
    // start 0x03000000 and load 0x08001000, pc 0x03000010 reads 0x08001010. The sum is made in 64
    // bits so that it cannot wrap. pc must not lie below run.start.
    bool read(const CodeRun& run, uint32_t pc, uint32_t& word) const {
        return read_instruction(plan.image, static_cast<uint64_t>(run.load) + (pc - run.start),
                                run.thumb, word);
    }
};

// Runs by start, for finding the run that holds an address. The runs of the
// fixed code are disjoint, and so are the RAM runs; a RAM run may repeat
// cartridge code, so each kind is searched on its own.
class RunIndex {
public:
    // Keeps pointers to the elements of `runs`, so that vector must outlive the index and must not
    // grow meanwhile.
    explicit RunIndex(const std::vector<CodeRun>& runs) {
        for (const CodeRun& r : runs)
            by_start_[r.ram ? 1 : 0][r.thumb ? 1 : 0].emplace(r.start, &r);
    }
    bool holds(uint32_t address, bool thumb) const {
        for (const auto& kind : by_start_) {
            const auto& m = kind[thumb ? 1 : 0];
            // upper_bound gives the first run that starts after the address, so the run before it
            // is the only one of this kind and state that can hold it. Alignment is measured from
            // that run's start: in an ARM run from 0x100, address 0x102 is refused.
            auto it = m.upper_bound(address);
            if (it == m.begin()) continue;
            const CodeRun& r = *std::prev(it)->second;
            if (address < r.end && ((address - r.start) & (thumb ? 1u : 3u)) == 0) return true;
        }
        return false;
    }

private:
    std::map<uint32_t, const CodeRun*> by_start_[2][2];  // [ram][thumb]
};

}  // namespace

bool read_instruction(const CodeImageBytes& image, uint64_t guest, bool thumb, uint32_t& word) {
    const uint32_t size = thumb ? 2u : 4u;
    // This test comes first because the subtraction below would wrap for an address under the
    // base.
    if (guest < image.base) return false;
    const uint64_t offset = guest - image.base;
    // Comparing against the remaining bytes avoids an overflowing sum. In a 10-byte image, offset
    // 8 still yields a Thumb halfword but not an ARM word. On failure `word` keeps its old value.
    if (offset > image.size || size > image.size - offset) return false;
    const uint8_t* p = image.bytes + offset;
    word = thumb ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                 : static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) |
                       (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

// Works in two passes: the first scans every run and gathers start addresses in one ordered set,
// the second cuts each run at the starts inside it. All starts must be known before cutting,
// because a late run may branch back into an early one.
std::vector<CutFunction> cut_functions(const ImagePlan& plan) {
    const RunReader reader{plan};
    const RunIndex index(plan.runs);
    std::set<Key> starts;
    const auto add_start = [&](uint32_t address, bool thumb) {
        if (index.holds(address, thumb)) starts.insert({address, thumb});
    };
    // Run starts go in without a lookup, so the first instruction of a run is a cut even when no
    // seed names it. Seeds, in contrast, are dropped when no run of their state holds them.
    for (const CodeRun& run : plan.runs) starts.insert({run.start, run.thumb});
    for (const Seed& s : plan.seeds) add_start(s.address, s.thumb);

    for (const CodeRun& run : plan.runs) {
        const uint32_t size = run.thumb ? 2u : 4u;
        for (uint32_t pc = run.start; pc < run.end; pc += size) {
            uint32_t word = 0;
            if (!reader.read(run, pc, word)) break;
            const armv4t::DecodedInstruction d =
                run.thumb ? armv4t::decode_thumb(static_cast<uint16_t>(word), pc)
                          : armv4t::decode_arm(word, pc);
            if (d.is_undefined) continue;
            // A branch adds only its target; the instruction after it gets no start of its own
            // here.
            if (d.op == armv4t::B) {
                add_start(d.target, run.thumb);
            } else if (d.op == armv4t::Bl) {
                add_start(d.target, run.thumb);
                // In a BIOS plan, a call to 0x3FFF or below (the 16 KiB BIOS area) adds no start
                // at its return address. Other calls do, so that execution can resume there as a
                // function.
                const bool bios_call = plan.bios && d.target <= 0x3FFFu;
                if (!bios_call) add_start(pc + 4, run.thumb);
            } else if (d.op == armv4t::BlLo) {
                // A Thumb BL is two halfwords, and the target needs both: a high-half target of
                // 0x08001104 with an extra_imm of 0x20 gives 0x08001124. The bound keeps the look
                // back inside the run. Without a matching first half only the return address is
                // added.
                uint32_t high = 0;
                if (pc >= run.start + 2 && reader.read(run, pc - 2, high)) {
                    const armv4t::DecodedInstruction h =
                        armv4t::decode_thumb(static_cast<uint16_t>(high), pc - 2);
                    if (h.op == armv4t::BlHi) add_start((h.target + d.extra_imm) & ~1u, true);
                }
                add_start(pc + 2, true);
            }
        }
    }

    std::map<Key, std::string> symbols;
    for (const Seed& s : plan.seeds) {
        // emplace keeps the first name when several seeds share an address and state.
        if (!s.name.empty()) symbols.emplace(Key{s.address, s.thumb}, s.name);
    }

    std::vector<CutFunction> out;
    for (const CodeRun& run : plan.runs) {
        const uint32_t size = run.thumb ? 2u : 4u;
        // The run ends early where its bytes leave the image.
        uint32_t end = run.start;
        for (uint32_t word = 0; end < run.end && reader.read(run, end, word); end += size) {
        }
        auto it = starts.lower_bound({run.start, run.thumb});
        std::vector<uint32_t> here;
        // The set mixes both states and both kinds of run. Starts of the other state are filtered
        // out, while a RAM run that repeats cartridge addresses is cut at the same places as the
        // original.
        for (; it != starts.end() && it->first < end; ++it) {
            if (it->second == run.thumb) here.push_back(it->first);
        }
        for (size_t i = 0; i < here.size(); ++i) {
            CutFunction f;
            f.start = here[i];
            // A function reaches to the next start, the last one to the readable end: starts 0x100
            // and 0x120 in a run ending at 0x140 give 0x100-0x120 and 0x120-0x140.
            f.end = i + 1 < here.size() ? here[i + 1] : end;
            f.load = run.load + (f.start - run.start);
            f.thumb = run.thumb;
            f.ram = run.ram;
            const auto sym = symbols.find({f.start, f.thumb});
            if (sym != symbols.end()) f.symbol = sym->second;
            out.push_back(f);
        }
    }
    // Fixed code comes before RAM code, then lower addresses first, then ARM before Thumb.
    std::sort(out.begin(), out.end(), [](const CutFunction& a, const CutFunction& b) {
        if (a.ram != b.ram) return !a.ram;
        if (a.start != b.start) return a.start < b.start;
        return a.thumb < b.thumb;
    });
    return out;
}

}  // namespace translate
