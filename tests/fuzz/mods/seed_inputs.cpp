// The mods targets' seeds, made by tests/runtime/mods/fuzz_seeds.cpp as
// strings, handed to the common replay driver as bytes.
#include <string>
#include <vector>

#include "fuzz_target.h"

std::vector<std::string> fuzz_seeds();

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    std::vector<fuzz::Bytes> seeds;
    for (const std::string& s : fuzz_seeds()) seeds.push_back(fuzz::bytes_of(s));
    return seeds;
}
