// The emitters against the translated-code list: every runtime name that the
// instruction emitter, the function emitter, the translation tool and the
// overlay unit write, on a table of encodings covering every instruction
// class and both text forms, is a listed name, called with the list's number
// of arguments, and served by the header of the unit that gets the text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "armv4t/arm_codegen/instruction_emitter.h"
#include "diff_cases.h"
#include "diff_function_image.h"
#include "interface_names.h"
#include "runtime/recompiler/function_emitter.h"
#include "runtime/recompiler/overlay_source.h"
#include "translation_output.h"

namespace interface_test {
namespace {

// Collects C text from the recompiler's emitters and scans it for runtime names, comparing each
// with the table that find_name searches. emitted_texts builds the samples, each tagged with its
// origin and the unit kind that would compile it; check_names strips a sample, walks its
// identifiers and tests name, availability and argument count. The set of seen names is shared by
// the whole run, so the test can ask at the end whether the samples still reach the names it
// expects. The scan is lexical: a name counts as a runtime name by its prefix alone.
enum class Unit : uint8_t { Translated, Overlay, Unused };

struct Emitted {
    std::string origin;  // what wrote the text, for the messages
    Unit unit;           // the unit kind the text is compiled in; Unused: no unit asks for it
    std::string text;
};

// Identifiers that name the execution core rather than the text's own
// temporaries, labels and translated functions.
bool runtime_spelling(const std::string& id) {
    // An emitted temporary or label must not start with one of these, or it is looked up in the
    // list and reported as missing. The native base "_ram_base" passes as a local because its
    // leading underscore matches no prefix.
    static const char* const kPrefixes[] = {"g_",    "runtime_", "bus_read_",  "bus_write_",
                                            "arm_",  "gba_",     "GBAOSTREL_", "RUNTIME_",
                                            "CPSR_", "cpsr_"};
    for (const char* p : kPrefixes) {
        // rfind with position 0 can only match at the start, so this is a prefix test that does
        // not search the rest of the string.
        if (id.rfind(p, 0) == 0) return true;
    }
    return false;
}

// The text without comments and string literals.
std::string code_only(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            // Stops on the closing slash, which the loop's own increment then steps over. An
            // unclosed comment swallows the rest of the text. The space written next keeps the
            // tokens on either side from joining into one identifier.
            i = end == std::string::npos ? text.size() : end + 1;
            out += ' ';
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
        } else if (text[i] == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            // An empty literal stays behind so that a string passed as an argument still counts:
            // f("a, b") becomes f("") and has one argument, not zero or two.
            out += "\"\"";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Arguments of the call whose '(' is at `open`; -1 when it is not closed.
int argument_count(const std::string& code, size_t open) {
    // Only commas at depth 1 separate arguments of this call. For f(a, g(b, c)) the inner comma is
    // at depth 2, so commas ends at 1 and the result is 2.
    int depth = 0, commas = 0;
    bool any = false;
    for (size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            // A bracket opened inside the call is itself argument text, so f((x)) has one
            // argument. The call's own parenthesis arrives at depth 0 and does not count.
            any = any || depth > 0;
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // Without the any flag, f() and f(x) would look alike, since neither has a comma.
            if (--depth == 0) return any ? commas + 1 : 0;
        } else if (depth == 1) {
            if (c == ',') ++commas;
            if (!std::isspace(static_cast<unsigned char>(c))) any = true;
        }
    }
    return -1;
}

// Adds every runtime name in the text to seen, listed or not. Text marked Unused is still held to
// the list and its argument counts; only the check of which unit is served is skipped.
void check_names(const Emitted& e, std::unordered_set<std::string>& seen) {
    const std::string code = code_only(e.text);
    for (size_t i = 0; i < code.size();) {
        const unsigned char c = static_cast<unsigned char>(code[i]);
        if (!(std::isalpha(c) || c == '_')) {
            // Steps over a number as a whole, so the letters in 0x08000100u are not read as the
            // start of an identifier. If the number runs to the end of the text, find_first_not_of
            // gives npos, i becomes npos and the loop ends.
            i += std::isdigit(c)
                     ? std::max<size_t>(1,
                                        code.find_first_not_of("0123456789abcdefABCDEFxXuU", i) - i)
                     : 1;
            continue;
        }
        size_t end = i;
        while (end < code.size() &&
               (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_'))
            ++end;
        const std::string id = code.substr(i, end - i);
        i = end;
        if (!runtime_spelling(id)) continue;
        seen.insert(id);
        const InterfaceName* n = find_name(id);
        if (n == nullptr) {
            ADD_FAILURE() << e.origin << " writes " << id
                          << ", which the translated-code list does not have:\n"
                          << e.text;
            continue;
        }
        if (e.unit == Unit::Translated) {
            EXPECT_NE(n->translated, Served::Absent)
                << e.origin << " writes " << id
                << " into translated units, which the list says they do not get";
        } else if (e.unit == Unit::Overlay) {
            EXPECT_NE(n->overlay, Served::Absent)
                << e.origin << " writes " << id
                << " into overlays, which the list says they do not get";
        }
        size_t open = end;
        while (open < code.size() && code[open] == ' ') ++open;
        // A name without a parenthesis after it is a plain use, such as a read or a function
        // passed as a pointer, and has no arguments to count.
        if (open >= code.size() || code[open] != '(') continue;
        // Data names may be followed by a parenthesis, as when calling through a function pointer,
        // but the table holds -1 arguments for them, so there is no count to compare. An unclosed
        // call to a function gives -1 and fails the comparison.
        if (n->kind == Kind::Constant) {
            ADD_FAILURE() << e.origin << " calls the constant " << id;
        } else if (n->kind != Kind::Data) {
            EXPECT_EQ(argument_count(code, open), n->arguments)
                << e.origin << " calls " << id << " otherwise than the list's " << n->type << ":\n"
                << e.text;
        }
    }
}

armv4t::DecodedInstruction decode(bool thumb, uint32_t encoding, uint32_t address) {
    return thumb ? armv4t::decode_thumb(static_cast<uint16_t>(encoding), address)
                 : armv4t::decode_arm(encoding, address);
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// One instruction in a context; both text forms unless the context is
// native RAM (translated code only).
void emit_instruction(std::vector<Emitted>& out, const std::string& what, bool thumb,
                      uint32_t encoding, uint32_t address, EmitContext ctx) {
    // The context is a copy, so these defaults do not leak back to the caller. Zero means unset,
    // and the range then covers just this instruction: a Thumb one at 0x08000100 gets 0x08000100
    // to 0x08000102.
    ctx.range_start = ctx.range_start ? ctx.range_start : address;
    ctx.range_end = ctx.range_end ? ctx.range_end : address + (thumb ? 2u : 4u);
    ctx.thumb = thumb ? 1 : 0;
    const armv4t::DecodedInstruction d = decode(thumb, encoding, address);
    for (EmitForm form : {EmitForm::Translated, EmitForm::Overlay}) {
        // A non-empty pc_base is what marks the context as native RAM.
        const bool native = !ctx.pc_base.empty();
        Unit unit = form == EmitForm::Translated ? Unit::Translated : Unit::Overlay;
        // Overlay units never pass live Thumb immediates, nor native RAM.
        if (form == EmitForm::Overlay && (native || ctx.live_thumb_immediates)) unit = Unit::Unused;
        ctx.form = form;
        std::string text;
        emit_instruction_c(text, d, ctx, nullptr);
        out.push_back({what + " " + hex(encoding) + " at " + hex(address) +
                           (form == EmitForm::Overlay ? " (overlay form)" : " (translated form)"),
                       unit, text});
    }
}

std::vector<Emitted> emitted_texts() {
    std::vector<Emitted> out;
    for (const codegen_diff::DiffCase& c : codegen_diff::kDiffCases) {
        emit_instruction(out, "instruction", c.thumb, c.encoding, c.address, EmitContext{});
    }
    // Forms the encodings above do not reach on their own.
    const std::unordered_set<uint32_t> loop = {0x08000100u};
    EmitContext looping;
    looping.labels = &loop;
    looping.idle_backedges = &loop;
    emit_instruction(out, "idle loop", false, 0xEAFFFFFEu, 0x08000100u, looping);
    emit_instruction(out, "idle loop", true, 0xE7FEu, 0x08000100u, looping);
    emit_instruction(out, "swi", false, 0xEF000005u, 0x08000100u, EmitContext{});
    emit_instruction(out, "swi", true, 0xDF05u, 0x08000100u, EmitContext{});
    emit_instruction(out, "bx", false, 0xE12FFF10u, 0x08000100u, EmitContext{});
    emit_instruction(out, "undefined", false, 0xE7F000F0u, 0x08000100u, EmitContext{});
    emit_instruction(out, "coprocessor", false, 0xEE000000u, 0x08000100u, EmitContext{});
    const std::unordered_set<uint32_t> live = {0x08000100u};
    EmitContext live_thumb;
    // Setting this pointer also makes emit_instruction mark the overlay form as Unused.
    live_thumb.live_thumb_immediates = &live;
    emit_instruction(out, "live Thumb immediate", true, 0x2001u, 0x08000100u, live_thumb);
    emit_instruction(out, "live Thumb immediate", true, 0x3001u, 0x08000100u, live_thumb);
    EmitContext native;
    native.pc_base = "_ram_base";
    native.live_immediate = 1;
    emit_instruction(out, "native RAM live immediate", false, 0xE3A00040u, 0x03000000u, native);

    // Whole functions: ROM/IWRAM and native RAM, with the mod hook.
    for (const codegen_diff::DiffFunction& f : codegen_diff::kDiffFunctions) {
        std::vector<uint8_t> image;
        const FoundFunction fn = codegen_diff::found_function_of(f, &image);
        const std::unordered_set<uint32_t> hook_sites = {codegen_diff::kValueHookSite};
        // The key packs the address and the instruction set into one number: a Thumb function at
        // 0x08000100 gives 0x10000201. Widening to 64 bits before doubling keeps the top address
        // bit.
        const std::unordered_set<uint64_t> mod_keys = {uint64_t{f.address} * 2 | f.thumb};
        const bool ram = f.native_base != 0;
        // The value hook sites go to the translated form and the mod keys to the overlay form
        // below, so each hook is exercised in one form only.
        out.push_back({"function at " + hex(f.address), Unit::Translated,
                       emit_function_c(fn, image.data(), image.size(), f.address, {}, &hook_sites,
                                       nullptr, ram, EmitForm::Translated)});
        // Native RAM functions have no overlay text, matching the rule for single instructions.
        if (!ram) {
            uint32_t end = 0;
            out.push_back(
                {"overlay unit of the function at " + hex(f.address), Unit::Overlay,
                 overlay_source_for_function(fn, image.data(), image.size(), f.address, &end)});
            out.push_back({"function at " + hex(f.address) + " with the mod hook (overlay form)",
                           Unit::Overlay,
                           emit_function_c(fn, image.data(), image.size(), f.address, {}, nullptr,
                                           &mod_keys, false, EmitForm::Overlay)});
        }
    }

    // The translation tool's own lines: the BIOS's out-of-line BX.
    for (const uint32_t bx : {0xE12FFF1Eu, 0xE12FFF1Cu}) {
        // Little-endian order, as the CPU fetches it: 0xE12FFF1E is stored as 1E FF 2F E1.
        const uint8_t bytes[4] = {static_cast<uint8_t>(bx), static_cast<uint8_t>(bx >> 8),
                                  static_cast<uint8_t>(bx >> 16), static_cast<uint8_t>(bx >> 24)};
        translate::ImagePlan plan;
        plan.image = {bytes, sizeof bytes, 0};
        plan.bios = true;
        // The run spans addresses 0 to 4, exactly the four bytes of the image.
        plan.runs.push_back({0x0, 0x4, 0, false, false});
        for (const translate::TranslatedFunction& f :
             translate::name_functions(translate::cut_functions(plan), true)) {
            out.push_back({"translated BIOS function " + hex(bx), Unit::Translated,
                           translate::function_text(f, plan, {})});
        }
    }
    return out;
}

TEST(EmittedNames, AreListedCalledAsListedAndServedWhereTheyGo) {
    std::unordered_set<std::string> seen;
    for (const Emitted& e : emitted_texts()) {
        // Adds the origin to failures raised inside check_names, since all samples run in a single
        // test.
        SCOPED_TRACE(e.origin);
        check_names(e, seen);
    }
    // The table reaches the names the emitters are known to write; a form
    // that stops being emitted here would leave its names unchecked.
    for (const char* expected :
         {"runtime_thumb_alu_immediate", "g_runtime_value_hook", "runtime_idle_backedge",
          "GBAOSTREL_TAIL_SWI", "runtime_undefined_instruction", "gba_mod_function_entry",
          "runtime_bx_lr", "runtime_bx_r12", "runtime_native_arm_immediate",
          "runtime_native_ram_array", "runtime_native_ram_insn_check_in", "g_ovl",
          "runtime_prefetch_adjust", "runtime_exception_return_refill", "runtime_read_user_reg",
          "runtime_msr_spsr"}) {
        EXPECT_EQ(seen.count(expected), 1u) << expected << " was not emitted by any case";
    }
}

}  // namespace
}  // namespace interface_test
