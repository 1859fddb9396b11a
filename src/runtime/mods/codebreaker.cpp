/*
 * Turns CodeBreaker text lines into a list of memory operations and runs that list through the
 * caller's access functions. codebreaker_compile does the checking: it parses each line, picks an
 * operation by the top hex digit, and rejects bad alignment or addresses outside the two RAM
 * regions. codebreaker_apply then runs the operations in order with no checks of its own, so it
 * should be given only programs that compile accepted. A conditional guards just the operation
 * after it, which is why compile refuses a program that ends in one.
 */
#include "runtime/mods/codebreaker.h"

namespace gbaostrel {

namespace {

struct Region {
    uint32_t begin;
    uint32_t end;  // one past the last byte
};

constexpr Region kRegions[] = {{0x02000000u, 0x02040000u}, {0x03000000u, 0x03008000u}};
constexpr uint32_t kKeyRegister = 0x04000130u;

const char* const kBadLine = "expected \"XXXXXXXX YYYY\" hex words";
const char* const kHalfwordRange = "address is outside EWRAM/IWRAM or misaligned";

// The region holding [address, address + length), all arithmetic in 64 bits.
const Region* region_of(uint32_t address, uint64_t length) {
    for (const Region& r : kRegions)
        if (address >= r.begin && uint64_t{address} + length <= r.end) return &r;
    return nullptr;
}

bool halfword_ok(uint32_t address) { return (address & 1u) == 0 && region_of(address, 2); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `digits` hex digits at `pos`.
bool read_hex(std::string_view s, size_t& pos, int digits, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        if (pos >= s.size()) return false;
        const int d = hex_digit(s[pos]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// index counts from zero and the message from one. Clearing the operations means a failed compile
// leaves an empty program, not an older one.
bool fail_line(size_t index, const std::string& message, CodeBreakerProgram* program,
               std::string* error) {
    if (error) *error = "CodeBreaker line " + std::to_string(index + 1) + ": " + message;
    if (program) program->ops.clear();
    return false;
}

// Relies on the enum's order: IfEqual must stay the first conditional, with no other kind declared
// after it.
bool is_conditional(CodeBreakerOpKind kind) { return kind >= CodeBreakerOpKind::IfEqual; }

// 0x1234 becomes 0x3412. Bits above the low 16 are ignored, so a caller may pass a full word to
// swap its lower half.
uint16_t byte_swapped(uint32_t halfword) {
    return static_cast<uint16_t>(((halfword & 0xFFu) << 8) | ((halfword >> 8) & 0xFFu));
}

}  // namespace

// Needs exactly eight and four hex digits. Blanks are optional in all three places, so
// "3200123400FF" parses like "32001234 00FF"; anything else after the digits fails. The outputs
// are written only on success.
bool codebreaker_parse_line(std::string_view line, uint32_t* first, uint16_t* value) {
    size_t pos = 0;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    uint32_t a = 0;
    uint32_t b = 0;
    if (!read_hex(line, pos, 8, &a)) return false;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (!read_hex(line, pos, 4, &b)) return false;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos != line.size()) return false;
    *first = a;
    *value = static_cast<uint16_t>(b);
    return true;
}

// Operations collect in a local list and move to the program only at the end. A null program makes
// this a pure syntax check.
bool codebreaker_compile(const std::vector<std::string>& lines, CodeBreakerProgram* program,
                         std::string* error) {
    if (lines.empty()) return fail_line(0, "no codes", program, error);
    std::vector<CodeBreakerOp> ops;
    size_t i = 0;
    while (i < lines.size()) {
        uint32_t first = 0;
        uint16_t word = 0;
        if (!codebreaker_parse_line(lines[i], &first, &word))
            return fail_line(i, kBadLine, program, error);
        // The top digit is the type and the rest the address: 32001234 is type 3 at 0x02001234.
        const uint32_t type = first >> 28;
        CodeBreakerOp op;
        op.address = first & 0x0FFFFFFFu;
        op.value = word;
        // Shared by the types that touch one halfword; it sets the kind only when the address
        // passes.
        const auto halfword_op = [&](CodeBreakerOpKind kind) {
            if (!halfword_ok(op.address)) return false;
            op.kind = kind;
            return true;
        };
        // The first line not yet used. Slides and fills push it past their extra lines.
        size_t next = i + 1;
        switch (type) {
            case 0x0:
            case 0x1:
                // These types give no operation. continue jumps past the shared tail of the loop,
                // so i must advance here.
                i = next;
                continue;
            case 0x3:
                // A byte write needs no alignment, only an address inside a region.
                if (!region_of(op.address, 1))
                    return fail_line(i, "address is outside EWRAM/IWRAM", program, error);
                op.kind = CodeBreakerOpKind::Write8;
                op.value = word & 0xFFu;
                break;
            case 0x4: {
                if (next >= lines.size())
                    return fail_line(i, "slide code is missing its continuation line", program,
                                     error);
                // The continuation holds the value step, the count and then the address step.
                // "42000000 0001" followed by "00020003 0004" writes 1, 3 and 5 at 0x02000000,
                // 0x02000004 and 0x02000008.
                uint32_t cont = 0;
                uint16_t step = 0;
                if (!codebreaker_parse_line(lines[next], &cont, &step))
                    return fail_line(next, kBadLine, program, error);
                op.kind = CodeBreakerOpKind::Slide16;
                op.value_step = static_cast<int32_t>(cont >> 16);
                op.count = cont & 0xFFFFu;
                op.address_step = step;
                // With a count of 0 or 1 the step never reaches a written address, so an odd one
                // is allowed.
                if (op.count >= 2 && (step & 1u) != 0)
                    return fail_line(next, "slide address step must be even", program, error);
                if (!halfword_ok(op.address)) return fail_line(i, kHalfwordRange, program, error);
                if (op.count >= 2) {
                    // The end in 64 bits, inside the base's own region.
                    const Region* r = region_of(op.address, 2);
                    // From 0x0203FFF8 with step 4, two writes end at 0x0203FFFE and fit; three end
                    // at 0x02040002 and are refused.
                    const uint64_t last_end =
                        uint64_t{op.address} + uint64_t{step} * (op.count - 1) + 2;
                    if (last_end > r->end)
                        return fail_line(i, "slide leaves its EWRAM/IWRAM region", program, error);
                }
                next = i + 2;
                break;
            }
            case 0x5: {
                const uint32_t n = word;
                if (n == 0) return fail_line(i, "fill list has no halfwords", program, error);
                // An odd address gives a null region, so one test below covers misalignment and
                // range. The whole length is checked before any data line is read.
                const Region* r = (op.address & 1u) == 0 ? region_of(op.address, 2) : nullptr;
                if (r == nullptr || uint64_t{op.address} + 2ull * n > r->end)
                    return fail_line(i, "fill list leaves its EWRAM/IWRAM region or is misaligned",
                                     program, error);
                op.kind = CodeBreakerOpKind::Fill16;
                op.halfwords.reserve(n);
                // Each data line holds three halfwords. A fill of four takes two lines and drops
                // the last two halfwords, though that line must still parse in full.
                while (op.halfwords.size() < n) {
                    if (next >= lines.size())
                        return fail_line(i, "fill list is missing data lines", program, error);
                    uint32_t data = 0;
                    uint16_t tail = 0;
                    if (!codebreaker_parse_line(lines[next], &data, &tail))
                        return fail_line(next, kBadLine, program, error);
                    // Data lines list bytes in memory order, while write16 takes a little-endian
                    // value. Swapping makes "12345678 9ABC" land as 12 34 56 78 9A BC.
                    const uint16_t parts[3] = {byte_swapped(data >> 16), byte_swapped(data),
                                               byte_swapped(tail)};
                    for (const uint16_t h : parts)
                        if (op.halfwords.size() < n) op.halfwords.push_back(h);
                    ++next;
                }
                break;
            }
            case 0x2:
            case 0x6:
            case 0x7:
            case 0x8:
            case 0xA:
            case 0xB:
            case 0xC:
            case 0xE:
            case 0xF: {
                // Indexed by the type digit. Entries for types with their own case only fill the
                // gaps and are not used from here.
                static constexpr CodeBreakerOpKind kByType[16] = {
                    CodeBreakerOpKind::Write16,    CodeBreakerOpKind::Write16,
                    CodeBreakerOpKind::Or16,       CodeBreakerOpKind::Write8,
                    CodeBreakerOpKind::Slide16,    CodeBreakerOpKind::Fill16,
                    CodeBreakerOpKind::And16,      CodeBreakerOpKind::IfEqual,
                    CodeBreakerOpKind::Write16,    CodeBreakerOpKind::Write16,
                    CodeBreakerOpKind::IfNotEqual, CodeBreakerOpKind::IfGreater,
                    CodeBreakerOpKind::IfLess,     CodeBreakerOpKind::IfButtons,
                    CodeBreakerOpKind::Add16,      CodeBreakerOpKind::IfAnyBits};
                if (!halfword_op(kByType[type]))
                    return fail_line(i, kHalfwordRange, program, error);
                break;
            }
            case 0x9:
                return fail_line(
                    i, "encrypted CodeBreaker codes are not supported; use the decrypted codes",
                    program, error);
            case 0xD:
                // The line D0000020 leaves 0x20 once its type digit is removed. The address is
                // then replaced by the key register, the one address outside the two RAM regions,
                // and it is only read.
                if (op.address != 0x20)
                    return fail_line(i, "only the D0000020 button conditional is supported",
                                     program, error);
                op.kind = CodeBreakerOpKind::IfButtons;
                op.address = kKeyRegister;
                break;
        }
        ops.push_back(std::move(op));
        i = next;
    }
    // lines is not empty here, so the subtraction cannot wrap. Both errors below name the last
    // line, as they concern the program as a whole.
    const size_t last = lines.size() - 1;
    if (ops.empty()) return fail_line(last, "no code has an effect", program, error);
    if (is_conditional(ops.back().kind))
        return fail_line(last, "conditional is not followed by a code", program, error);
    if (program) program->ops = std::move(ops);
    return true;
}

// Runs the list once, front to back. Each operation sees what earlier ones wrote, so their order
// matters.
void codebreaker_apply(const CodeBreakerProgram& program, const CheatMemoryAccess& access) {
    void* const ctx = access.context;
    const std::vector<CodeBreakerOp>& ops = program.ops;
    for (size_t i = 0; i < ops.size(); ++i) {
        const CodeBreakerOp& op = ops[i];
        const uint16_t value = static_cast<uint16_t>(op.value);
        switch (op.kind) {
            case CodeBreakerOpKind::Write8:
                access.write8(ctx, op.address, static_cast<uint8_t>(op.value));
                break;
            case CodeBreakerOpKind::Write16:
                access.write16(ctx, op.address, value);
                break;
            case CodeBreakerOpKind::Or16:
                access.write16(ctx, op.address, access.read16(ctx, op.address) | value);
                break;
            case CodeBreakerOpKind::And16:
                access.write16(ctx, op.address, access.read16(ctx, op.address) & value);
                break;
            case CodeBreakerOpKind::Add16:
                // The sum wraps at 16 bits: 0xFFFF plus 2 stores 1.
                access.write16(ctx, op.address,
                               static_cast<uint16_t>(access.read16(ctx, op.address) + value));
                break;
            case CodeBreakerOpKind::Slide16: {
                uint32_t address = op.address;
                uint32_t v = op.value;
                // A count of zero writes nothing. The value is cut to 16 bits at each write, so a
                // value step of 0xFFFF counts down by one: 5, 4, 3.
                for (uint32_t n = 0; n < op.count; ++n) {
                    access.write16(ctx, address, static_cast<uint16_t>(v));
                    address += static_cast<uint32_t>(op.address_step);
                    v += static_cast<uint32_t>(op.value_step);
                }
                break;
            }
            case CodeBreakerOpKind::Fill16:
                for (size_t n = 0; n < op.halfwords.size(); ++n)
                    access.write16(ctx, op.address + static_cast<uint32_t>(2 * n), op.halfwords[n]);
                break;
            case CodeBreakerOpKind::IfEqual:
            case CodeBreakerOpKind::IfNotEqual:
            case CodeBreakerOpKind::IfGreater:
            case CodeBreakerOpKind::IfLess:
            case CodeBreakerOpKind::IfAnyBits:
            case CodeBreakerOpKind::IfButtons: {
                // Memory is read once, and the comparisons are unsigned, so 0x8000 is greater than
                // 1.
                const uint16_t read = access.read16(ctx, op.address);
                bool holds = false;
                switch (op.kind) {
                    case CodeBreakerOpKind::IfEqual:
                        holds = read == value;
                        break;
                    case CodeBreakerOpKind::IfNotEqual:
                        holds = read != value;
                        break;
                    case CodeBreakerOpKind::IfGreater:
                        holds = read > value;
                        break;
                    case CodeBreakerOpKind::IfLess:
                        holds = read < value;
                        break;
                    case CodeBreakerOpKind::IfAnyBits:
                        holds = (read & value) != 0;
                        break;
                    default:
                        // IfButtons. A pressed key reads as 0, so the test holds only while every
                        // button in value is down; a value of 0 always holds.
                        holds = (read & value) == 0;
                        break;
                }
                // Together with the loop's own step this passes over exactly one operation, not
                // one line, so a whole slide or fill is skipped at once.
                if (!holds) ++i;
                break;
            }
        }
    }
}

}  // namespace gbaostrel
