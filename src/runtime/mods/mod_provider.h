// The launcher's mod provider table and the fixed-size records that cross
// it. Plain C layout, checked by static_asserts: the launcher is written for
// several consoles and reaches this game's mods only through this table.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 320 bytes of plain chars without padding, so the array of eight in the records below takes 2560
// bytes.
struct OstrelLauncherCModAuthorLink {
    char name[64];
    char address[256];
};

// Filled by package_info(). The text fields are NUL-terminated, so id carries at most 95
// characters.
struct OstrelLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    OstrelLauncherCModAuthorLink author_links[8];
    uint32_t author_link_count;
    char description[512];
    char license[64];
    char source_label[128];
    char source_address[256];
    char status[256];
    uint32_t enabled;
    uint32_t option_count;
    uint32_t removable;
    uint32_t needs_attention;
};

struct OstrelLauncherCModVersion {
    char version[32];
    uint32_t selected;
    uint32_t removable;
};

// A feature is looked up within its package, so the option and resource calls need package_id and
// feature_id together.
struct OstrelLauncherCModFeature {
    char feature_id[96];
    char package_id[96];
    char version[32];
    char package_name[128];
    char name[128];
    char author[96];
    OstrelLauncherCModAuthorLink author_links[8];
    uint32_t author_link_count;
    char description[512];
    char source_label[128];
    char source_address[256];
    char group[96];
    char status[256];
    uint32_t enabled;
    uint32_t option_count;
    uint32_t needs_attention;
    // feature_info() zeroes the record and does not set this field, hidden or maturity, so the
    // three read 0 through this game's table.
    uint32_t adds_camera_input;
    uint32_t hidden;
    uint32_t maturity;  // 1 experimental, 2 developer-only
};

struct OstrelLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    // Values cross as text for each kind, integers included; set_option_value() takes them in the
    // same form.
    char value[128];
    char default_value[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer
    // kind ends at offset 1092, and some 32-bit ABIs align int64_t to only 4 bytes. The alignas
    // forces 4 bytes of padding there too, so that min sits at 1096.
    alignas(8) int64_t min;
    int64_t max;
    int64_t step;
    // Valid indexes for option_choice_info() run from 0 to choice_count - 1.
    int32_t choice_count;
};

struct OstrelLauncherCModChoice {
    char value[128];
    char label[128];
};

// One attention item of a feature (kind 2).
struct OstrelLauncherCModValidationItem {
    int32_t kind;
    char label[192];
    char description[512];
    char id[96];
    char extensions[96];
};

// In the entries defined beside the table, the info and set calls return 1 on success and 0 on
// refusal, and a refused info call leaves out untouched. Members are reached by offset, so
// inserting one shifts those after it and breaks a launcher built against this layout.
struct OstrelLauncherCModProvider {
    void* context;
    int32_t (*package_count)(void* ctx);
    int32_t (*package_info)(void* ctx, int32_t index, OstrelLauncherCModPackage* out);
    int32_t (*package_option_info)(void* ctx, const void* package, int32_t index, void* out);
    int32_t (*package_option_choice_info)(void* ctx, const void* package, const void* option,
                                          int32_t index, void* out);
    int32_t (*package_version_count)(void* ctx, const char* package_id);
    int32_t (*package_version_info)(void* ctx, const char* package_id, int32_t index,
                                    OstrelLauncherCModVersion* out);
    int32_t (*install_archive)(void* ctx, const char* path);
    int32_t (*remove_package_version)(void* ctx, const char* package_id, const char* version);
    int32_t (*set_package_enabled)(void* ctx, const char* package_id, int32_t enabled);
    int32_t (*select_package_version)(void* ctx, const char* package_id, const char* version);
    int32_t (*set_package_option)(void* ctx, const void* package, const void* option,
                                  const char* value);
    int32_t (*validate_play)(void* ctx, const char* content_path);
    // The text stays owned by the provider, so the caller must not free it.
    const char* (*last_error)(void* ctx);
    // Bounds the index of feature_info(), which refuses a negative index or one at or past the
    // count.
    int32_t (*feature_count)(void* ctx);
    int32_t (*feature_info)(void* ctx, int32_t index, OstrelLauncherCModFeature* out);
    int32_t (*option_info)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                           OstrelLauncherCModOption* out);
    int32_t (*option_choice_info)(void* ctx, const char* package_id, const char* feature_id,
                                  const char* option_id, int32_t index,
                                  OstrelLauncherCModChoice* out);
    int32_t (*set_feature_enabled)(void* ctx, const char* package_id, const char* feature_id,
                                   int32_t enabled);
    int32_t (*set_option_value)(void* ctx, const char* package_id, const char* feature_id,
                                const char* option_id, const char* value);
    int32_t (*resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int32_t (*resource_info)(void* ctx, const char* package_id, const char* feature_id,
                             int32_t index, OstrelLauncherCModValidationItem* out);
    const char* package_extension;
    const char* package_description;
    int32_t (*clear_for_match)(void* ctx, const char* content_path);
    int32_t (*package_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int32_t (*package_resource_info)(void* ctx, const char* package_id, const char* feature_id,
                                     int32_t index, void* out);
    int32_t (*set_package_resource)(void* ctx, const char* package_id, const char* feature_id,
                                    const char* resource_id, const char* path);
    int32_t (*load_error_count)(void* ctx);
    int32_t (*load_error_info)(void* ctx, int32_t index, void* out);
    // The two flags share one 8-byte slot, at offsets 240 and 244, so prepare follows at 248
    // without padding.
    uint32_t feature_filter_flag;
    uint32_t async_prepare;
    int32_t (*prepare)(void* ctx, const char* content_path);
    void* (*begin_prepare)(void* ctx);
};

}  // extern "C"

// The checks turn an accidental layout change into a compile error. In the package record, 96 + 32
// + 128 + 96 = 352 bytes of text plus 2560 bytes of links put author_link_count at 2912.
static_assert(sizeof(OstrelLauncherCModPackage) == 4148);
static_assert(offsetof(OstrelLauncherCModPackage, author_link_count) == 2912);
static_assert(offsetof(OstrelLauncherCModPackage, status) == 3876);
static_assert(offsetof(OstrelLauncherCModPackage, needs_attention) == 4144);
static_assert(sizeof(OstrelLauncherCModVersion) == 40);
static_assert(sizeof(OstrelLauncherCModFeature) == 4412);
static_assert(offsetof(OstrelLauncherCModFeature, group) == 4036);
static_assert(offsetof(OstrelLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(OstrelLauncherCModFeature, maturity) == 4408);
static_assert(offsetof(OstrelLauncherCModOption, kind) == 1088);
static_assert(offsetof(OstrelLauncherCModOption, min) == 1096);
static_assert(offsetof(OstrelLauncherCModOption, choice_count) == 1120);
// choice_count ends at 1124, and the 8-byte alignment of the record rounds its size up to 1128.
static_assert(sizeof(OstrelLauncherCModOption) == 1128);
static_assert(sizeof(OstrelLauncherCModChoice) == 256);
// 4 + 192 + 512 = 708; there is no padding, as the fields after kind are char arrays.
static_assert(offsetof(OstrelLauncherCModValidationItem, id) == 708);
static_assert(sizeof(OstrelLauncherCModValidationItem) == 900);
// The factor 8 is the pointer size, so these checks pass only in a 64-bit build. context is slot
// 0, which makes resource_info slot 21.
static_assert(offsetof(OstrelLauncherCModProvider, resource_info) == 21 * 8);
static_assert(offsetof(OstrelLauncherCModProvider, package_extension) == 22 * 8);
static_assert(offsetof(OstrelLauncherCModProvider, load_error_info) == 29 * 8);
static_assert(offsetof(OstrelLauncherCModProvider, feature_filter_flag) == 30 * 8);
static_assert(offsetof(OstrelLauncherCModProvider, begin_prepare) == 32 * 8);
// 32 pointers and the one slot shared by the two flags make 264 bytes.
static_assert(sizeof(OstrelLauncherCModProvider) == 33 * 8);

namespace gbaostrel {

// The table, alive for the whole process.
const OstrelLauncherCModProvider* gba_mods_provider();
// The table while the catalog is open, else null.
const OstrelLauncherCModProvider* gba_mods_provider_if_active();

// Package management entries (also reachable through the table).
int32_t gba_mods_install_archive(void* ctx, const char* path);
// The table stores the addresses of these functions, so a signature changed here has to change in
// the matching member as well.
int32_t gba_mods_remove_package_version(void* ctx, const char* package_id, const char* version);
int32_t gba_mods_select_package_version(void* ctx, const char* package_id, const char* version);
int32_t gba_mods_set_package_enabled(void* ctx, const char* package_id, int32_t enabled);
int32_t gba_mods_validate_play(void* ctx, const char* content_path);

}  // namespace gbaostrel
