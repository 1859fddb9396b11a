// The translated-code list (runtime/core/translated_interface.h) as a table
// the interface tests can search, and what the overlay header makes of each
// slot-reached name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace interface_test {

enum class Kind : uint8_t { Data, Function, Macro, Constant };
// How a kind of unit gets the name (the list's TC_* columns).
enum class Served : uint8_t { Declared, Built, Slot, Absent };

struct InterfaceName {
    std::string name;
    Kind kind;
    std::string type;   // object type, or result type and parameter list
    int arguments;      // functions and macros; -1 for data and constants
    std::string field;  // overlay table member; empty without a slot
    int slot;           // 1-based slot number; 0 without a slot
    Served translated;
    Served overlay;
};

// Every entry of the list, slots first in slot order.
const std::vector<InterfaceName>& interface_names();
// The entry of that name, or null.
const InterfaceName* find_name(const std::string& name);

// A name as overlay_runtime_arm.h spells it, evaluated against a callback
// table whose slot n holds the value n: what slot it reaches.
struct OverlayReach {
    std::string name;
    uintptr_t reached;
};
std::vector<OverlayReach> overlay_reach();

}  // namespace interface_test
