// The in-game settings menu: plain records and free functions runtime_menu_…
// Items live in sections and nested folders named by a "/" path; the menu
// stores no setting values, it asks its callbacks. Every function accepts a
// null menu and then does nothing (answering 0 or null). The menu keeps
// pointers into its description and items (strings included): they must
// outlive it, except the items runtime_menu_create builds, which it owns.
#pragma once

#include <cstddef>
#include <cstdint>

enum RuntimeMenuItemKind : int32_t {
    kRuntimeMenuToggleItem = 0,
    kRuntimeMenuRangeItem = 1,
    kRuntimeMenuChoiceItem = 2,
    kRuntimeMenuActionItem = 3,
    kRuntimeMenuTextItem = 4,
};

struct RuntimeMenuItem {
    const char* key;
    // "Section" or "Section/Folder/...": null or empty is "Settings"; a path
    // that starts or ends with "/" or holds "//" puts the item nowhere.
    const char* section;
    const char* label;
    const char* help;
    int32_t kind;  // RuntimeMenuItemKind
    int32_t min;
    int32_t max;
    int32_t step;
    const char* const* choices;
    uint64_t choice_count;
    const int32_t* choice_values;  // null: label i stands for min + i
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
    uint32_t layout_flags;  // bit 0: touch-first layout
    uint64_t catalog;       // standard items to build (runtime_menu_create)
    uint32_t view_modes;    // bit 1 fixed 16:9, bit 2 adaptive (native always)
    const char* native_label;
    const char* fixed_label;
    const char* adaptive_label;
    int32_t window_scale_max;
    int32_t resolution_scale_max;
    const RuntimeMenuItem* extra_items;
    uint64_t extra_count;
    int32_t state_slot_max;
};

// Catalog bits of runtime_menu_create, one per standard item (bit 19 adds
// two: game dimming and menu opacity).
enum RuntimeMenuCatalogBit : uint64_t {
    kCatalogFullscreen = 1ull << 0,
    kCatalogWindowScale = 1ull << 1,
    kCatalogViewMode = 1ull << 2,
    kCatalogWidescreenHud = 1ull << 3,
    kCatalogIntegerScale = 1ull << 4,
    kCatalogLinearFilter = 1ull << 5,
    kCatalogTextureFilter = 1ull << 6,
    kCatalogResolutionScale = 1ull << 7,
    kCatalogColorCorrection = 1ull << 8,
    kCatalogLcdGhosting = 1ull << 9,
    kCatalogAudioEnabled = 1ull << 10,
    kCatalogAudioVolume = 1ull << 11,
    kCatalogResume = 1ull << 12,
    kCatalogSaveState = 1ull << 13,
    kCatalogLoadState = 1ull << 14,
    kCatalogReset = 1ull << 15,
    kCatalogFmvFilter = 1ull << 16,
    kCatalogReturnToLauncher = 1ull << 17,
    kCatalogQuit = 1ull << 18,
    kCatalogMenuLook = 1ull << 19,
    kCatalogPauseInMenu = 1ull << 20,
    kCatalogStateSlot = 1ull << 21,
};
constexpr uint64_t kRuntimeMenuKnownCatalog = (1ull << 22) - 1;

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

constexpr uint64_t kRuntimeMenuMaxDepth = 8;
constexpr size_t kRuntimeMenuPathSize = 192;

// Zero-filled at creation. The renderers write `row`, `focus_items`,
// `editing` and the notice countdown directly, everything else through the
// functions below.
struct RuntimeMenu {
    RuntimeMenuDesc desc;  // items/item_count name the menu's own list
    char** sections;
    uint64_t section_count;
    uint64_t section;
    uint64_t row;
    int32_t open;
    int32_t focus_items;  // 0 section list, 1 the current section's page
    char path[kRuntimeMenuPathSize];
    uint64_t depth;
    uint64_t row_stack[kRuntimeMenuMaxDepth];
    int32_t notice_frames;
    float notice_fraction;
    char notice[48];
    // Owned by menus from runtime_menu_create (null for runtime_menu_new).
    RuntimeMenuItem* built_items;
    const char** view_mode_labels;
    int32_t* view_mode_values;
    const char** confirm_texts;  // one per built item; non-null: two presses
    const RuntimeMenuItem* pending_confirm;
    int32_t editing;
    char edit[128];
    float dim;      // how dark the game is drawn behind the menu
    float opacity;  // how solid the menu's backgrounds are
    char toast_title[96];
    char toast_body[320];
};

RuntimeMenu* runtime_menu_create(const RuntimeMenuDesc* desc);
RuntimeMenu* runtime_menu_new(const RuntimeMenuDesc* desc);
void runtime_menu_destroy(RuntimeMenu* menu);
int runtime_menu_is_open(const RuntimeMenu* menu);
void runtime_menu_open(RuntimeMenu* menu);
void runtime_menu_close(RuntimeMenu* menu);
int runtime_menu_capturing(const RuntimeMenu* menu);
int runtime_menu_handle_input(RuntimeMenu* menu, uint32_t input, int pressed, int repeat);
int runtime_menu_change_value(RuntimeMenu* menu, int delta, int activate, int repeat);
int runtime_menu_get_value(const RuntimeMenu* menu, const RuntimeMenuItem* item, int* value);
void runtime_menu_item_text(const RuntimeMenu* menu, const RuntimeMenuItem* item, char* buffer,
                            size_t size);
int runtime_menu_set_text(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* text);
int runtime_menu_item_enabled(const RuntimeMenu* menu, const RuntimeMenuItem* item);
uint64_t runtime_menu_page_count(const RuntimeMenu* menu);
// The item of a setting row; null for a folder row (its name copied into
// `name`) or a row out of range (`name` emptied).
const RuntimeMenuItem* runtime_menu_page_entry(const RuntimeMenu* menu, uint64_t row, char* name,
                                               size_t size);
int runtime_menu_enter_folder(RuntimeMenu* menu, uint64_t row);
int runtime_menu_back(RuntimeMenu* menu);
void runtime_menu_location_text(const RuntimeMenu* menu, char* buffer, size_t size);
void runtime_menu_select_section(RuntimeMenu* menu, uint64_t index);
void runtime_menu_focus_sections(RuntimeMenu* menu);
int runtime_menu_confirm(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* text);
void runtime_menu_show_notice(RuntimeMenu* menu, const char* text);
void runtime_menu_set_dim_opacity(RuntimeMenu* menu, float dim, float opacity);
void runtime_menu_set_toast(RuntimeMenu* menu, const char* title, const char* body);
int runtime_menu_has_toast(const RuntimeMenu* menu);
uint64_t runtime_menu_section_item_count(const RuntimeMenu* menu, uint64_t section);
const RuntimeMenuItem* runtime_menu_section_item(const RuntimeMenu* menu, uint64_t section,
                                                 uint64_t n);

// Draws the menu (or, closed, only its toast) into 32-bit pixels 0xAARRGGBB
// with rows `stride` bytes apart: the software renderer, for hosts without
// Dear ImGui. Nothing for a null buffer, a non-positive size or a stride
// under 4 x width.
void runtime_menu_draw_text(RuntimeMenu* menu, uint32_t* pixels, int32_t width, int32_t height,
                            int32_t stride);

// Draws the open menu and the toast inside the current ImGui frame (between
// its new-frame and render steps); nothing without an ImGui context.
void runtime_menu_draw(RuntimeMenu* menu);
