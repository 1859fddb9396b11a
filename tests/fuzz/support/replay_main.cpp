// The replay driver of a fuzz target, built by every compiler: it runs the
// target over its generated seeds, the seed files named on the command line
// and a fixed number of inputs mutated from them. The mutation sequence is
// the same on every run, so a failure found here is found again.
//
//   fuzz_<name>_replay [--runs N] [--write-seeds DIR] [seed file...]
//
// --write-seeds writes the generated seeds into DIR (the start corpus of
// `make fuzz`) and exits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace {

// xorshift64*: small, fixed, and the same everywhere.
class Random {
public:
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

constexpr uint32_t kInteresting[] = {0,          1,          0x7F,       0x80,      0xFF,
                                     0x100,      0x7FFF,     0x8000,     0xFFFF,    0x10000,
                                     0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

// Where to change bytes: most inputs keep their structure near the start
// (headers, counts, lengths), so half the positions fall in the first 256
// bytes.
size_t position(Random& random, size_t size) {
    if (size == 0) return 0;
    if (random.below(2) == 0) return random.below(size < 256 ? size : 256);
    return random.below(size);
}

void mutate_once(fuzz::Bytes& b, Random& random) {
    switch (random.below(7)) {
        case 0:  // flip one bit
            if (!b.empty()) b[position(random, b.size())] ^= uint8_t(1u << random.below(8));
            break;
        case 1:  // one byte of any value
            if (!b.empty()) b[position(random, b.size())] = uint8_t(random.next());
            break;
        case 2: {  // a little-endian word from the boundary values
            if (b.size() < 4) break;
            const size_t at = position(random, b.size() - 3);
            const uint32_t v = kInteresting[random.below(std::size(kInteresting))];
            for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3:  // cut the input short
            b.resize(random.below(b.size() + 1));
            break;
        case 4: {  // drop a span
            if (b.empty()) break;
            const size_t at = position(random, b.size());
            const size_t n = 1 + random.below(std::min<size_t>(64, b.size() - at));
            b.erase(b.begin() + at, b.begin() + at + n);
            break;
        }
        case 5: {  // insert random bytes
            const size_t at = position(random, b.size() + 1);
            const size_t n = 1 + random.below(16);
            fuzz::Bytes extra(n);
            for (uint8_t& x : extra) x = uint8_t(random.next());
            b.insert(b.begin() + at, extra.begin(), extra.end());
            break;
        }
        default: {  // repeat a span
            if (b.empty()) break;
            const size_t at = position(random, b.size());
            const size_t n = 1 + random.below(std::min<size_t>(32, b.size() - at));
            const fuzz::Bytes span(b.begin() + at, b.begin() + at + n);
            b.insert(b.begin() + at, span.begin(), span.end());
            break;
        }
    }
}

bool read_file(const char* path, fuzz::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void run(const fuzz::Bytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

}  // namespace

int main(int argc, char** argv) {
    long runs = 0;
    const char* seed_dir = nullptr;
    std::vector<fuzz::Bytes> seeds = fuzz::seed_inputs();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--write-seeds") == 0 && i + 1 < argc) {
            seed_dir = argv[++i];
        } else {
            fuzz::Bytes file;
            if (!read_file(argv[i], file)) {
                std::fprintf(stderr, "fuzz replay: cannot read seed %s\n", argv[i]);
                return 2;
            }
            seeds.push_back(std::move(file));
        }
    }
    if (seed_dir != nullptr) {
        for (size_t i = 0; i < seeds.size(); ++i) {
            const std::string path = std::string(seed_dir) + "/seed-" + std::to_string(i);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(seeds[i].data()),
                      static_cast<std::streamsize>(seeds[i].size()));
            if (!out) {
                std::fprintf(stderr, "fuzz replay: cannot write %s\n", path.c_str());
                return 2;
            }
        }
        return 0;
    }
    if (seeds.empty()) seeds.emplace_back();

    for (const fuzz::Bytes& seed : seeds) run(seed);
    run({});
    Random random;
    for (long i = 0; i < runs; ++i) {
        fuzz::Bytes input = seeds[static_cast<size_t>(i) % seeds.size()];
        const size_t changes = 1 + random.below(8);
        for (size_t c = 0; c < changes; ++c) mutate_once(input, random);
        run(input);
    }
    std::printf("fuzz replay: %zu seeds, %ld mutated inputs, no finding\n", seeds.size(), runs);
    return 0;
}
