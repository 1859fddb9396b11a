// Runs one fuzz target over its seeds, the files given on the command line,
// and a fixed number of deterministic mutations of the seeds, so every
// reader of outside bytes meets damaged input in every test run.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

std::vector<std::string> fuzz_seeds();

int main(int argc, char** argv) {
    std::vector<std::string> inputs = fuzz_seeds();
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::mt19937 rng(20);
    const size_t seeds = inputs.size();
    for (int round = 0; round < 3000 && seeds > 0; ++round) {
        std::string s = inputs[rng() % seeds];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const uint32_t kind = rng() % 4;
            const size_t at = s.empty() ? 0 : rng() % s.size();
            if (kind == 0 && !s.empty()) s[at] = static_cast<char>(rng());
            if (kind == 1)
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng()));
            if (kind == 2 && !s.empty()) s.erase(at, 1 + rng() % 16);
            if (kind == 3 && !s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
        }
        inputs.push_back(std::move(s));
    }
    for (const std::string& input : inputs)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
