// Function-level C emitter: layout, resume switch, hooks, the pre-pass
// decisions (labels, idle back edges, known returns, far-jump BLs), ranges
// and the native-RAM form.
#include "runtime/recompiler/function_emitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "armv4t/arm_codegen/instruction_emitter.h"
#include "armv4t/disassembler.h"

namespace {

// A little-endian code image built from words and halfwords at guest addresses.
class Image {
public:
    explicit Image(uint32_t base, uint32_t size = 0x400) : base_(base), bytes_(size, 0) {}
    Image& word(uint32_t address, uint32_t w) {
        for (int i = 0; i < 4; ++i)
            bytes_.at(address - base_ + i) = static_cast<uint8_t>(w >> (8 * i));
        return *this;
    }
    Image& half(uint32_t address, uint16_t h) {
        bytes_.at(address - base_) = static_cast<uint8_t>(h);
        bytes_.at(address - base_ + 1) = static_cast<uint8_t>(h >> 8);
        return *this;
    }
    std::string emit(const FoundFunction& fn, const std::unordered_set<uint64_t>* hooks = nullptr,
                     bool native = false) const {
        return emit_function_c(fn, bytes_.data(), bytes_.size(), base_, functions_, nullptr, hooks,
                               native);
    }
    Image& name(uint32_t address, bool thumb, std::string fn) {
        functions_[(static_cast<uint64_t>(address) << 1) | (thumb ? 1u : 0u)] = std::move(fn);
        return *this;
    }
    const uint8_t* data() const { return bytes_.data(); }
    uint64_t size() const { return bytes_.size(); }
    uint32_t base() const { return base_; }

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
    FunctionNameMap functions_;
};

FoundFunction function(uint32_t address, uint32_t end, bool thumb,
                       std::vector<uint32_t> entries = {}) {
    FoundFunction fn;
    fn.address = address;
    fn.end = end;
    fn.thumb = thumb ? 1 : 0;
    fn.entry_points = std::move(entries);
    return fn;
}

// All instruction entries after the first, as the finder lists them.
std::vector<uint32_t> every_instruction_after(uint32_t address, uint32_t end, uint32_t size) {
    std::vector<uint32_t> out;
    for (uint32_t a = address + size; a < end; a += size) out.push_back(a);
    return out;
}

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t i = text.find(piece); i != std::string::npos; i = text.find(piece, i + 1)) ++n;
    return n;
}

TEST(FunctionEmitter, OneInstructionFunctionHasNoSwitchAndNoBraces) {
    Image image(0x08001000u);
    image.word(0x08001000u, 0xE1A00001u);  // mov r0, r1
    const FoundFunction fn = function(0x08001000u, 0x08001004u, false);
    const armv4t::DecodedInstruction d = armv4t::decode_arm(0xE1A00001u, 0x08001000u);
    EmitContext ctx;
    ctx.range_start = 0x08001000u;
    ctx.range_end = 0x08001004u;
    ctx.poll_in_frame = 1;  // after the call's frame test
    std::string body;
    emit_instruction_c(body, d, ctx, nullptr);
    const std::string text = image.emit(fn);
    EXPECT_EQ(text,
              "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08001000u);\n"
              "    runtime_poll_frame_check();\n"
              "    /* 08001000  " +
                  armv4t::disassemble(d) + " */\n" + body +
                  "    /* fall-through to 0x08001004 */\n"
                  "    g_cpu.R[15] = 0x08001004u;\n"
                  "    GBAOSTREL_TAIL_DISPATCH(0x08001004u);\n");

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_function_c(file, fn, image.data(), image.size(), image.base(), {}, nullptr, nullptr);
    std::rewind(file);
    std::string written(text.size() + 16, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_EQ(written, text);
}

TEST(FunctionEmitter, ResumeSwitchThenModHookThenEntryHook) {
    Image image(0x08000000u);
    image.half(0x08000000u, 0x2001u).half(0x08000002u, 0x3001u).half(0x08000004u, 0x4770u);
    const FoundFunction fn = function(0x08000000u, 0x08000006u, true, {0x08000002u, 0x08000004u});
    const std::unordered_set<uint64_t> hooks = {function_key(0x08000000u, true)};
    const std::string text = image.emit(fn, &hooks);
    const std::string head =
        "    if (g_runtime_resume_pc) {\n"
        "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
        "        runtime_poll_frame_check();\n"
        "        switch (_resume) {\n"
        "        case 0x08000002u: g_cpu.R[15] = 0x08000002u; goto L_08000002;\n"
        "        case 0x08000004u: g_cpu.R[15] = 0x08000004u; goto L_08000004;\n"
        "        default: break;\n"
        "        }\n    }\n"
        "    if (gba_mod_function_entry(0x08000000u, 1u, &g_cpu)) return;\n"
        "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n"
        "    runtime_poll_frame_check();\n"
        "    /* 08000000  ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_FALSE(contains(text, "L_08000000:"));
    EXPECT_TRUE(contains(text, "L_08000002:\n    /* 08000002  "));
    EXPECT_TRUE(contains(text, "L_08000004:\n    /* 08000004  "));
    EXPECT_EQ(count(text, " */\n    {\n    "), 3u);  // every body in its own block
    EXPECT_TRUE(contains(text, "    }\n    /* fall-through to 0x08000006 */\n"));
    // Without the key, no mod hook; the translated form passes none.
    EXPECT_FALSE(contains(image.emit(fn), "gba_mod_function_entry"));
}

TEST(FunctionEmitter, IdleLoopBackEdgeNeedsALoopBodyWithoutStores) {
    Image image(0x08000000u);
    image
        .word(0x08000000u, 0xE5910000u)   // ldr r0, [r1]
        .word(0x08000004u, 0xE3100001u)   // tst r0, #1
        .word(0x08000008u, 0x0AFFFFFCu);  // beq 0x08000000
    const FoundFunction fn = function(0x08000000u, 0x0800000Cu, false,
                                      every_instruction_after(0x08000000u, 0x0800000Cu, 4));
    const std::string idle = image.emit(fn);
    EXPECT_TRUE(contains(idle,
                         "g_runtime_fn_entry_hook(0x08000000u);\n    runtime_poll_frame_check();\n"
                         "L_08000000:\n    /* 08000000"));
    EXPECT_TRUE(contains(idle, "runtime_idle_backedge(0x08000000u);\n        goto L_08000000;\n"));

    image.word(0x08000004u, 0xE5820000u);  // str r0, [r2] breaks the idle loop
    const std::string busy = image.emit(fn);
    EXPECT_TRUE(contains(busy, "goto L_08000000;"));
    EXPECT_FALSE(contains(busy, "runtime_idle_backedge"));
}

// A branch to itself waits for an interrupt and changes nothing: it is an
// idle back edge wherever it stands, told after its tick, and keeps its
// control form (a loop on its label, or the return of a function's first
// instruction). Native RAM functions mark none.
TEST(FunctionEmitter, BranchToItselfIsAnIdleBackEdge) {
    const char* tick_then_idle =
        "runtime_tick_tail(_cyc_%08X, 2147483648u);\n    runtime_idle_backedge(0x%08Xu);\n"
        "    %s\n";
    struct Case {
        const char* name;
        bool thumb;
        uint32_t end;
        uint32_t self;        // address of the branch to itself
        const char* control;  // what follows the idle call
    };
    const Case cases[] = {
        {"arm after a nop", false, 0x08000008u, 0x08000004u, "goto L_08000004;"},
        {"arm at the start", false, 0x08000004u, 0x08000000u, "return;"},
        {"thumb after a nop", true, 0x08000004u, 0x08000002u, "goto L_08000002;"},
        {"thumb at the start", true, 0x08000002u, 0x08000000u, "return;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(0x08000000u);
        if (c.thumb) {
            image.half(0x08000000u, 0x46C0u).half(c.self, 0xE7FEu);  // mov r8, r8; b .
        } else {
            image.word(0x08000000u, 0xE1A00000u).word(c.self, 0xEAFFFFFEu);  // mov r0, r0; b .
        }
        const FoundFunction fn =
            function(0x08000000u, c.end, c.thumb,
                     every_instruction_after(0x08000000u, c.end, c.thumb ? 2u : 4u));
        char expected[256];
        std::snprintf(expected, sizeof expected, tick_then_idle, c.self, c.self, c.control);
        const std::string text = image.emit(fn);
        EXPECT_TRUE(contains(text, expected)) << text;
        EXPECT_EQ(count(text, "runtime_idle_backedge"), 1u);
        const std::string native = image.emit(fn, nullptr, true);
        EXPECT_FALSE(contains(native, "runtime_idle_backedge"));
    }
    // A branch to the next instruction is no loop.
    Image next(0x08000000u);
    next.word(0x08000000u, 0xEAFFFFFFu);  // b 0x08000004
    EXPECT_FALSE(
        contains(next.emit(function(0x08000000u, 0x08000008u, false)), "runtime_idle_backedge"));
}

TEST(FunctionEmitter, KnownReturnsThroughRegistersHoldingTheReturnAddress) {
    const char* check = "if (runtime_call_should_return(g_cpu.R[15])) return;";
    // A pop of r1 just before the function makes its bx r1 a return.
    Image popped(0x08000100u);
    popped.half(0x08000100u, 0xBC12u).half(0x08000102u, 0x4708u);  // pop {r1, r4}; bx r1
    EXPECT_TRUE(contains(popped.emit(function(0x08000102u, 0x08000104u, true)), check));

    Image moved(0x08000000u);
    moved.word(0x08000000u, 0xE1A0200Eu).word(0x08000004u, 0xE12FFF12u);  // mov r2, lr; bx r2
    const FoundFunction fn = function(0x08000000u, 0x08000008u, false, {0x08000004u});
    EXPECT_TRUE(contains(moved.emit(fn), check));
    moved.word(0x08000000u, 0xE28E2000u);  // add r2, lr, #0 does not count
    EXPECT_FALSE(contains(moved.emit(fn), check));
}

TEST(FunctionEmitter, BlWhoseLinkIsDeadAtItsTargetIsAJump) {
    Image image(0x08000100u);
    image.half(0x08000100u, 0xF000u)
        .half(0x08000102u, 0xF87Eu)  // bl 0x08000200
        .half(0x08000200u, 0xF000u)
        .half(0x08000202u, 0xF801u);  // bl 0x08000208 (overwrites lr)
    const std::string text = image.emit(function(0x08000100u, 0x08000104u, true, {0x08000102u}));
    EXPECT_TRUE(contains(text, "    g_cpu.R[14] = 0x08000105u;\n    g_cpu.R[15] = 0x08000200u;\n"));
    EXPECT_TRUE(contains(text, "GBAOSTREL_TAIL_DISPATCH(0x08000200u);"));
    EXPECT_FALSE(contains(text, "runtime_call_push_return"));

    // Target earlier in the same range: a label and a goto.
    Image loop(0x08000100u);
    loop.half(0x08000100u, 0xF000u)
        .half(0x08000102u, 0xF801u)  // bl 0x08000108 at the start
        .half(0x08000104u, 0xF7FFu)
        .half(0x08000106u, 0xFFFCu);  // bl 0x08000100
    const std::string back = loop.emit(function(
        0x08000100u, 0x08000108u, true, every_instruction_after(0x08000100u, 0x08000108u, 2)));
    EXPECT_TRUE(contains(back, "L_08000100:\n"));
    EXPECT_TRUE(contains(back, "goto L_08000100;"));

    // A call whose target reads lr stays a call.
    Image call(0x08000100u);
    call.half(0x08000100u, 0xF000u).half(0x08000102u, 0xF87Eu).half(0x08000200u, 0x4770u);  // bx lr
    EXPECT_TRUE(contains(call.emit(function(0x08000100u, 0x08000104u, true, {0x08000102u})),
                         "runtime_call_push_return(0x08000104u);"));
}

TEST(LinkRegisterWalk, AnswersOnlyWhatItCanShow) {
    Image image(0x08000000u);
    image.word(0x08000000u, 0xE1A0E000u);  // mov lr, r0
    EXPECT_TRUE(
        link_register_dead_at(image.data(), image.size(), image.base(), 0x08000000u, false));
    image.word(0x08000000u, 0x01A0E000u);  // moveq lr, r0: may not happen
    image.word(0x08000004u, 0xE1A0000Eu);  // mov r0, lr
    EXPECT_FALSE(
        link_register_dead_at(image.data(), image.size(), image.base(), 0x08000000u, false));
    // a conditional branch must be dead on both paths
    image
        .word(0x08000000u, 0x0A000000u)   // beq 0x08000008
        .word(0x08000004u, 0xE1A0000Eu)   // mov r0, lr
        .word(0x08000008u, 0xE1A0E000u);  // mov lr, r0
    EXPECT_FALSE(
        link_register_dead_at(image.data(), image.size(), image.base(), 0x08000000u, false));
    image.word(0x08000004u, 0xE3A0E000u);  // mov lr, #0
    EXPECT_TRUE(
        link_register_dead_at(image.data(), image.size(), image.base(), 0x08000000u, false));
    // outside cartridge and BIOS, or without an image: unknown
    EXPECT_FALSE(
        link_register_dead_at(image.data(), image.size(), image.base(), 0x03000000u, false));
    EXPECT_FALSE(link_register_dead_at(nullptr, 0, 0, 0x08000000u, false));
    // a loop that never touches lr runs out of budget
    image.word(0x08000000u, 0xE1A00000u)
        .word(0x08000004u, 0xEAFFFFFDu);  // b 0x08000000 ... visited
    EXPECT_TRUE(
        link_register_dead_at(image.data(), image.size(), image.base(), 0x08000000u, false));
}

TEST(FunctionEmitter, RangesMergeAndUnreadableSlotsEndARange) {
    Image image(0x08000000u, 0x10);
    for (uint32_t a = 0x08000000u; a < 0x08000010u; a += 4) image.word(a, 0xE1A00000u);
    FoundFunction fn = function(0x08000000u, 0x08000008u, false);
    fn.extra_ranges = {{0x08000008u, 0x0800000Cu}};
    const std::string merged = image.emit(fn);
    EXPECT_EQ(count(merged, "fall-through"), 1u);
    EXPECT_TRUE(contains(merged, "/* fall-through to 0x0800000C */"));
    EXPECT_EQ(count(merged, "    /* 0800000"), 3u);

    fn.extra_ranges = {};
    fn.end = 0x08000020u;  // beyond the image: stops after the last whole slot
    const std::string cut = image.emit(fn);
    EXPECT_EQ(count(cut, "    /* 0800000"), 4u);
    // The fall-through names the first slot it could not write, not the end.
    EXPECT_TRUE(contains(cut, "GBAOSTREL_TAIL_DISPATCH(0x08000010u);"));
    EXPECT_FALSE(contains(cut, "0x08000020u"));

    const std::string empty = image.emit(function(0x08000000u, 0x08000000u, false));
    EXPECT_EQ(empty,
              "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n"
              "    runtime_poll_frame_check();\n"
              "    /* fall-through to 0x08000000 */\n"
              "    g_cpu.R[15] = 0x08000000u;\n"
              "    GBAOSTREL_TAIL_DISPATCH(0x08000000u);\n");
}

// A fall-through into a function of the same text names it; one into
// another state's function, or into code without a function, dispatches.
TEST(FunctionEmitter, FallThroughIntoAKnownFunctionEntersItThroughTheGate) {
    struct Case {
        const char* text;
        bool named;
        bool thumb;  // the named function's state
        const char* tail;
    };
    const Case cases[] = {
        {"a function in the same state", true, false,
         "    GBAOSTREL_TAIL_FALL_THROUGH(gf_afunc_08000004);\n"},
        {"a function in the other state", true, true,
         "    GBAOSTREL_TAIL_DISPATCH(0x08000004u);\n"},
        {"no function", false, false, "    GBAOSTREL_TAIL_DISPATCH(0x08000004u);\n"},
    };
    for (const Case& c : cases) {
        Image image(0x08000000u);
        image.word(0x08000000u, 0xE1A00001u);  // mov r0, r1
        if (c.named) image.name(0x08000004u, c.thumb, "gf_afunc_08000004");
        const std::string text = image.emit(function(0x08000000u, 0x08000004u, false));
        EXPECT_TRUE(contains(text, std::string("    /* fall-through to 0x08000004 */\n"
                                               "    g_cpu.R[15] = 0x08000004u;\n") +
                                       c.tail))
            << c.text << "\n"
            << text;
    }
}

// The text of the instruction at pc: from its comment to the next one's.
std::string instruction_text(const std::string& text, uint32_t pc) {
    char head[32];
    std::snprintf(head, sizeof head, "    /* %08X ", pc);
    const size_t from = text.find(head);
    if (from == std::string::npos) return {};
    const size_t to = std::min(text.find("    /* 0", from + 1), text.find("    /* fall", from + 1));
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A call tests its host-stack frame once, before its first poll, on both
// ways in (a resume and the start), and the instructions' polls test only
// the gate, except the one after an instruction without a poll (NV), whose
// tick may have cleared what the frame test set. An instruction that no
// branch targets does not store its address: the previous instruction's
// closing tick leaves it in R15 also after a slow path (the tick ending in
// _pc), and a resume stores it. A frame test or a store left out where a
// path arrives without one fails its row.
TEST(FunctionEmitter, ACallTestsItsFrameOnceAndOnlyBranchTargetsStoreTheirAddress) {
    struct Row {
        uint32_t pc;
        bool full_poll;  // runtime_should_yield() rather than the in-frame poll
        bool stores_pc;
        bool tick_keeps_next;  // the closing tick's _pc form, with the next address
    };
    struct Case {
        const char* text;
        std::vector<uint32_t> words;
        std::vector<uint32_t> entries;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"straight code with an entry point",
         {0xE1A00001u, 0xE2800001u, 0xE2522001u, 0xE1A03002u},  // mov; add; subs; mov
         {0x08001008u},
         {{0x08001000u, false, true, true},
          {0x08001004u, false, false, true},
          {0x08001008u, false, false, true},
          {0x0800100Cu, false, false, false}}},
        {"a back branch to a label",
         {0xE2522001u, 0xE1A00001u, 0x1AFFFFFCu},  // subs r2; mov r0, r1; bne 0x08001000
         {},
         {{0x08001000u, false, true, true},
          {0x08001004u, false, false, true},
          {0x08001008u, false, false, false}}},
        {"a branch into the middle",
         {0xE1A00001u, 0xE1A00002u, 0xEAFFFFFDu},  // mov; mov; b 0x08001004
         {},
         {{0x08001000u, false, true, false},
          {0x08001004u, false, true, true},
          {0x08001008u, false, false, false}}},
        {"a first instruction that never runs",
         {0xF1A00001u, 0xE1A00001u, 0xE1A00002u},  // movnv; mov; mov
         {},
         {{0x08001000u, false, true, true},
          {0x08001004u, true, false, true},
          {0x08001008u, false, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Image image(0x08001000u);
        uint32_t end = 0x08001000u;
        for (uint32_t w : c.words) {
            image.word(end, w);
            end += 4;
        }
        const std::string text = image.emit(function(0x08001000u, end, false, c.entries));
        const std::string body = instruction_text(text, 0x08001000u);
        const std::string head = text.substr(0, text.find(body));
        EXPECT_TRUE(contains(head,
                             "g_runtime_fn_entry_hook(0x08001000u);\n"
                             "    runtime_poll_frame_check();\n"))
            << head;
        for (uint32_t e : c.entries) {
            char resume[96];
            std::snprintf(resume, sizeof resume,
                          "case 0x%08Xu: g_cpu.R[15] = 0x%08Xu; goto L_%08X;\n", e, e, e);
            EXPECT_TRUE(contains(head, std::string("runtime_poll_frame_check();\n"
                                                   "        switch (_resume) {\n")))
                << head;
            EXPECT_TRUE(contains(head, resume)) << head;
        }
        for (const Row& row : c.rows) {
            const std::string one = instruction_text(text, row.pc);
            char pc[16], next[16];
            std::snprintf(pc, sizeof pc, "0x%08Xu", row.pc);
            std::snprintf(next, sizeof next, "0x%08Xu", row.pc + 4);
            SCOPED_TRACE(one);
            const bool never = c.words[(row.pc - 0x08001000u) / 4] >> 28 == 15u;
            if (!never) {
                EXPECT_EQ(contains(one, "if (runtime_should_yield()) return;"), row.full_poll);
                EXPECT_EQ(contains(one, std::string("if (runtime_should_yield_in_frame(") + pc +
                                            ")) return;"),
                          !row.full_poll);
            }
            EXPECT_EQ(contains(one, std::string("g_cpu.R[15] = ") + pc + ";"), row.stores_pc);
            EXPECT_EQ(contains(one, std::string(", ") + next + ");\n"), row.tick_keeps_next);
        }
    }
}

TEST(FunctionEmitter, NativeRamFormIsRelativeAndGuarded) {
    Image image(0x03000100u);
    image
        .word(0x03000100u, 0xE3A00040u)   // mov r0, #0x40: live immediate
        .word(0x03000104u, 0xE1A01000u);  // mov r1, r0
    const FoundFunction fn = function(0x03000100u, 0x03000200u, false,
                                      every_instruction_after(0x03000100u, 0x03000200u, 4));
    const std::unordered_set<uint64_t> hooks = {function_key(0x03000180u, false),
                                                function_key(0x03000140u, false),
                                                function_key(0x03000160u, true),    // other mode
                                                function_key(0x08000000u, false)};  // other region
    const std::string text = image.emit(fn, &hooks, true);
    EXPECT_EQ(
        text.substr(0, 430),
        std::string("    const uint32_t _ram_base = g_runtime_native_ram_base;\n"
                    "    uint32_t _ram_at;\n"
                    "    const uint8_t* const* const _ram_array = "
                    "runtime_native_ram_array(_ram_base, 256u, &_ram_at);\n"
                    "    (void)_ram_array;\n"
                    "    const uint32_t _native_entry = _ram_base + (g_runtime_resume_pc ? "
                    "g_runtime_resume_pc - 0x03000100u : 0u);\n"
                    "    switch (_native_entry) {\n"
                    "    case 0x03000140u:\n"
                    "    case 0x03000180u:\n"
                    "        if (gba_mod_function_entry(_native_entry, 0u, &g_cpu)) {\n"
                    "            g_runtime_resume_pc = 0u; return;\n        }\n        break;\n"
                    "    default: break;\n    }\n")
            .substr(0, 430));
    EXPECT_TRUE(
        contains(text, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n"));
    EXPECT_FALSE(contains(text, "if (gba_mod_function_entry(0x"));
    EXPECT_TRUE(contains(
        text,
        "    {\n"
        "    if (!runtime_native_ram_insn_check_in(_ram_array, _ram_at, 0u, _ram_base + 0u, "
        "0xE3A00040u, 4u, 0xFFFFF000u)) {\n"
        "        g_cpu.R[15] = _ram_base + 0u;\n"
        "        GBAOSTREL_TAIL_DISPATCH(_ram_base + 0u);\n    }\n"));
    EXPECT_TRUE(contains(text, "runtime_native_arm_immediate(((_ram_base + 0u) + 0x00000000u))"));
    EXPECT_TRUE(
        contains(text,
                 "if (!runtime_native_ram_insn_check_in(_ram_array, _ram_at, 4u, _ram_base + 4u, "
                 "0xE1A01000u, 4u, 0xFFFFFFFFu)) {\n"));
    EXPECT_TRUE(contains(
        text,
        "    g_cpu.R[15] = _ram_base + 256u;\n    GBAOSTREL_TAIL_DISPATCH(_ram_base + 256u);\n"));
    EXPECT_FALSE(contains(text, "fall-through"));
}

}  // namespace
