// The plan of a bare image (no ELF): the code finder walks the image from its
// entry points; the code ranges of the functions it finds, merged per state,
// are the runs, and their entries the seeds. Code that the image copies into
// RAM is not found this way; it runs through the interpreter bridge.
#include <algorithm>
#include <map>

#include "plan_sources.h"
#include "runtime/recompiler/finder/code_finder.h"

namespace translate {
namespace {

// Records found by passes and discovery alone; what the seeds reach is
// always analysed.
constexpr uint64_t kFinderLimit = 1u << 20;

}  // namespace

ImagePlan plan_from_image(const CodeImageBytes& image, bool bios) {
    ImagePlan plan;
    plan.image = image;
    plan.bios = bios;

    CodeFinder finder(image.bytes, image.size, image.base);
    std::vector<uint32_t> entries;
    if (bios) {
        entries = {0x00u, 0x08u, 0x18u};  // reset, SWI and IRQ vectors
    } else {
        entries = {image.base};
    }
    for (uint32_t e : entries) {
        FinderFunction seed;
        seed.address = e;
        plan.seeds.push_back({e, false, {}});
        finder.add_seed(seed);
    }
    finder.run(kFinderLimit);
    if (finder.brake_hit()) plan.notes.push_back("the code finder stopped at its limit");

    const uint64_t image_end = static_cast<uint64_t>(image.base) + image.size;
    std::map<uint32_t, uint32_t> code[2];  // per state: start -> end, merged
    const auto add = [&](uint32_t start, uint32_t end, bool thumb) {
        if (start < image.base || start >= image_end || end <= start) return;
        if (end > image_end) end = static_cast<uint32_t>(image_end);
        std::map<uint32_t, uint32_t>& m = code[thumb ? 1 : 0];
        auto it = m.upper_bound(start);
        if (it != m.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
            end = std::max(end, it->second);
            it = m.erase(it);
        }
        while (it != m.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = m.erase(it);
        }
        m[start] = end;
    };
    for (const FoundFunction& f : finder.functions()) {
        // Functions whose bytes lie elsewhere than their run address are
        // copies the finder could only guess at; leave them to the bridge.
        if (f.load_address != 0 && f.load_address != f.address) continue;
        const bool thumb = f.thumb != 0;
        plan.seeds.push_back({f.address, thumb, {}});
        add(f.address, f.end, thumb);
        for (const CodeRange& r : f.extra_ranges) add(r.start, r.end, thumb);
    }
    for (int state = 0; state < 2; ++state) {
        for (const auto& [start, end] : code[state])
            plan.runs.push_back({start, end, start, state == 1, false});
    }
    std::sort(plan.runs.begin(), plan.runs.end(), [](const CodeRun& a, const CodeRun& b) {
        return a.start != b.start ? a.start < b.start : a.thumb < b.thumb;
    });
    for (const DataRange& d : finder.data_ranges()) plan.data_ranges.push_back({d.start, d.end});
    return plan;
}

}  // namespace translate
