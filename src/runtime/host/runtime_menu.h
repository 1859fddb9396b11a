// The in-game settings menu as the host window drives it: its description
// records, creation and the open/close state. The item catalog, navigation
// and drawing join later; until then an attached menu opens and closes, takes
// no setting input and draws nothing. Every function accepts a null menu.
#pragma once

#include <cstddef>
#include <cstdint>

struct RuntimeMenuItem {
    const char* key;
    const char* section;
    const char* label;
    const char* help;
    int32_t kind;  // 0 toggle, 1 range, 2 choice, 3 action, 4 text
    int32_t min;
    int32_t max;
    int32_t step;
    const char* const* choices;
    uint64_t choice_count;
    const int32_t* choice_values;
};

struct RuntimeMenuDesc {
    const char* title;
    const char* subtitle;
    const RuntimeMenuItem* items;
    uint64_t item_count;
    void* user;
    int (*get)(void* user, const RuntimeMenuItem* item, int* value);
    int (*set)(void* user, const RuntimeMenuItem* item, int value);
    int (*action)(void* user, const RuntimeMenuItem* item);
    int (*enabled)(void* user, const RuntimeMenuItem* item);
    void (*changed)(void* user);
    void (*open_changed)(void* user, int open);
    int (*text)(void* user, const RuntimeMenuItem* item, char* buffer, size_t size);
    int (*set_text)(void* user, const RuntimeMenuItem* item, const char* text);
    const char* system;
    const char* select_label;
    const char* back_label;
    uint32_t layout_flags;
    uint64_t catalog;
    uint32_t view_modes;
    const char* native_label;
    const char* fixed_label;
    const char* adaptive_label;
    int32_t window_scale_max;
    int32_t resolution_scale_max;
    const RuntimeMenuItem* extra_items;
    uint64_t extra_count;
    int32_t state_slot_max;
};

// Navigation inputs.
enum RuntimeMenuInput : uint32_t {
    kRuntimeMenuToggle = 0,
    kRuntimeMenuBack = 1,
    kRuntimeMenuUp = 2,
    kRuntimeMenuDown = 3,
    kRuntimeMenuLeft = 4,
    kRuntimeMenuRight = 5,
    kRuntimeMenuAccept = 6,
};

struct RuntimeMenu;

RuntimeMenu* runtime_menu_create(const RuntimeMenuDesc* desc);
void runtime_menu_destroy(RuntimeMenu* menu);
int runtime_menu_is_open(const RuntimeMenu* menu);
void runtime_menu_open(RuntimeMenu* menu);
void runtime_menu_close(RuntimeMenu* menu);
int runtime_menu_capturing(const RuntimeMenu* menu);
// 1 when the menu consumed the input: Back closes an open menu, Toggle opens
// or closes it.
int runtime_menu_handle_input(RuntimeMenu* menu, uint32_t input, int pressed, int repeat);
