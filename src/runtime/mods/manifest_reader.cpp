// The manifest reader: line by line, one section at a time, then a
// validation pass whose first fault rejects the manifest.
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "runtime/mods/manifest.h"
#include "runtime/mods/mods_text.h"

namespace gbaostrel {

namespace {

// Turns manifest text into a PackageManifest through a Reader that remembers which section it is
// in. mods_parse_manifest loads a file and passes its text to mods_parse_manifest_text, which
// cleans each line and sends it to header() or field(); field() writes into the newest element of
// the current section's vector. Plugins differ: they wait in a pending record and join their
// feature when the next header or the end of the text arrives. Only after the last line does
// validate() check the record as a whole and compile the cheat codes.
enum class Section { Top, Target, Feature, Option, Choice, Plugin, Asset, Cheat };

// Holds a plugin section until it is complete, because its feature and id may come in either order
// and both are needed to attach it.
struct PendingPlugin {
    bool active = false;
    std::string feature;
    std::string id;
};

struct Reader {
    // Filled in place as lines are read, so a rejected manifest leaves whatever was stored before
    // the fault. Sections are appended, so the caller should pass an empty record.
    PackageManifest& m;
    std::string& error;
    Section section = Section::Top;
    PendingPlugin plugin;

    // Always returns false, so callers can record the message and give up in one return statement.
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    bool commit_plugin() {
        // Taking the record and resetting it in one step means a plugin is committed once, however
        // often this is called.
        const PendingPlugin p = std::exchange(plugin, PendingPlugin{});
        // Outside a plugin section there is nothing to do, and a section that set neither key is
        // passed over.
        if (!p.active || (p.feature.empty() && p.id.empty())) return true;
        for (ManifestFeature& f : m.features) {
            // Searches only the features read so far, so a plugin must come after the feature it
            // names; one declared further down is not found and the manifest fails.
            if (f.id != p.feature) continue;
            if (!mods_valid_id(p.id)) break;
            f.plugins.push_back(p.id);
            return true;
        }
        return fail("plugin has an invalid feature or id");
    }

    bool header(const std::string& name) {
        // Must run before the section changes or a new plugin starts, or the pending plugin would
        // be lost or mixed with the next one.
        if (!commit_plugin()) return false;
        if (name == "target") {
            m.targets.emplace_back();
            section = Section::Target;
        } else if (name == "feature") {
            m.features.emplace_back();
            section = Section::Feature;
        } else if (name == "option") {
            m.options.emplace_back();
            section = Section::Option;
        } else if (name == "option.choice") {
            // Without an option, back() on the empty vector would be undefined. A choice belongs
            // to the latest option.
            if (m.options.empty()) return fail("option.choice appears before option");
            m.options.back().choices.emplace_back();
            section = Section::Choice;
        } else if (name == "plugin") {
            plugin.active = true;
            section = Section::Plugin;
        } else if (name == "asset") {
            m.assets.emplace_back();
            section = Section::Asset;
        } else if (name == "cheat") {
            m.cheats.emplace_back();
            section = Section::Cheat;
        } else {
            return fail("unsupported manifest section [[" + name + "]]");
        }
        return true;
    }

    // Stores one key's value; false for an unknown key or a refused value.
    bool field(const std::string& key, const std::string& value) {
        const auto str = [&](std::string& out) { return mods_parse_string(value, &out); };
        const auto int64 = [&](int64_t& out) { return mods_parse_integer(value, &out); };
        // The back() calls below rely on header(): it switches to a section only after adding an
        // element to that section's vector, and nothing removes elements.
        switch (section) {
            case Section::Top: {
                if (key == "format_version") {
                    int64_t v = 0;
                    if (!int64(v) || v != 1) return false;
                    m.format_version = 1;
                    return true;
                }
                if (key == "id") return str(m.id);
                if (key == "version") return str(m.version);
                if (key == "name") return str(m.name);
                if (key == "author") return str(m.author);
                if (key == "description") return str(m.description);
                if (key == "license") return str(m.license);
                // These two keys are accepted but not kept. The resolver must still read
                // "declarative"; save_compatibility only has to be a valid string.
                std::string ignored;
                if (key == "resolver") return str(ignored) && ignored == "declarative";
                if (key == "save_compatibility") return str(ignored);
                return false;
            }
            case Section::Target: {
                ManifestTarget& t = m.targets.back();
                if (key == "game_id") return str(t.game_id);
                if (key == "rom_sha1") return str(t.rom_sha1);
                return false;
            }
            case Section::Feature: {
                ManifestFeature& f = m.features.back();
                if (key == "id") return str(f.id);
                if (key == "name") return str(f.name);
                if (key == "description") return str(f.description);
                if (key == "group") return str(f.group);
                if (key == "default_enabled") return mods_parse_boolean(value, &f.default_enabled);
                return false;
            }
            case Section::Option:
                return option_field(m.options.back(), key, value);
            case Section::Choice: {
                // Once a choice section opens, keys go to the choice, so an option's own keys must
                // stand before its first choice.
                ManifestChoice& c = m.options.back().choices.back();
                if (key == "value") return str(c.value);
                if (key == "label") return str(c.label);
                return false;
            }
            case Section::Plugin:
                if (key == "feature") return str(plugin.feature);
                if (key == "id") return str(plugin.id);
                return false;
            case Section::Asset: {
                ManifestAsset& a = m.assets.back();
                if (key == "feature") return str(a.feature);
                if (key == "id") return str(a.id);
                if (key == "name") return str(a.name);
                if (key == "sha1") return str(a.sha1);
                if (key == "size") {
                    // Read into a local first, so a size of zero or less is refused without
                    // touching the asset.
                    int64_t v = 0;
                    if (!int64(v) || v <= 0) return false;
                    a.size = v;
                    return true;
                }
                if (key == "extensions") return mods_parse_string_array(value, &a.extensions);
                if (key == "purpose") return str(a.purpose);
                return false;
            }
            case Section::Cheat: {
                ManifestCheat& c = m.cheats.back();
                if (key == "feature") return str(c.feature);
                if (key == "format") return str(c.format);
                if (key == "codes") return mods_parse_string_array(value, &c.codes);
                return false;
            }
        }
        return false;
    }

    static bool option_field(ManifestOption& o, const std::string& key, const std::string& value) {
        const auto str = [&](std::string& out) { return mods_parse_string(value, &out); };
        if (key == "feature") return str(o.feature);
        if (key == "id") return str(o.id);
        if (key == "label") return str(o.label);
        if (key == "description") return str(o.description);
        if (key == "group") return str(o.group);
        if (key == "type") {
            std::string t;
            if (!str(t)) return false;
            if (t == "boolean")
                o.kind = OptionKind::Boolean;
            else if (t == "choice")
                o.kind = OptionKind::Choice;
            else if (t == "integer")
                o.kind = OptionKind::Integer;
            else
                return false;
            return true;
        }
        // Accepts a string, boolean or integer and stores each as text, so a bare true becomes
        // "true" and 5 becomes "5". The match with the option's type is left to validate(), since
        // the type key may come later.
        if (key == "default") {
            bool b = false;
            int64_t n = 0;
            if (str(o.default_value)) return true;
            if (mods_parse_boolean(value, &b)) {
                o.default_value = b ? "true" : "false";
                return true;
            }
            if (!mods_parse_integer(value, &n)) return false;
            o.default_value = std::to_string(n);
            return true;
        }
        if (key == "min") return mods_parse_integer(value, &o.min);
        if (key == "max") return mods_parse_integer(value, &o.max);
        if (key == "step") return mods_parse_integer(value, &o.step);
        return false;
    }

    // Runs once all sections are in, because options, assets and cheats refer to features by id.
    // The feature ids are collected first for the options and assets to be checked against.
    bool validate() {
        if (m.format_version != 1 || !mods_valid_id(m.id) || !mods_valid_version(m.version) ||
            m.version.size() > kMaxVersionLength || m.name.empty() || m.targets.empty() ||
            m.features.empty())
            return fail("manifest is missing required package fields");
        for (const ManifestTarget& t : m.targets)
            if (t.game_id.empty() || !mods_valid_sha1(t.rom_sha1))
                return fail("manifest has an invalid target");
        std::set<std::string> feature_ids;
        for (const ManifestFeature& f : m.features)
            if (!mods_valid_id(f.id) || !feature_ids.insert(f.id).second || f.name.empty())
                return fail("manifest has an invalid or duplicate feature");
        std::set<std::pair<std::string, std::string>> option_ids;
        for (const ManifestOption& o : m.options) {
            // An option id has to be unique only within its feature, so two features may both have
            // an option with the same id. Asset ids further down must be unique across the whole
            // package.
            if (!feature_ids.count(o.feature) || !mods_valid_id(o.id) || o.label.empty() ||
                !option_ids.emplace(o.feature, o.id).second)
                return fail("manifest has an invalid option");
            // validate_value writes the message itself, so this returns false directly; going
            // through fail() would overwrite it.
            if (!o.validate_value(o.default_value, &error)) return false;
            if (o.kind == OptionKind::Choice) {
                bool ok = !o.choices.empty();
                // A single choice with an empty value or label rejects the whole option.
                for (const ManifestChoice& c : o.choices)
                    ok = ok && !c.value.empty() && !c.label.empty();
                if (!ok) return fail("choice option has no valid choices");
            }
        }
        std::set<std::string> asset_ids;
        for (const ManifestAsset& a : m.assets) {
            bool ok = feature_ids.count(a.feature) && mods_valid_id(a.id) &&
                      asset_ids.insert(a.id).second && !a.name.empty() && mods_valid_sha1(a.sha1) &&
                      a.size > 0 && !a.extensions.empty() && !a.purpose.empty();
            for (const std::string& e : a.extensions) ok = ok && mods_valid_extension(e);
            if (!ok) return fail("manifest has an invalid or duplicate required asset");
        }
        // Not const, unlike the loops above: compiling stores the finished program in the cheat.
        for (ManifestCheat& c : m.cheats) {
            const ManifestFeature* f = m.find_feature(c.feature);
            if (f == nullptr || c.format != "codebreaker")
                return fail("cheat has an unknown feature or unsupported format");
            // Cheats may not be on from the start, so a feature that carries one has to be off by
            // default.
            if (f->default_enabled)
                return fail("cheat feature '" + f->id + "' must have default_enabled = false");
            // The compiler's message names the bad code line; the feature id is put in front to
            // show which cheat it belongs to.
            std::string why;
            if (!codebreaker_compile(c.codes, &c.program, &why))
                return fail("cheat feature '" + f->id + "': " + why);
        }
        return true;
    }
};

}  // namespace

// Returns null for an unknown id. The pointer refers into `features`, so it is valid only until
// that vector changes.
const ManifestFeature* PackageManifest::find_feature(std::string_view feature_id) const {
    for (const ManifestFeature& f : features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

bool ManifestOption::validate_value(const std::string& value, std::string* error) const {
    const char* why = nullptr;
    switch (kind) {
        case OptionKind::Boolean:
            if (value != "true" && value != "false") why = " must be true or false";
            break;
        case OptionKind::Choice: {
            // Starts out refused and is cleared by a matching choice, so an option without choices
            // allows no value.
            why = " has an unknown choice";
            for (const ManifestChoice& c : choices)
                if (c.value == value) why = nullptr;
            break;
        }
        case OptionKind::Integer: {
            // Steps count from min: with min 0, max 10 and step 5, the value 7 is refused because
            // 7 % 5 is 2. The step > 0 test comes before the remainder, which rules out a division
            // by zero. If min exceeds max, no value passes.
            int64_t v = 0;
            // (v - min) in 128 bits: min and max may span the whole 64-bit range.
            const bool ok = mods_parse_integer(value, &v) && v >= min && v <= max && step > 0 &&
                            static_cast<__int128>(v - static_cast<__int128>(min)) % step == 0;
            if (!ok) why = " is outside its allowed range";
            break;
        }
    }
    if (why == nullptr) return true;
    if (error) *error = label + why;
    return false;
}

bool mods_parse_manifest_text(std::string_view text, PackageManifest* manifest,
                              std::string* error) {
    // Messages collect in a local string, so `error` may be null and is left alone on success.
    std::string message;
    Reader r{*manifest, message, Section::Top, PendingPlugin{}};
    size_t number = 0;
    size_t pos = 0;
    bool ok = true;
    while (ok && pos < text.size()) {
        // find gives npos on a last line without a newline; min turns that into the end of the
        // text.
        const size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = mods_clean_line(text.substr(pos, end - pos));
        pos = end + 1;
        // Counted before blank lines are skipped, so the numbers in messages match the text.
        ++number;
        if (line.empty()) continue;
        // At least four characters are needed so that size() - 4 cannot wrap around. A bare pair
        // of double brackets yields an empty name, which header() refuses.
        if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 &&
            line.compare(line.size() - 2, 2, "]]") == 0) {
            ok = r.header(mods_trim(std::string_view(line).substr(2, line.size() - 4)));
            continue;
        }
        std::string key;
        std::string value;
        if (!mods_split_key(line, &key, &value)) {
            ok = r.fail("invalid manifest line " + std::to_string(number));
        } else if (!r.field(key, value)) {
            ok = r.fail("invalid or unsupported manifest field '" + key + "' on line " +
                        std::to_string(number));
        }
    }
    // The last plugin has no header after it to commit it, so that happens here, before
    // validate(). The && chain stops at the first fault and so keeps its message.
    ok = ok && r.commit_plugin() && r.validate();
    if (!ok && error) *error = message;
    return ok;
}

bool mods_parse_manifest(const std::filesystem::path& path, PackageManifest* manifest,
                         std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open manifest: " + path.string();
        return false;
    }
    // Reads the whole file unchanged, as the stream is binary; an empty file gives empty text,
    // which validate() then rejects for its missing fields.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return mods_parse_manifest_text(text, manifest, error);
}

}  // namespace gbaostrel
