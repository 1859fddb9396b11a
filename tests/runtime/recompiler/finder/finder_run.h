// Test helper: run a finder over an assembled image with the given seeds.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "image_builder.h"
#include "runtime/recompiler/finder/code_finder.h"

// Seeds go in before the single run, in the order given, so the caller gets a finder whose results
// are ready to read.
inline std::unique_ptr<CodeFinder> run_finder(const ImageBuilder& b,
                                              const std::vector<FinderFunction>& seeds,
                                              uint64_t limit = 1u << 20) {
    auto finder = std::make_unique<CodeFinder>(b.bytes.data(), b.bytes.size(), b.base);
    for (const FinderFunction& s : seeds) finder->add_seed(s);
    finder->run(limit);
    return finder;
}

// The name stays empty, so the finder makes one up, such as tfunc_08000000 for a Thumb entry at
// 0x08000000.
inline FinderFunction seed(uint32_t address, bool thumb, uint8_t suppress = 0) {
    return FinderFunction{address, static_cast<uint8_t>(thumb), "", 0, suppress, 0};
}

// The comparison is exact. Thumb targets are listed as even addresses, so leave bit 0 out of
// target.
inline bool has_target(const FoundFunction& f, uint32_t target) {
    return std::find(f.call_targets.begin(), f.call_targets.end(), target) != f.call_targets.end();
}
