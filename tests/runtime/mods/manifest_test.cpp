#include "runtime/mods/manifest.h"

#include <gtest/gtest.h>

#include "runtime/mods/mods_text.h"

namespace gbaostrel {
namespace {

const char* const kSha = "0123456789abcdef0123456789abcdef01234567";

// The feature section comes last, so feature_extra, or keys appended to the result, still belong
// to the hud feature until a new header starts. An extra line must end in a newline if more text
// is to follow.
std::string base(const std::string& feature_extra = "") {
    return std::string("format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"Demo\"\n") +
           "[[target]]\ngame_id = \"tarvolo\"\nrom_sha1 = \"" + kSha + "\"\n" +
           "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n" + feature_extra;
}

// Drops the parsed manifest, so a test that needs stored values has to call
// mods_parse_manifest_text itself.
std::string parse(const std::string& text) {
    PackageManifest m;
    std::string error;
    return mods_parse_manifest_text(text, &m, &error) ? "ok" : error;
}

TEST(ModsIds, Rules) {
    // A dot may not start or end an id, though two in a row inside it are fine. Letters must be
    // lower case, and 96 characters is the longest accepted length.
    for (const char* ok : {"demo.hud", "a", "x_y-2", "a..b", "-x"})
        EXPECT_TRUE(mods_valid_id(ok)) << ok;
    EXPECT_TRUE(mods_valid_id(std::string(96, 'a')));
    for (const char* bad : {"", ".hud", "hud.", "Hud", "a/b", "a b"})
        EXPECT_FALSE(mods_valid_id(bad)) << bad;
    EXPECT_FALSE(mods_valid_id(std::string(97, 'a')));
    EXPECT_TRUE(mods_valid_sha1(kSha));
    EXPECT_FALSE(mods_valid_sha1("0123456789ABCDEF0123456789abcdef01234567"));
    EXPECT_FALSE(mods_valid_sha1(std::string(kSha).substr(1)));
    EXPECT_FALSE(mods_valid_sha1(std::string(kSha) + "0"));
    // Extensions take upper case, unlike ids and hashes, but no dot; the last refused one is 17
    // letters long.
    for (const char* ok : {"png", "BIN"}) EXPECT_TRUE(mods_valid_extension(ok));
    for (const char* bad : {".png", "tar.gz", "abcdefghijklmnopq"})
        EXPECT_FALSE(mods_valid_extension(bad));
}

TEST(ModsValueParsers, StringsArraysIntegers) {
    std::string s;
    // Only the outermost quotes delimit the string, so a bare quote between them is kept as text.
    EXPECT_TRUE(mods_parse_string("\"a\"b\"", &s));
    EXPECT_EQ(s, "a\"b");
    EXPECT_TRUE(mods_parse_string("\"\\\"\\\\\\n\\r\\t\"", &s));
    EXPECT_EQ(s, "\"\\\n\r\t");
    // The final quote is escaped and so belongs to the text, which leaves the string unclosed.
    EXPECT_FALSE(mods_parse_string("\"a\\\"", &s));
    EXPECT_FALSE(mods_parse_string("\"\\x\"", &s));
    EXPECT_FALSE(mods_parse_string("\"", &s));
    std::vector<std::string> list;
    // Commas and brackets inside quotes are text, so this gives two items and neither splits at
    // the first comma nor ends at the first bracket.
    EXPECT_TRUE(mods_parse_string_array("[ \"a,b\" , \"c\\\"]\" ]", &list));
    EXPECT_EQ(list, (std::vector<std::string>{"a,b", "c\"]"}));
    // The list still holds two items from above, so this also shows that a successful parse clears
    // old contents.
    EXPECT_TRUE(mods_parse_string_array("[ ]", &list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(mods_parse_string_array("[\"a\",]", &list));
    EXPECT_FALSE(mods_parse_string_array("[\"a\",,\"b\"]", &list));
    int64_t n = 0;
    // The magnitude 9223372036854775808 is one more than INT64_MAX, so it is valid only with the
    // minus sign. A parser that read it as a positive int64_t and then negated it would overflow.
    EXPECT_TRUE(mods_parse_integer(" -9223372036854775808 ", &n));
    EXPECT_EQ(n, INT64_MIN);
    EXPECT_FALSE(mods_parse_integer("9223372036854775808", &n));
    EXPECT_FALSE(mods_parse_integer("-", &n));
    EXPECT_FALSE(mods_parse_integer("1x", &n));
}

TEST(ManifestReader, FixturesGiveOkOrTheExactMessage) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Leaves out min, max, step and default. Cases append what they need, while the one without a
    // default uses it as it stands and must fail.
    const std::string option_int =
        "[[option]]\nfeature = \"hud\"\nid = \"size\"\nlabel = \"Size\"\ntype = \"integer\"\n";
    const Case cases[] = {
        {"the smallest valid manifest", base(), "ok"},
        {"CRLF lines and comments", "# c\r\n" + base() + "group = \"G\" # after\r\n", "ok"},
        {"format 2", "format_version = 2\n",
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"unknown top-level key", "title = \"x\"\n" + base(),
         "invalid or unsupported manifest field 'title' on line 1"},
        {"unquoted id", "id = demo\n", "invalid or unsupported manifest field 'id' on line 1"},
        {"single-bracket header", base() + "[feature]\n", "invalid manifest line 11"},
        {"unknown section", base() + "[[thing]]\n", "unsupported manifest section [[thing]]"},
        {"choice before option", "[[option.choice]]\n", "option.choice appears before option"},
        {"plugin before its feature",
         [] {
             std::string t = base();
             t.insert(t.find("[[feature]]"), "[[plugin]]\nfeature = \"hud\"\nid = \"p\"\n");
             return t;
         }(),
         "plugin has an invalid feature or id"},
        {"plugin with a bad id", base() + "[[plugin]]\nfeature = \"hud\"\nid = \"P\"\n",
         "plugin has an invalid feature or id"},
        {"plugin", base() + "[[plugin]]\nfeature = \"hud\"\nid = \"demo.p\"\n", "ok"},
        {"no feature", "format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"D\"\n",
         "manifest is missing required package fields"},
        {"an empty target", base() + "[[target]]\n", "manifest has an invalid target"},
        {"cheat without a feature", base() + "[[cheat]]\n",
         "cheat has an unknown feature or unsupported format"},
        {"duplicate feature", base() + "[[feature]]\nid = \"hud\"\nname = \"x\"\n",
         "manifest has an invalid or duplicate feature"},
        {"integer option without a default", base() + option_int,
         "Size is outside its allowed range"},
        {"integer option on its step",
         base() + option_int + "min = 0\nmax = 10\nstep = 5\ndefault = 5\n", "ok"},
        {"integer default 007 is stored as 7", base() + option_int + "max = 10\ndefault = 007\n",
         "ok"},
        {"choice default not among the choices",
         base() + "[[option]]\nfeature = \"hud\"\nid = \"c\"\nlabel = \"Mode\"\ntype = "
                  "\"choice\"\ndefault = \"x\"\n",
         "Mode has an unknown choice"},
        {"choice without a label",
         base() +
             "[[option]]\nfeature = \"hud\"\nid = \"c\"\nlabel = \"Mode\"\ntype = "
             "\"choice\"\ndefault = \"x\"\n" +
             "[[option.choice]]\nvalue = \"x\"\n",
         "choice option has no valid choices"},
        {"option of an unknown feature",
         base() + "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"L\"\n",
         "manifest has an invalid option"},
        {"extensions with a trailing comma", base() + "[[asset]]\nextensions = [\"png\",]\n",
         "invalid or unsupported manifest field 'extensions' on line 12"},
        {"asset with empty extensions",
         base() + "[[asset]]\nfeature = \"hud\"\nid = \"a\"\nname = \"A\"\nsha1 = \"" + kSha +
             "\"\nsize = 4\nextensions = []\npurpose = \"p\"\n",
         "manifest has an invalid or duplicate required asset"},
        {"asset size 0", base() + "[[asset]]\nsize = 0\n",
         "invalid or unsupported manifest field 'size' on line 12"},
        {"cheat on a default-enabled feature",
         base("default_enabled = true\n") + "[[cheat]]\nfeature = \"hud\"\nformat = "
                                            "\"codebreaker\"\ncodes = [\"82000000 0001\"]\n",
         "cheat feature 'hud' must have default_enabled = false"},
        {"cheat that does not compile",
         base() + "[[cheat]]\nfeature = \"hud\"\nformat = \"codebreaker\"\ncodes = [\"94000000 "
                  "0000\"]\n",
         "cheat feature 'hud': CodeBreaker line 1: encrypted CodeBreaker codes are not supported; "
         "use "
         "the decrypted codes"},
        {"a quoted '#' stays", "name = \"a#b\" # c\n" + base(), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(ManifestReader, VersionLimitsAndStoredValues) {
    const auto with_version = [](const std::string& v) {
        std::string t = base();
        // Replaces the five characters of "1.0", quotes included. The new version goes in
        // unescaped, so a backslash must arrive doubled for the manifest's string parser to yield
        // one.
        t.replace(t.find("\"1.0\""), 5, "\"" + v + "\"");
        return parse(t);
    };
    // A version may have 31 characters but not 32, and it must not contain a slash or backslash or
    // consist of just one or two dots.
    EXPECT_EQ(with_version(std::string(31, '1')), "ok");
    EXPECT_EQ(with_version(std::string(32, '1')), "manifest is missing required package fields");
    for (const char* bad : {"a/b", "a\\\\b", ".", ".."})
        EXPECT_EQ(with_version(bad), "manifest is missing required package fields") << bad;

    PackageManifest m;
    std::string error;
    // A failure has to stop the test here, because the checks below index into the vectors of m.
    ASSERT_TRUE(mods_parse_manifest_text(
        base() +
            "[[option]]\nfeature = \"hud\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
            "max = 10\ndefault = 007\n"
            "[[asset]]\nfeature = \"hud\"\nid = \"a\"\nname = \"A\"\nsha1 = \"" +
            kSha + "\"\nsize = 1\nextensions = [\"png\"]\npurpose = \"p\"\n" +
            "[[option.choice]]\nvalue = \"v\"\nlabel = \"l\"\n",
        &m, &error))
        << error;
    EXPECT_EQ(m.features[0].group, "General");
    EXPECT_FALSE(m.features[0].default_enabled);
    // The default is stored in normal form, not as written; the 007 case in the table above only
    // shows that it is accepted.
    EXPECT_EQ(m.options[0].default_value, "7");
    ASSERT_EQ(m.options[0].choices.size(), 1u)
        << "a choice after an asset attaches to the last option";
    ManifestOption step;
    step.label = "S";
    step.kind = OptionKind::Integer;
    step.max = 10;
    step.step = 5;
    EXPECT_TRUE(step.validate_value("5", nullptr));
    // 7 lies below the maximum of 10 but is off the step of 5, and it gets the same message as a
    // value out of range.
    EXPECT_FALSE(step.validate_value("7", &error));
    EXPECT_EQ(error, "S is outside its allowed range");
}

}  // namespace
}  // namespace gbaostrel
