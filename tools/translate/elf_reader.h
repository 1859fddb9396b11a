// Reader of the ELF32 little-endian ARM executables our cartridges and BIOS
// are linked into: what the translation takes from them is the function
// symbols (seeds and names), the mapping symbols that tell ARM code, Thumb
// code and data apart, the named data objects, and the sections whose run
// address differs from their load address (code and data copied into RAM at
// start-up). Every offset, size and index in the file is checked; a file that
// does not hold together is refused with a message naming the fault.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace translate {

struct ElfFunctionSymbol {
    uint32_t address = 0;  // bit 0 cleared
    uint32_t size = 0;
    bool thumb = false;
    std::string name;
};

// "$a", "$t" or "$d" (with any ".suffix"): the state of the bytes from here on.
enum class MappingKind : uint8_t { Arm, Thumb, Data };

struct ElfMappingSymbol {
    uint32_t address = 0;
    MappingKind kind = MappingKind::Data;
};

struct ElfDataSymbol {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string name;
};

// An allocated section that occupies bytes of the image.
struct ElfSection {
    std::string name;
    uint32_t run_address = 0;   // sh_addr
    uint32_t load_address = 0;  // where its bytes lie in the image (LMA)
    uint32_t size = 0;
    bool executable = false;
};

struct ElfInfo {
    uint32_t entry = 0;
    std::vector<ElfFunctionSymbol> functions;  // sorted by address, then state
    std::vector<ElfMappingSymbol> mapping;     // sorted by address
    std::vector<ElfDataSymbol> data;           // sorted by address
    std::vector<ElfSection> sections;          // SHT_PROGBITS + SHF_ALLOC, sorted by run address
    // Every other named symbol of an allocated section (value as stored; the
    // first of equal names).
    std::map<std::string, uint32_t> addresses;
};

// Parses the file's bytes. Throws std::runtime_error with a message that
// begins with `what` (usually the file name) when the file is not a usable
// ELF32 little-endian ARM executable.
ElfInfo parse_elf(const std::vector<uint8_t>& file, const std::string& what);

}  // namespace translate
