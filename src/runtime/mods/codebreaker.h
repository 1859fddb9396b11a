// CodeBreaker cheat codes: decrypted code lines compiled once into a program
// of byte and halfword operations confined to EWRAM and IWRAM, applied once a
// frame through a table of memory accessors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gbaostrel {

enum class CodeBreakerOpKind : uint8_t {
    Write8 = 0,
    Write16 = 1,
    Or16 = 2,
    And16 = 3,
    Add16 = 4,
    Slide16 = 5,
    Fill16 = 6,
    IfEqual = 7,
    IfNotEqual = 8,
    IfGreater = 9,
    IfLess = 10,
    IfAnyBits = 11,
    IfButtons = 12,
};

struct CodeBreakerOp {
    CodeBreakerOpKind kind = CodeBreakerOpKind::Write16;
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t count = 1;               // slide only
    int32_t address_step = 0;         // slide only, 0-65,535
    int32_t value_step = 0;           // slide only, 0-65,535
    std::vector<uint16_t> halfwords;  // fill list only
};

struct CodeBreakerProgram {
    std::vector<CodeBreakerOp> ops;
};

struct CheatMemoryAccess {
    void* context = nullptr;
    uint16_t (*read16)(void* context, uint32_t address) = nullptr;
    void (*write8)(void* context, uint32_t address, uint8_t value) = nullptr;
    void (*write16)(void* context, uint32_t address, uint16_t value) = nullptr;
};

// "XXXXXXXX YYYY" with optional blanks (spaces and tabs only) around and
// between the words; the outputs are untouched on failure.
bool codebreaker_parse_line(std::string_view line, uint32_t* first, uint16_t* value);
// Compiles the lines; on failure `error` gets "CodeBreaker line N: ..." and
// `program` is left empty. Either output may be null.
bool codebreaker_compile(const std::vector<std::string>& lines, CodeBreakerProgram* program,
                         std::string* error);
// Runs the program once; a false conditional skips exactly one operation.
void codebreaker_apply(const CodeBreakerProgram& program, const CheatMemoryAccess& access);

}  // namespace gbaostrel
