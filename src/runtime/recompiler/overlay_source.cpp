#include "runtime/recompiler/overlay_source.h"

#include <unordered_set>

#include "armv4t/arm_codegen/emit_text.h"
#include "runtime/recompiler/function_emitter.h"
#include "runtime/recompiler/overlay_callbacks.h"

std::string overlay_unit_text(uint32_t pc, bool thumb, uint32_t end, const std::string& body) {
    std::string unit;
    unit += "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
    append_format(unit, "// function 0x%08X mode=%s end=0x%08X\n", pc, thumb ? "thumb" : "arm",
                  end);
    unit +=
        "#include \"overlay_runtime_arm.h\"\n"
        "\n"
        "#ifdef _WIN32\n"
        "#define OVL_DLLEXPORT __declspec(dllexport)\n"
        "#else\n"
        "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n"
        "#endif\n"
        "#ifdef __cplusplus\n"
        "#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n"
        "#else\n"
        "#define OVL_EXPORT OVL_DLLEXPORT\n"
        "#endif\n"
        "\n"
        "const GbaOverlayCallbacks* g_ovl = 0;\n";
    append_format(unit, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n",
                  GBA_OVERLAY_ABI_VERSION);
    unit +=
        "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n"
        "\n";
    append_format(unit, "OVL_EXPORT void func_%08X(void) {\n", pc);
    unit += body;
    unit += "}\n";
    return unit;
}

std::string overlay_source_for_function(const FoundFunction& fn, const uint8_t* image,
                                        uint64_t image_size, uint32_t image_base,
                                        uint32_t* end_out) {
    if (end_out) *end_out = fn.end;
    const FunctionNameMap no_direct_calls;
    const std::unordered_set<uint64_t> own_key = {function_key(fn.address, fn.thumb != 0)};
    const std::string body = emit_function_c(fn, image, image_size, image_base, no_direct_calls,
                                             nullptr, &own_key, false, EmitForm::Overlay);
    return overlay_unit_text(fn.address, fn.thumb != 0, fn.end, body);
}
