// The text the translation writes for representative functions and tables:
// the BIOS's out-of-line BX, direct tail calls between cartridge functions,
// native RAM blocks with live immediates, the sorted dispatch rows, and a
// range that leaves the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/recompiler/function_emitter.h"
#include "translation_output.h"

namespace {

using translate::ImagePlan;
using translate::TranslatedFunction;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A small image and its plan, built from instruction words. Tests add runs and seeds to the plan
// before they call functions(), which cuts the functions from the plan as it stands at that
// moment.
struct Image {
    std::vector<uint8_t> bytes;
    ImagePlan plan;
    Image(uint32_t base, const std::vector<uint32_t>& words, bool thumb, bool bios) {
        for (uint32_t w : words) {
            // Instructions are stored low byte first, two bytes each for Thumb and four for ARM:
            // the Thumb word 0x2001 becomes 01 20.
            for (int i = 0; i < (thumb ? 2 : 4); ++i) bytes.push_back((w >> (8 * i)) & 0xFF);
        }
        // The plan points into `bytes`, so a test that makes the vector grow must set plan.image
        // again.
        plan.image = {bytes.data(), bytes.size(), base};
        plan.bios = bios;
    }
    std::vector<TranslatedFunction> functions() const {
        return translate::name_functions(translate::cut_functions(plan), plan.bios);
    }
};

TEST(TranslationText, BiosBxLrAloneEndsInTheOutOfLineBx) {
    Image bios(0, {0xE12FFF1Eu}, false, true);
    // The run covers the single instruction at 0x10 to 0x14, whose bytes lie at address 0 of the
    // image.
    bios.plan.runs.push_back({0x10, 0x14, 0, false, false});
    const std::vector<TranslatedFunction> fns = bios.functions();
    // Stops the test here if the count is wrong, since fns[0] is read next.
    ASSERT_EQ(fns.size(), 1u);
    EXPECT_EQ(translate::function_text(fns[0], bios.plan, {}),
              "void gf_bios_afunc_00000010(void) {\n"
              "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x00000010u);\n"
              "    /* 00000010  00000010 A bx r14 */\n"
              "    g_cpu.R[15] = 0x00000010u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    runtime_bx_lr();\n"
              "}\n\n");
}

TEST(TranslationText, BranchesBetweenCartridgeFunctionsAreDirectTailCalls) {
    // A Thumb branch counts from its own address plus 4, so the zero offset in 0xE000 leads to
    // 0x08000004.
    Image game(0x08000000u, {0xE000 /* b 0x08000004 */, 0x2001, 0x4770}, true, false);
    game.plan.runs.push_back({0x08000000u, 0x08000006u, 0x08000000u, true, false});
    // The seed starts a second function at the branch target. Without it the run would not be
    // split there, and the branch would stay inside one function.
    game.plan.seeds.push_back({0x08000004u, true, "leaf.part"});
    const std::vector<TranslatedFunction> fns = game.functions();
    ASSERT_EQ(fns.size(), 2u);
    EXPECT_EQ(fns[0].c_name, "gf_tfunc_08000000");
    EXPECT_EQ(fns[1].c_name, "gf_leaf_part") << "symbol names become C identifiers";
    FunctionNameMap direct;
    // The key joins the address with the instruction set, and the value is the C name that a
    // direct tail call uses.
    for (const auto& f : fns) direct[function_key(f.cut.start, f.cut.thumb)] = f.c_name;
    const std::string text = translate::function_text(fns[0], game.plan, direct);
    EXPECT_TRUE(contains(text, "GBAOSTREL_TAIL_CALL(gf_leaf_part);")) << text;
    // The instruction after the branch has a case of its own, so the function can also be entered
    // in the middle.
    EXPECT_TRUE(contains(text, "case 0x08000002u: g_cpu.R[15] = 0x08000002u; goto L_08000002;"))
        << text;
}

// The game's MOVS R0,#1 at 0x08030C14 offers its immediate to the value
// hook; another instruction there, or the same one elsewhere, does not.
TEST(TranslationText, TheValueHookSiteIsTheMovsR0OneAt08030C14Only) {
    struct Case {
        uint16_t at_site;
        bool bios;
        bool want;
    };
    // Only the first case has the right instruction in a game image. The second changes the
    // immediate to 2, and the third marks the image as a BIOS.
    for (const Case c :
         {Case{0x2001, false, true}, Case{0x2002, false, false}, Case{0x2001, true, false}}) {
        // 0x30C14 bytes of two-byte instructions put the next halfword at offset 0x30C14, which is
        // address 0x08030C14.
        std::vector<uint32_t> halves(0x30C14 / 2, 0x46C0);  // nop
        halves.push_back(c.at_site);
        halves.push_back(0x4770);  // bx lr
        Image game(0x08000000u, halves, true, c.bios);
        // Four instructions are translated: two nops, the one under test and the bx lr. The long
        // padding before them stays out of the run.
        game.plan.runs.push_back({0x08030C10u, 0x08030C18u, 0x08030C10u, true, false});
        const std::vector<TranslatedFunction> fns = game.functions();
        ASSERT_FALSE(fns.empty());
        std::string text;
        // The texts are joined, so the checks hold however the run was cut into functions.
        for (const auto& f : fns) text += translate::function_text(f, game.plan, {});
        EXPECT_EQ(contains(text, "g_runtime_value_hook(0x08030C14u, 1u"), c.want)
            << std::hex << c.at_site << " bios " << c.bios << "\n"
            << text;
        EXPECT_FALSE(contains(text, "g_runtime_value_hook(0x08030C12u"));
    }
}

TEST(TranslationText, TablesListEveryInstructionAndNativeRamBlocks) {
    // 0x08000000: two Thumb functions; an ARM block copied to IWRAM whose MOV
    // immediate is live.
    Image game(0x08000000u, {0x2001, 0x4770, 0x2002, 0x4770}, true, false);
    // Appended by hand because the constructor stored all its words as Thumb halfwords, and these
    // two are ARM.
    game.bytes.insert(game.bytes.end(), {0x40, 0x00, 0xA0, 0xE3,    // mov r0, #0x40
                                         0x1E, 0xFF, 0x2F, 0xE1});  // bx lr
    // The insertion may have moved the vector's storage and has changed its size, so the plan's
    // view is set again.
    game.plan.image = {game.bytes.data(), game.bytes.size(), 0x08000000u};
    game.plan.runs.push_back({0x08000000u, 0x08000008u, 0x08000000u, true, false});
    // The block runs in IWRAM at 0x03000100, while its bytes are taken from 0x08000008 in the
    // image, just behind the Thumb code.
    game.plan.runs.push_back({0x03000100u, 0x03000108u, 0x08000008u, false, true});
    game.plan.runs.push_back({0x03000200u, 0x03000208u, 0x08000008u, false, true});  // same bytes
    game.plan.seeds.push_back({0x08000004u, true, {}});
    game.plan.data_symbols.push_back({0x02000000u, 4, "g_value"});
    const std::string tables = translate::game_tables_text(game.functions(), game.plan);
    // Rows are in address order, and the third field tells a function's first instruction (0) from
    // its second (1).
    EXPECT_TRUE(contains(tables,
                         "    {0x08000000u, 1u, 0u, gf_tfunc_08000000},\n"
                         "    {0x08000002u, 1u, 1u, gf_tfunc_08000000},\n"
                         "    {0x08000004u, 1u, 0u, gf_tfunc_08000004},\n"
                         "    {0x08000006u, 1u, 1u, gf_tfunc_08000004},\n"
                         "};\nconst uint32_t g_runtime_game_dispatch_count = 4u;\n"))
        << tables;
    // The MOV is stored as 40 00 A0 E3. Its mask clears the low 12 bits, which hold the immediate,
    // and keeps the rest; the bx lr is compared in full.
    EXPECT_TRUE(contains(
        tables, "k_native_ram_mask_0[] = {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}"));
    EXPECT_TRUE(contains(
        tables, "{k_native_ram_bytes_0, 8u, 0u, gf_ram_afunc_03000100, 0, k_native_ram_mask_0}"));
    // The key is the masked instruction word shifted left by one: 0xE3A00000 * 2 = 0x1C7400000.
    // The bx lr below gives 0xE12FFF1E * 2 = 0x1C25FFE3C, with its byte offset 4 in the last
    // field.
    EXPECT_TRUE(contains(tables, "{0x00000001C7400000ull, 0u, 0u}"))
        << "the key leaves the live immediate out";
    EXPECT_TRUE(contains(tables, "{0x00000001C25FFE3Cull, 0u, 4u}"));
    EXPECT_TRUE(contains(tables, "{0x02000000u, 4u, \"g_value\"}"));
    EXPECT_FALSE(contains(tables, "gf_ram_afunc_03000200"))
        << "a block with the same bytes is listed once";
    EXPECT_TRUE(contains(tables, "k_native_ram_index, 2u);")) << "two instructions of one block";
    EXPECT_FALSE(contains(tables, "0x03000100u, 0u, 0u"))
        << "RAM code is not in the dispatch table";
}

TEST(TranslationText, RangeLeavingTheImageFallsThroughToWhereItStopped) {
    std::vector<uint8_t> bytes = {0x01, 0x20, 0x02, 0x20};  // movs r0, #1; movs r0, #2
    FoundFunction fn;
    fn.address = 0x08000000u;
    fn.thumb = 1;
    // The range claims 8 bytes but the image holds 4, so only two of its four Thumb instructions
    // can be read.
    fn.end = 0x08000008u;
    const std::string text = emit_function_c(fn, bytes.data(), bytes.size(), 0x08000000u, {},
                                             nullptr, nullptr, false, EmitForm::Translated);
    EXPECT_TRUE(contains(text, "GBAOSTREL_TAIL_DISPATCH(0x08000004u);")) << text;
    EXPECT_FALSE(contains(text, "0x08000008u")) << "nothing jumps past the instructions it skipped";
}

}  // namespace
