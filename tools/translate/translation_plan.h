// What is translated from one code image (a cartridge or a BIOS): the runs
// of code with their state, the seed entries with their names, the named
// data, and how the code is cut into translated functions.
//
// A run is a stretch of consecutive instructions in one state whose bytes
// lie in the image. Runs with a RAM run address are code that the cartridge
// copies into RAM at start-up; they become native RAM functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace translate {

struct CodeImageBytes {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint32_t base = 0;  // guest address of byte 0
};

// The halfword (Thumb) or word (ARM) at guest address `guest`; false when it
// does not lie wholly inside the image.
bool read_instruction(const CodeImageBytes& image, uint64_t guest, bool thumb, uint32_t& word);

struct CodeRun {
    uint32_t start = 0;  // run address
    uint32_t end = 0;    // exclusive
    uint32_t load = 0;   // guest address of the run's first byte in the image
    bool thumb = false;
    bool ram = false;  // copied into RAM: translated as native RAM functions
};

struct Seed {
    uint32_t address = 0;
    bool thumb = false;
    std::string name;  // the guest symbol; may be empty
};

struct DataSymbol {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string name;
};

struct AddressRange {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
};

struct ImagePlan {
    CodeImageBytes image;
    bool bios = false;
    std::vector<CodeRun> runs;  // sorted by start, disjoint
    std::vector<Seed> seeds;
    std::vector<DataSymbol> data_symbols;   // sorted by address
    std::vector<AddressRange> data_ranges;  // in the image's own address space
    std::vector<std::string> notes;         // what the planning left out and why
};

// One translated function: [start, end) of one run.
struct CutFunction {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t load = 0;  // guest address of `start` in the image
    bool thumb = false;
    bool ram = false;
    std::string symbol;  // guest symbol at `start` in this state, or empty
};

// Cuts every run into functions: a function starts at the start of a run,
// at every seed, branch target and call target, and at the return address
// of every call (in the BIOS not after an ARM BL to a BIOS address, which
// the caller continues past in place); it ends at the next start or at the
// end of its run. Sorted by (ram, start, thumb).
std::vector<CutFunction> cut_functions(const ImagePlan& plan);

}  // namespace translate
