// The provider table's listing and choice entries, and the table itself.
#include "runtime/mods/mod_provider.h"

#include <algorithm>
#include <cstring>

#include "runtime/mods/mods_state.h"

namespace gbaostrel {

namespace {

// Cuts the text to fit and ends it with a NUL: a char[32] field takes at most 31 characters. N
// comes from the array itself, so passing a plain pointer does not compile.
template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Asks whether a pending resource belongs to the package, or to one feature of it; a null
// feature_id matches any feature.
bool has_item(const ModsState& s, const std::string& package_id, const std::string* feature_id) {
    for (const FeatureResource& r : s.pending.resources)
        if (r.package_id == package_id && (feature_id == nullptr || r.feature_id == *feature_id))
            return true;
    return false;
}

uint32_t options_of(const PackageManifest& m, const std::string& feature_id) {
    return static_cast<uint32_t>(
        std::count_if(m.options.begin(), m.options.end(),
                      [&](const ManifestOption& o) { return o.feature == feature_id; }));
}

const ManifestOption* find_option(const PackageManifest& m, const std::string& feature_id,
                                  const std::string& option_id) {
    for (const ManifestOption& o : m.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

int32_t package_count(void*) {
    return static_cast<int32_t>(mods_state().selected_manifests().size());
}

int32_t package_info(void*, int32_t index, OstrelLauncherCModPackage* out) {
    ModsState& s = mods_state();
    // The same list that package_count() sizes. It is fetched on each call, so an index should not
    // be kept across a change of selection.
    const std::vector<const PackageManifest*> list = s.selected_manifests();
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
    const PackageManifest& m = *list[static_cast<size_t>(index)];
    // Zeroing first leaves the fields not set below, such as author_links and source_address,
    // empty, with author_link_count at 0.
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, m.id);
    copy_text(out->version, m.version);
    copy_text(out->name, m.name);
    copy_text(out->author, m.author);
    copy_text(out->description, m.description);
    copy_text(out->license, m.license);
    bool enabled = false;
    for (const ManifestFeature& f : m.features) {
        // One enabled feature is enough to make the package enabled. Options are counted feature
        // by feature, so an option that names no feature of this manifest is left out.
        enabled = s.feature_enabled(m, f) || enabled;
        out->option_count += options_of(m, f.id);
    }
    const bool attention = has_item(s, m.id, nullptr);
    // Attention outranks the other two texts, while the enabled field is reported on its own: an
    // enabled package with a pending resource reads "Needs attention" with enabled at 1.
    copy_text(out->status, attention ? "Needs attention" : enabled ? "Enabled" : "Installed");
    out->enabled = enabled ? 1 : 0;
    out->removable = 1;
    out->needs_attention = attention ? 1 : 0;
    return 1;
}

// Options are listed per feature by option_info(), so these package-level entries refuse and leave
// the output untouched.
int32_t package_option_info(void*, const void*, int32_t, void*) { return 0; }
int32_t package_option_choice_info(void*, const void*, const void*, int32_t, void*) { return 0; }

// Counts the versions the catalog holds for the package, not just the selected one; an unknown
// package gives 0.
int32_t package_version_count(void*, const char* package_id) {
    if (package_id == nullptr) return 0;
    const auto it = mods_state().catalog.find(package_id);
    return it == mods_state().catalog.end() ? 0 : static_cast<int32_t>(it->second.size());
}

int32_t package_version_info(void*, const char* package_id, int32_t index,
                             OstrelLauncherCModVersion* out) {
    if (package_id == nullptr || out == nullptr || index < 0) return 0;
    ModsState& s = mods_state();
    const auto it = s.catalog.find(package_id);
    if (it == s.catalog.end() || static_cast<size_t>(index) >= it->second.size()) return 0;
    const PackageManifest& version = std::next(it->second.begin(), index)->second;
    const PackageManifest* selected = s.selected_manifest(package_id);
    bool any_enabled = false;
    for (const ManifestFeature& f : selected->features)
        any_enabled = s.feature_enabled(*selected, f) || any_enabled;
    std::memset(out, 0, sizeof *out);
    copy_text(out->version, version.version);
    const bool is_selected = version.version == selected->version;
    out->selected = is_selected ? 1 : 0;
    // Only the selected version can be held back, and only while one of its features is enabled.
    // With 1.0 and 1.1 in the catalog and 1.1 selected and enabled, 1.0 reports 1 and 1.1 reports
    // 0.
    out->removable = (!is_selected || !any_enabled) ? 1 : 0;
    return 1;
}

int32_t set_package_option(void*, const void*, const void*, const char*) {
    mods_state().last_error = "Package-level options are not used; edit the feature.";
    return 0;
}

// The pointer refers to the live string, so a caller has to copy the text before another entry
// sets or clears last_error.
const char* last_error(void*) { return mods_state().last_error.c_str(); }

int32_t feature_count(void*) {
    return static_cast<int32_t>(mods_state().selected_features().size());
}

int32_t feature_info(void*, int32_t index, OstrelLauncherCModFeature* out) {
    ModsState& s = mods_state();
    const auto list = s.selected_features();
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
    // The list is flat across packages and pairs each feature with its manifest, so features of
    // one package repeat the same package fields.
    const auto [m, f] = list[static_cast<size_t>(index)];
    std::memset(out, 0, sizeof *out);
    copy_text(out->feature_id, f->id);
    copy_text(out->package_id, m->id);
    copy_text(out->version, m->version);
    copy_text(out->package_name, m->name);
    copy_text(out->name, f->name);
    copy_text(out->author, m->author);
    copy_text(out->description, f->description);
    copy_text(out->group, f->group);
    const bool enabled = s.feature_enabled(*m, *f);
    const bool attention = has_item(s, m->id, &f->id);
    // Ranked as in package_info(), but judged by this feature's own resources; a feature that is
    // off reads "Disabled" where a package reads "Installed".
    copy_text(out->status, attention ? "Needs attention" : enabled ? "Enabled" : "Disabled");
    out->enabled = enabled ? 1 : 0;
    out->option_count = options_of(*m, f->id);
    out->needs_attention = attention ? 1 : 0;
    return 1;
}

int32_t option_info(void*, const char* package_id, const char* feature_id, int32_t index,
                    OstrelLauncherCModOption* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    ModsState& s = mods_state();
    const PackageManifest* m = s.selected_manifest(package_id);
    const ManifestFeature* f = m ? m->find_feature(feature_id) : nullptr;
    if (f == nullptr) return 0;
    int32_t at = 0;
    for (const ManifestOption& o : m->options) {
        // The || stops early for other features, so at counts only this feature's options. With
        // options belonging to A, B, A, index 1 within A reaches the third.
        if (o.feature != feature_id || at++ != index) continue;
        std::memset(out, 0, sizeof *out);
        copy_text(out->id, o.id);
        copy_text(out->label, o.label);
        copy_text(out->description, o.description);
        copy_text(out->group, o.group);
        // value comes from mods_effective_option_value() for the present state, default_value
        // straight from the manifest, so the launcher receives both.
        copy_text(out->value, mods_effective_option_value(s, *m, *f, o));
        copy_text(out->default_value, o.default_value);
        out->kind = o.kind == OptionKind::Boolean ? 0 : o.kind == OptionKind::Choice ? 1 : 2;
        out->min = o.min;
        out->max = o.max;
        out->step = o.step;
        out->choice_count = static_cast<int32_t>(o.choices.size());
        return 1;
    }
    return 0;
}

int32_t option_choice_info(void*, const char* package_id, const char* feature_id,
                           const char* option_id, int32_t index, OstrelLauncherCModChoice* out) {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
    const PackageManifest* m = mods_state().selected_manifest(package_id);
    const ManifestOption* o = m ? find_option(*m, feature_id, option_id) : nullptr;
    if (o == nullptr || static_cast<size_t>(index) >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->value, o->choices[static_cast<size_t>(index)].value);
    copy_text(out->label, o->choices[static_cast<size_t>(index)].label);
    return 1;
}

int32_t set_feature_enabled(void*, const char* package_id, const char* feature_id,
                            int32_t enabled) {
    if (!package_id || !feature_id) return 0;
    ModsState& s = mods_state();
    const PackageManifest* m = s.selected_manifest(package_id);
    const ManifestFeature* f = m ? m->find_feature(feature_id) : nullptr;
    if (f == nullptr) return 0;
    FeatureState& st = s.package_state(*m).features[f->id];
    // Records that the setting was made by request, even when enabled already had the requested
    // value. An unknown id has returned earlier, with last_error left as it was.
    st.explicit_choice = true;
    st.enabled = enabled != 0;
    // Runs after the state is written, so that the refresh works from the new choice.
    mods_refresh_pending();
    s.last_error.clear();
    return 1;
}

int32_t set_option_value(void*, const char* package_id, const char* feature_id,
                         const char* option_id, const char* value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    ModsState& s = mods_state();
    const PackageManifest* m = s.selected_manifest(package_id);
    const ManifestFeature* f = m ? m->find_feature(feature_id) : nullptr;
    const ManifestOption* o = f ? find_option(*m, feature_id, option_id) : nullptr;
    if (o == nullptr) return 0;
    std::string why;
    // The value is checked before it is stored, so a refused one leaves the earlier value in place
    // and puts the reason in last_error.
    if (!o->validate_value(value, &why)) {
        s.last_error = why;
        return 0;
    }
    s.package_state(*m).features[f->id].values[o->id] = value;
    mods_refresh_pending();
    s.last_error.clear();
    return 1;
}

// Counts with the same match that resource_info() indexes by, so valid indexes there run from 0 to
// this count minus 1.
int32_t resource_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int32_t n = 0;
    for (const FeatureResource& r : mods_state().pending.resources)
        n += (r.package_id == package_id && r.feature_id == feature_id) ? 1 : 0;
    return n;
}

int32_t resource_info(void*, const char* package_id, const char* feature_id, int32_t index,
                      OstrelLauncherCModValidationItem* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    int32_t at = 0;
    for (const FeatureResource& r : mods_state().pending.resources) {
        if (r.package_id != package_id || r.feature_id != feature_id || at++ != index) continue;
        std::memset(out, 0, sizeof *out);
        out->kind = 2;
        copy_text(out->label, r.label);
        copy_text(out->description, r.description);
        copy_text(out->id, r.resource_id);
        copy_text(out->extensions, r.extensions);
        return 1;
    }
    return 0;
}

// The initialisers are positional and must follow the member order of OstrelLauncherCModProvider.
// Several members share a signature, such as package_count and feature_count, so swapping them
// would still compile. The context is null because the entries defined in this file ignore it and
// go through mods_state(). The members from clear_for_match to load_error_info, as well as prepare
// and begin_prepare, are null, so a caller has to test them before calling.
const OstrelLauncherCModProvider kProvider = {
    nullptr,
    package_count,
    package_info,
    package_option_info,
    package_option_choice_info,
    package_version_count,
    package_version_info,
    gba_mods_install_archive,
    gba_mods_remove_package_version,
    gba_mods_set_package_enabled,
    gba_mods_select_package_version,
    set_package_option,
    gba_mods_validate_play,
    last_error,
    feature_count,
    feature_info,
    option_info,
    option_choice_info,
    set_feature_enabled,
    set_option_value,
    resource_count,
    resource_info,
    ".gbamod",
    "GBA mod package",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
};

}  // namespace

// Does more than check: it runs mods_activate() for the content path. A refusal keeps its message
// for last_error(), and a success clears any earlier one.
int32_t gba_mods_validate_play(void*, const char* content_path) {
    std::string message;
    ModsState& s = mods_state();
    if (!mods_activate(content_path ? content_path : "", 1, &message)) {
        s.last_error = message;
        return 0;
    }
    s.last_error.clear();
    return 1;
}

const OstrelLauncherCModProvider* gba_mods_provider() { return &kProvider; }

// The open flag is read at each call, so a pointer fetched earlier does not show that the catalog
// has since closed.
const OstrelLauncherCModProvider* gba_mods_provider_if_active() {
    return mods_state().open ? &kProvider : nullptr;
}

}  // namespace gbaostrel
