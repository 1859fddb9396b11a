/*
 * Tests the CodeBreaker cheat path from text to memory effect: single lines are parsed into two
 * numbers, lists of lines are compiled into a program of operations, and programs are applied to a
 * fake memory. Compile checks go through compile_error, which turns a result into a string so that
 * one table can hold success and failure alike. Apply checks build a program with compiled(), hand
 * codebreaker_apply the callbacks of a FakeMemory, and then read the map back. Addresses missing
 * from that map read as zero, so a test starts from cleared memory unless it sets bytes first.
 */
#include "runtime/mods/codebreaker.h"

#include <gtest/gtest.h>

#include <map>

namespace gbaostrel {
namespace {

// Gives "ok" or the exact error text. The three dummy operations give the emptiness check its
// force, since a program that started empty would pass even if a failed compile never touched it.
std::string compile_error(const std::vector<std::string>& lines) {
    CodeBreakerProgram program;
    program.ops.resize(3);  // must come back empty on failure
    std::string error;
    if (codebreaker_compile(lines, &program, &error)) return "ok";
    EXPECT_TRUE(program.ops.empty());
    return error;
}

TEST(CodeBreakerParse, AcceptsOneFormOnly) {
    struct Case {
        const char* line;
        bool ok;
    };
    // A line is 12 hex digits in either case, with blanks or tabs optional around and between the
    // two groups. A carriage return or newline is refused, so text must be split into bare lines
    // before parsing.
    const Case cases[] = {
        {"32000000 00FF", true},
        {" 32000000 00FF", true},
        {"32000000\t00ff", true},
        {"3200000000FF", true},
        {"32000000 00FF \t", true},
        {"", false},
        {"   ", false},
        {"3200000 00FF", false},
        {"32000000 00F", false},
        {"32000000 00FF\r", false},
        {"32000000 00FG", false},
        {"32000000 00FF0", false},
        {"32000000\n00FF", false},
    };
    for (const Case& c : cases) {
        // Both outputs start at 7 so that a failed parse can be seen to leave them untouched, not
        // merely to return false.
        uint32_t first = 7;
        uint16_t value = 7;
        EXPECT_EQ(codebreaker_parse_line(c.line, &first, &value), c.ok) << '"' << c.line << '"';
        if (c.ok) {
            EXPECT_EQ(first, 0x32000000u);
            EXPECT_EQ(value, 0x00FFu);
        } else {
            EXPECT_EQ(first, 7u);
            EXPECT_EQ(value, 7u);
        }
    }
}

TEST(CodeBreakerCompile, LinesToOperationsOrMessages) {
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    };
    const Case cases[] = {
        {{"32000000 00FF"}, "ok"},
        {{"3203FFFF 0012"}, "ok"},
        {{"32040000 0012"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM"},
        {{"8203FFFE 1234"}, "ok"},
        {{"83007FFE 1234"}, "ok"},
        {{"8203FFFF 1234"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"82040000 1234"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"84000000 1234"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"94000000 0000"},
         "CodeBreaker line 1: encrypted CodeBreaker codes are not supported; use the decrypted "
         "codes"},
        {{"D0000010 0001", "83000000 0001"},
         "CodeBreaker line 1: only the D0000020 button conditional is supported"},
        {{"00000000 0001"}, "CodeBreaker line 1: no code has an effect"},
        {{"72000000 0001"}, "CodeBreaker line 1: conditional is not followed by a code"},
        {{"72000000 0001", "10000000 0000"},
         "CodeBreaker line 2: conditional is not followed by a code"},
        {{}, "CodeBreaker line 1: no codes"},
        {{"32000000 00FF", "32000000 00FF", "zz"},
         "CodeBreaker line 3: expected \"XXXXXXXX YYYY\" hex words"},
        {{"42000000 0001"}, "CodeBreaker line 1: slide code is missing its continuation line"},
        {{"42000000 0001", "00000003 0003"}, "CodeBreaker line 2: slide address step must be even"},
        {{"42000000 0001", "00000001 0003"}, "ok"},
        {{"42000000 0001", "0000FFFF 0002"}, "ok"},
        {{"43000000 0001", "0000FFFF 0002"},
         "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        // 65,535 writes 65,534 apart: in 32 bits the end wraps back into range.
        {{"42000000 0001", "0000FFFF FFFE"},
         "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        {{"43007FFE 0001", "00000002 0002"},
         "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        {{"52000000 0000"}, "CodeBreaker line 1: fill list has no halfwords"},
        {{"52000001 0001", "00000000 0000"},
         "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {{"5203FFFE 0002", "00000000 0000"},
         "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {{"52000000 0004", "11223344 5566"}, "CodeBreaker line 1: fill list is missing data lines"},
        {{"52000000 0004", "11223344 5566", "77889900 AABB"}, "ok"},
        {{"D0000020 0001", "83000000 0001"}, "ok"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& l : c.lines) joined += l + " | ";
        EXPECT_EQ(compile_error(c.lines), c.expected) << joined;
    }
}

TEST(CodeBreakerCompile, FillListByteOrder) {
    CodeBreakerProgram p;
    std::string error;
    ASSERT_TRUE(
        codebreaker_compile({"52000000 0004", "11223344 5566", "77889900 AABB"}, &p, &error));
    ASSERT_EQ(p.ops.size(), 1u);
    // Data bytes are taken in reading order and paired low byte first, so 11 22 becomes 0x2211. A
    // data line carries six bytes, so four halfwords need two lines, and the last four bytes, 99
    // 00 AA BB, are dropped.
    EXPECT_EQ(p.ops[0].halfwords, (std::vector<uint16_t>{0x2211, 0x4433, 0x6655, 0x8877}));
}

// Memory as a map, so any stray address shows up.
struct FakeMemory {
    std::map<uint32_t, uint8_t> bytes;
    // operator[] inserts a zero byte for an address not yet present, so even a read leaves entries
    // behind. Any check with bytes.count must come before a read of that same address.
    uint16_t read(uint32_t a) { return static_cast<uint16_t>(bytes[a] | bytes[a + 1] << 8); }
    // The result holds a raw pointer to this object, so the FakeMemory must outlive its use. The
    // lambdas capture nothing and reach the map through the context argument.
    CheatMemoryAccess access() {
        CheatMemoryAccess m;
        m.context = this;
        m.read16 = [](void* c, uint32_t a) { return static_cast<FakeMemory*>(c)->read(a); };
        m.write8 = [](void* c, uint32_t a, uint8_t v) {
            static_cast<FakeMemory*>(c)->bytes[a] = v;
        };
        m.write16 = [](void* c, uint32_t a, uint16_t v) {
            FakeMemory& f = *static_cast<FakeMemory*>(c);
            f.bytes[a] = static_cast<uint8_t>(v);
            f.bytes[a + 1] = static_cast<uint8_t>(v >> 8);
        };
        return m;
    }
};

// A failed compile is recorded without stopping the test, so the caller goes on with whatever the
// program holds at that point.
CodeBreakerProgram compiled(const std::vector<std::string>& lines) {
    CodeBreakerProgram p;
    std::string error;
    EXPECT_TRUE(codebreaker_compile(lines, &p, &error)) << error;
    return p;
}

TEST(CodeBreakerApply, ButtonGateWritesOnlyWhileHeld) {
    const CodeBreakerProgram p = compiled({"D0000020 0001", "83000000 0042"});
    // Key bits in the register at 0x04000130 are 0 while pressed. 0x03FF means nothing is held, so
    // the write is skipped; 0x03FE clears bit 0, which matches the 0001 of the conditional, so
    // 0x42 lands.
    for (const uint16_t keys : {uint16_t{0x03FF}, uint16_t{0x03FE}}) {
        FakeMemory mem;
        mem.bytes[0x04000130] = static_cast<uint8_t>(keys);
        mem.bytes[0x04000131] = static_cast<uint8_t>(keys >> 8);
        codebreaker_apply(p, mem.access());
        EXPECT_EQ(mem.read(0x03000000), keys == 0x03FE ? 0x42 : 0) << "keys " << keys;
    }
}

TEST(CodeBreakerApply, FalseConditionalSkipsExactlyOne) {
    // IfEqual fails, so the IfNotEqual is skipped and the write after it runs.
    const CodeBreakerProgram p = compiled({"72000000 0005", "A2000000 0000", "82000010 1111"});
    FakeMemory mem;
    codebreaker_apply(p, mem.access());
    EXPECT_EQ(mem.read(0x02000010), 0x1111);
    // A slide counts as one operation however many lines it took.
    const CodeBreakerProgram q =
        compiled({"72000000 0005", "42000020 0001", "00010003 0002", "82000030 2222"});
    FakeMemory mem2;
    codebreaker_apply(q, mem2.access());
    EXPECT_EQ(mem2.read(0x02000020), 0);
    EXPECT_EQ(mem2.read(0x02000030), 0x2222);
}

TEST(CodeBreakerApply, ArithmeticSlideAndFill) {
    const CodeBreakerProgram p =
        compiled({"82000000 00F0", "22000000 000F", "62000000 00FC", "E2000000 0001",
                  "42000010 0005", "00020003 0004", "52000020 0003", "11223344 5566"});
    FakeMemory mem;
    codebreaker_apply(p, mem.access());
    EXPECT_EQ(mem.read(0x02000000), 0xFD);  // (0xF0 | 0x0F) & 0xFC + 1
    EXPECT_EQ(mem.read(0x02000010), 5);
    EXPECT_EQ(mem.read(0x02000014), 7);
    EXPECT_EQ(mem.read(0x02000018), 9);
    // A fourth slide write would land here, so a count that is one too high shows up.
    EXPECT_EQ(mem.read(0x0200001C), 0);
    EXPECT_EQ(mem.read(0x02000020), 0x2211);
    EXPECT_EQ(mem.read(0x02000022), 0x4433);
    EXPECT_EQ(mem.read(0x02000024), 0x6655);
    // Looks for the map entry instead of the value, so even a stray zero written past the three
    // halfwords would be caught.
    EXPECT_EQ(mem.bytes.count(0x02000026), 0u);
    codebreaker_apply(p, mem.access());
    EXPECT_EQ(mem.read(0x02000000), 0xFD) << "writes hold, the add adds again after them";
}

}  // namespace
}  // namespace gbaostrel
