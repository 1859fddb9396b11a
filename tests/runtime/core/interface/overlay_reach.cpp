// The names of overlay_runtime_arm.h against the list: each has the list's
// type (checked at compile time), and each slot-reached name reaches its own
// slot (evaluated against a table whose slot n points at cell n).
#include <cstring>
#include <string_view>
#include <type_traits>

#include "interface_names.h"
// The overlay header belongs to no library: it is read from the source tree,
// as run-time compiled overlays read it.
#include GBAOSTREL_OVERLAY_RUNTIME_HEADER

extern "C" {
const GbaOverlayCallbacks* g_ovl = nullptr;
}

namespace interface_test {
namespace {

// `text` is the name as the list spells it; `name` is what the header makes of it.
#define OVL_DATA_TC_SLOT(text, name, type)                                       \
    static_assert(std::is_same_v<std::remove_reference_t<decltype(name)>, type>, \
                  "overlay_runtime_arm.h maps " text                             \
                  " onto a slot of another type than the list");
#define OVL_FN_TC_SLOT(text, name, result, params)                                   \
    static_assert(std::is_same_v<decltype(name), std::add_pointer_t<result params>>, \
                  "overlay_runtime_arm.h maps " text                                 \
                  " onto a slot of another type than the list");
#define OVL_DATA_TC_BUILT(text, name, type)                               \
    static_assert(std::is_same_v<std::remove_cv_t<decltype(name)>, type>, \
                  "overlay_runtime_arm.h defines " text " otherwise than the list");
#define OVL_FN_TC_BUILT(text, name, result, params)              \
    static_assert(std::is_same_v<decltype(name), result params>, \
                  "overlay_runtime_arm.h defines " text " otherwise than the list");
#define OVL_DATA_TC_ABSENT(text, name, type)
#define OVL_FN_TC_ABSENT(text, name, result, params)

#define OVL_SLOT_DATA(field, name, type, translated, overlay) OVL_DATA_##overlay(#name, name, type)
#define OVL_SLOT_FN(field, name, result, params, translated, overlay) \
    OVL_FN_##overlay(#name, name, result, params)
#define OVL_DATA(name, type, translated, overlay) OVL_DATA_##overlay(#name, name, type)
#define OVL_FN(name, result, params, translated, overlay) \
    OVL_FN_##overlay(#name, name, result, params)
// A macro the header does not define stays as written when expanded.
#define SPELLED(...) #__VA_ARGS__
#define EXPANDED(...) SPELLED(__VA_ARGS__)
#define OVL_MACRO_TC_BUILT(name)                                      \
    static_assert(std::string_view(EXPANDED(name(_))) != #name "(_)", \
                  "overlay_runtime_arm.h does not define the macro " #name);
#define OVL_MACRO_TC_ABSENT(name)
#define OVL_MACRO(name, arguments, translated, overlay) OVL_MACRO_##overlay(name)
#define OVL_CONSTANT(name, value, translated, overlay)   \
    static_assert((uint64_t)(name) == (uint64_t)(value), \
                  "overlay_runtime_arm.h gives " #name " another value than the list");

GBAOSTREL_TC_OVERLAY_SLOTS(OVL_SLOT_DATA, OVL_SLOT_FN)
GBAOSTREL_TC_OTHER_NAMES(OVL_DATA, OVL_FN, OVL_MACRO, OVL_CONSTANT)

constexpr int kSlots = (sizeof(GbaOverlayCallbacks) / sizeof(void*)) - 1;
char g_cells[kSlots + 1];

}  // namespace

std::vector<OverlayReach> overlay_reach() {
    GbaOverlayCallbacks table;
    std::memset(&table, 0, sizeof table);
    for (int n = 1; n <= kSlots; ++n) {
        void* cell = &g_cells[n];
        std::memcpy(reinterpret_cast<char*>(&table) + n * sizeof(void*), &cell, sizeof cell);
    }
    g_ovl = &table;
    std::vector<OverlayReach> out;
    const auto slot_of = [](const void* p) {
        return static_cast<uintptr_t>(static_cast<const char*>(p) - g_cells);
    };
#define REACH_DATA_TC_SLOT(text, name) out.push_back({text, slot_of(&(name))});
#define REACH_FN_TC_SLOT(text, name) \
    out.push_back({text, slot_of(reinterpret_cast<const void*>(name))});
#define REACH_DATA_TC_ABSENT(text, name)
#define REACH_FN_TC_ABSENT(text, name)
#define REACH_DATA(field, name, type, translated, overlay) REACH_DATA_##overlay(#name, name)
#define REACH_FN(field, name, result, params, translated, overlay) REACH_FN_##overlay(#name, name)
    GBAOSTREL_TC_OVERLAY_SLOTS(REACH_DATA, REACH_FN)
    g_ovl = nullptr;
    return out;
}

}  // namespace interface_test
