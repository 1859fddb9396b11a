// The overlay side of the translated-code list: the callback table keeps the
// slot order of overlay ABI 7, and overlay_runtime_arm.h defines exactly the
// listed names, each reaching its own slot.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "interface_names.h"
#include "runtime/recompiler/overlay_callbacks.h"

namespace interface_test {
namespace {

// The table as overlay ABI 7 fixes it: slot n holds field n (slot 0 is the
// version). Overlays built for this version depend on every position.
const char* const kAbi7Fields[] = {
    "cpu",
    "insn_trace",
    "cycles",
    "break_pc",
    "bus_read_u32",
    "bus_read_u16",
    "bus_read_u8",
    "bus_write_u32",
    "bus_write_u16",
    "bus_write_u8",
    "arm_cond_passes",
    "arm_shift_lsl",
    "arm_shift_lsr",
    "arm_shift_asr",
    "arm_shift_ror",
    "arm_set_nz",
    "arm_set_nzc_logic",
    "arm_set_nzcv_add",
    "arm_set_nzcv_adc",
    "arm_set_nzcv_sub",
    "arm_set_nzcv_sbc",
    "runtime_dispatch",
    "runtime_dispatch_exchange",
    "runtime_call_push_return",
    "runtime_call_should_return",
    "runtime_call_cancel_return",
    "runtime_tick",
    "should_yield",
    "runtime_mem_cycles",
    "runtime_mul_cycles",
    "runtime_swi_dispatch",
    "runtime_irq",
    "runtime_mrs_cpsr",
    "runtime_mrs_spsr",
    "runtime_msr_cpsr",
    "runtime_msr_spsr",
    "runtime_read_user_reg",
    "runtime_write_user_reg",
    "runtime_exception_return",
    "runtime_restore_cpsr_from_spsr",
    "runtime_insn_fp",
    "runtime_trace_event",
    "runtime_unimplemented_op",
    "entry_hook",
    "runtime_idle_backedge",
    "native_pc_hooks_invoke",
    "trace_on",
    "waits",
    "runtime_exception_return_refill",
    "runtime_prefetch_adjust",
    "runtime_tick_tail",
};

struct FieldOffset {
    const char* field;
    size_t offset;
};

TEST(OverlayTable, KeepsTheSlotOrderOfAbi7) {
#define OFFSET_DATA(field, name, type, translated, overlay) \
    {#field, offsetof(GbaOverlayCallbacks, field)},
#define OFFSET_FN(field, name, result, params, translated, overlay) \
    {#field, offsetof(GbaOverlayCallbacks, field)},
    const FieldOffset generated[] = {GBAOSTREL_TC_OVERLAY_SLOTS(OFFSET_DATA, OFFSET_FN)};
    EXPECT_EQ(GBA_OVERLAY_ABI_VERSION, 7u);
    EXPECT_EQ(offsetof(GbaOverlayCallbacks, abi_version), 0u);
    ASSERT_EQ(std::size(generated), std::size(kAbi7Fields));
    EXPECT_EQ(sizeof(GbaOverlayCallbacks), (std::size(kAbi7Fields) + 1) * sizeof(void*));
    for (size_t i = 0; i < std::size(generated); ++i) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        EXPECT_STREQ(generated[i].field, kAbi7Fields[i]);
        EXPECT_EQ(generated[i].offset, (i + 1) * sizeof(void*));
    }
}

TEST(OverlayTable, EverySlotNameReachesItsOwnSlot) {
    std::set<std::string> reached;
    for (const OverlayReach& r : overlay_reach()) {
        const InterfaceName* n = find_name(r.name);
        ASSERT_NE(n, nullptr) << r.name;
        EXPECT_EQ(r.reached, static_cast<uintptr_t>(n->slot))
            << "overlay_runtime_arm.h makes " << r.name << " reach slot " << r.reached
            << ", the list gives it slot " << n->slot << " (" << n->field << ")";
        reached.insert(r.name);
    }
    for (const InterfaceName& n : interface_names()) {
        if (n.overlay == Served::Slot) {
            EXPECT_EQ(reached.count(n.name), 1u) << n.name;
        }
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every name overlay_runtime_arm.h defines (macros, inline functions,
// variables), itself or through translated_tick_pc.h (the portable ticks it
// shares with translated code), is a listed name that overlays get from it,
// and a name mapped onto a slot names the list's member; every name the list
// has the header define or map is there.
TEST(OverlayHeader, DefinesExactlyTheListedNames) {
    std::string text;
    for (const char* file :
         {"/src/runtime/overlay_runtime_arm.h", "/src/runtime/core/translated_tick_pc.h"}) {
        const std::string path = std::string(GBAOSTREL_SOURCE_DIR) + file;
        const std::string part = read_file(path);
        ASSERT_FALSE(part.empty()) << path;
        text += part;
    }
    const std::regex define(R"(^#define ([A-Za-z_][A-Za-z0-9_]*)(\([^)]*\))?[ \t]*(.*)$)");
    const std::regex inline_fn(
        R"(^static inline [A-Za-z_][A-Za-z0-9_ *]*?\b([A-Za-z_][A-Za-z0-9_]*)\()");
    const std::regex variable(R"(^static [A-Za-z_][A-Za-z0-9_ *]*?\b([A-Za-z_][A-Za-z0-9_]*) =)");
    const std::regex slot_access(R"(g_ovl->([A-Za-z_][A-Za-z0-9_]*))");
    std::set<std::string> defined = {"g_ovl"};  // declared extern, defined by the unit
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        std::string name, body;
        if (std::regex_search(line, m, define)) {
            name = m[1];
            body = m[3];
            if (name == "GBAOSTREL_OVERLAY_RUNTIME_ARM_H" ||
                name == "GBAOSTREL_RUNTIME_CORE_TRANSLATED_TICK_PC_H")
                continue;
        } else if (std::regex_search(line, m, inline_fn) || std::regex_search(line, m, variable)) {
            name = m[1];
        } else {
            continue;
        }
        defined.insert(name);
        const InterfaceName* n = find_name(name);
        if (n == nullptr) {
            ADD_FAILURE() << "overlay_runtime_arm.h defines " << name
                          << ", which the translated-code list does not have";
            continue;
        }
        EXPECT_NE(n->overlay, Served::Absent)
            << "overlay_runtime_arm.h defines " << name << ", which the list keeps out of overlays";
        std::smatch slot;
        if (n->overlay == Served::Slot && std::regex_search(body, slot, slot_access)) {
            EXPECT_EQ(slot[1].str(), n->field)
                << "overlay_runtime_arm.h maps " << name << " onto g_ovl->" << slot[1]
                << ", the list onto g_ovl->" << n->field;
        }
    }
    for (const InterfaceName& n : interface_names()) {
        // Constants and tail macros come from the core headers it includes.
        if (n.kind == Kind::Macro || n.kind == Kind::Constant) continue;
        if (n.overlay != Served::Absent) {
            EXPECT_EQ(defined.count(n.name), 1u)
                << "the list has overlays get " << n.name << " from overlay_runtime_arm.h";
        }
    }
}

}  // namespace
}  // namespace interface_test
