// The list expanded into a table, and the compile-time check that every name
// translated units get from the runtime headers is declared there with the
// list's type.
#include "interface_names.h"

#include <string_view>
#include <type_traits>

#include "runtime/core/translated_code.h"
#include "runtime/core/translated_interface.h"

namespace interface_test {
namespace {

constexpr Served TC_DECLARED = Served::Declared;
constexpr Served TC_BUILT = Served::Built;
constexpr Served TC_SLOT = Served::Slot;
constexpr Served TC_ABSENT = Served::Absent;

// Parameters of a parenthesised list as the preprocessor spells it.
int parameter_count(const std::string& params) {
    if (params == "(void)" || params == "()") return 0;
    int n = 1;
    for (char c : params) n += c == ',';
    return n;
}

// A data name whose C++ declaration may be a layout-identical derived type
// (g_runtime_waits is gba::GbaWaitStates in C++).
template <typename Declared, typename Listed>
constexpr bool same_object() {
    return std::is_same_v<Declared, Listed> ||
           (std::is_base_of_v<Listed, Declared> && sizeof(Declared) == sizeof(Listed));
}

// Declared (or built by the translated-code header) with the list's type.
// Declared (or built by the translated-code header) with the list's type;
// `text` is the name as the list spells it.
#define CHECK_DATA_TC_DECLARED(text, name, type)                         \
    static_assert(same_object<std::remove_cv_t<decltype(name)>, type>(), \
                  "the runtime headers declare " text " otherwise than the translated-code list");
#define CHECK_FN_TC_DECLARED(text, name, result, params)         \
    static_assert(std::is_same_v<decltype(name), result params>, \
                  "the runtime headers declare " text " otherwise than the translated-code list");
#define CHECK_DATA_TC_BUILT CHECK_DATA_TC_DECLARED
#define CHECK_FN_TC_BUILT CHECK_FN_TC_DECLARED
#define CHECK_DATA_TC_ABSENT(text, name, type)
#define CHECK_FN_TC_ABSENT(text, name, result, params)

#define CHECK_SLOT_DATA(field, name, type, translated, overlay) \
    CHECK_DATA_##translated(#name, name, type)
#define CHECK_SLOT_FN(field, name, result, params, translated, overlay) \
    CHECK_FN_##translated(#name, name, result, params)
#define CHECK_DATA(name, type, translated, overlay) CHECK_DATA_##translated(#name, name, type)
#define CHECK_FN(name, result, params, translated, overlay) \
    CHECK_FN_##translated(#name, name, result, params)
// A macro the header does not define stays as written when expanded.
#define SPELLED(...) #__VA_ARGS__
#define EXPANDED(...) SPELLED(__VA_ARGS__)
#define CHECK_MACRO_TC_BUILT(name)                                    \
    static_assert(std::string_view(EXPANDED(name(_))) != #name "(_)", \
                  "translated_code.h does not define the macro " #name);
#define CHECK_MACRO_TC_ABSENT(name)
#define CHECK_MACRO(name, arguments, translated, overlay) CHECK_MACRO_##translated(name)
#define CHECK_CONSTANT(name, value, translated, overlay) \
    static_assert((uint64_t)(name) == (uint64_t)(value), \
                  "translated_code.h gives " #name       \
                  " another value than the translated-code list");

GBAOSTREL_TC_OVERLAY_SLOTS(CHECK_SLOT_DATA, CHECK_SLOT_FN)
GBAOSTREL_TC_OTHER_NAMES(CHECK_DATA, CHECK_FN, CHECK_MACRO, CHECK_CONSTANT)

std::vector<InterfaceName> build() {
    std::vector<InterfaceName> out;
    int slot = 0;
#define ROW_SLOT_DATA(field, name, type, translated, overlay) \
    out.push_back({#name, Kind::Data, #type, -1, #field, ++slot, translated, overlay});
#define ROW_SLOT_FN(field, name, result, params, translated, overlay)                            \
    out.push_back({#name, Kind::Function, #result " " #params, parameter_count(#params), #field, \
                   ++slot, translated, overlay});
#define ROW_DATA(name, type, translated, overlay) \
    out.push_back({#name, Kind::Data, #type, -1, "", 0, translated, overlay});
#define ROW_FN(name, result, params, translated, overlay)                                       \
    out.push_back({#name, Kind::Function, #result " " #params, parameter_count(#params), "", 0, \
                   translated, overlay});
#define ROW_MACRO(name, arguments, translated, overlay) \
    out.push_back({#name, Kind::Macro, "", arguments, "", 0, translated, overlay});
#define ROW_CONSTANT(name, value, translated, overlay) \
    out.push_back({#name, Kind::Constant, #value, -1, "", 0, translated, overlay});
    GBAOSTREL_TC_OVERLAY_SLOTS(ROW_SLOT_DATA, ROW_SLOT_FN)
    GBAOSTREL_TC_OTHER_NAMES(ROW_DATA, ROW_FN, ROW_MACRO, ROW_CONSTANT)
    return out;
}

}  // namespace

const std::vector<InterfaceName>& interface_names() {
    static const std::vector<InterfaceName> names = build();
    return names;
}

const InterfaceName* find_name(const std::string& name) {
    for (const InterfaceName& n : interface_names()) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

}  // namespace interface_test
