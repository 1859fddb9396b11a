// The text of a translation: the units of translated functions, the header
// that declares them, the tables of the game and the BIOS, and the report of
// what became code, data and unknown bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/recompiler/function_emitter.h"
#include "translation_plan.h"

namespace translate {

struct TranslatedFunction {
    CutFunction cut;
    std::string c_name;
    uint32_t instructions = 0;  // translated instruction slots
    bool bios = false;
};

struct TranslationOptions {
    // Number of units per image: fixed, so that the build knows the files
    // before the tool runs.
    uint32_t units = 4;
    std::string game_label = "game";  // names the inputs in comments and the report
    std::string bios_label = "bios";
};

// File name -> text, in the order written.
using OutputFiles = std::map<std::string, std::string>;

// Translates the game plan and/or the BIOS plan (either may be null).
// Throws std::runtime_error when the emitter refuses a function.
OutputFiles translate_plans(const ImagePlan* game, const ImagePlan* bios,
                            const TranslationOptions& options);

// Pieces of translate_plans, exposed for their tests.
std::vector<TranslatedFunction> name_functions(const std::vector<CutFunction>& cut, bool bios);
// `direct`: function key -> C name of the functions that branches and calls
// may reach directly (the image's fixed code).
std::string function_text(const TranslatedFunction& f, const ImagePlan& plan,
                          const FunctionNameMap& direct);
std::string game_tables_text(const std::vector<TranslatedFunction>& functions,
                             const ImagePlan& plan);
std::string bios_tables_text(const std::vector<TranslatedFunction>& functions);
std::string report_text(const std::vector<TranslatedFunction>& functions, const ImagePlan& plan,
                        const std::string& label);

// Whether an ARM instruction of a native RAM function reads its immediate
// from RAM at run time (its mask word is then 0xFFFFF000).
bool native_ram_live_immediate_word(uint32_t word, uint32_t address);

}  // namespace translate
