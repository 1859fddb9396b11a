/*
 * Turns a finder's finished results into byte counts for one image. Function ranges and data
 * ranges are clipped to the image as half-open 64-bit offsets from its base, then sorted and
 * merged so that overlapping records are not counted twice. Code wins over data: a data byte
 * counts only where no function covers it, and what neither covers is the unknown rest. The finder
 * is only read, so its run must be over before the measurement.
 */
#include "runtime/recompiler/finder/coverage_report.h"

#include <algorithm>
#include <vector>

namespace {

struct Interval {
    uint64_t start;
    uint64_t end;
};

// Sorts and merges; empty intervals are dropped.
std::vector<Interval> merged(std::vector<Interval> v) {
    std::erase_if(v, [](const Interval& i) { return i.start >= i.end; });
    std::sort(v.begin(), v.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> out;
    for (const Interval& i : v) {
        // Touching intervals join too: [0,4) and [4,8) become [0,8). The max keeps the longer end
        // when one interval lies within another.
        if (!out.empty() && i.start <= out.back().end) {
            out.back().end = std::max(out.back().end, i.end);
        } else {
            out.push_back(i);
        }
    }
    return out;
}

uint64_t total(const std::vector<Interval>& v) {
    uint64_t sum = 0;
    for (const Interval& i : v) sum += i.end - i.start;
    return sum;
}

// Bytes of `a` that `b` does not cover (both merged).
uint64_t outside(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    // With a = [0,10) and b = [2,4), [8,12) the gaps are 0-2 and 4-8, so the sum is 6. `at` then
    // stands at 12, past the end, and no tail is added.
    uint64_t sum = 0;
    size_t j = 0;
    for (const Interval& i : a) {
        uint64_t at = i.start;
        while (j < b.size() && b[j].end <= at) ++j;
        // Scans with k and leaves j in place, because one interval of b may reach into the next
        // interval of a.
        for (size_t k = j; k < b.size() && b[k].start < i.end; ++k) {
            if (b[k].start > at) sum += b[k].start - at;
            at = std::max(at, b[k].end);
        }
        if (at < i.end) sum += i.end - at;
    }
    return sum;
}

}  // namespace

CoverageReport measure_coverage(const CodeFinder& finder, const CodeImage& image) {
    CoverageReport report;
    report.image_bytes = image.size;
    report.conflict_notes = finder.conflict_notes().size();
    const uint64_t lo = image.base;
    const uint64_t hi = lo + image.size;
    auto clip = [&](uint64_t start, uint64_t end) {
        // A range wholly outside the image collapses to an empty interval, which merged() drops.
        return Interval{std::clamp(start, lo, hi) - lo, std::clamp(end, lo, hi) - lo};
    };

    std::vector<Interval> code;
    for (const FoundFunction& f : finder.functions()) {
        // Ranges are run addresses; the bytes lie at the load displacement.
        const int64_t shift = int64_t{f.load_address} - int64_t{f.address};
        auto add = [&](uint32_t start, uint32_t end) {
            const int64_t s = int64_t{start} + shift;
            const int64_t e = int64_t{end} + shift;
            // The shift can be negative. A range that ends at or below zero is dropped and a
            // negative start becomes 0, since a cast to unsigned would turn either into a huge
            // address.
            if (e <= 0) return;
            code.push_back(
                clip(static_cast<uint64_t>(std::max<int64_t>(s, 0)), static_cast<uint64_t>(e)));
        };
        const uint64_t load = f.load_address;
        if (load >= lo && load < hi) ++(f.thumb ? report.thumb_functions : report.arm_functions);
        add(f.address, f.end);
        for (const CodeRange& r : f.extra_ranges) add(r.start, r.end);
    }
    std::vector<Interval> data;
    for (const DataRange& r : finder.data_ranges()) data.push_back(clip(r.start, r.end));
    for (const JumpTableRecord& t : finder.jump_tables()) {
        if (t.table >= lo && t.table < hi) ++report.jump_tables;
    }

    const std::vector<Interval> code_set = merged(std::move(code));
    const std::vector<Interval> data_set = merged(std::move(data));
    report.code_bytes = total(code_set);
    report.data_bytes = outside(data_set, code_set);
    // Cannot underflow: both counts are clipped to the image and share no byte.
    report.unknown_bytes = report.image_bytes - report.code_bytes - report.data_bytes;
    return report;
}
