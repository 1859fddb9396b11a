// Seeds for the replayed fuzz targets, chosen by GBAOSTREL_FUZZ_SEEDS_<target>.
#include <string>
#include <vector>

#include "digest/digest.h"
#include "zip_builder.h"

namespace {

// Keeps the length and any zero bytes. Only some branches below call it, hence the attribute
// against an unused warning.
[[maybe_unused]] std::string bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

const char* const kManifest =
    "format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"Demo\"\n"
    "[[target]]\ngame_id = \"g\"\nrom_sha1 = \"0123456789abcdef0123456789abcdef01234567\"\n"
    "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n"
    "[[option]]\nfeature = \"hud\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\n"
    "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
    "[[plugin]]\nfeature = \"hud\"\nid = \"p.q\"\n"
    "[[cheat]]\nfeature = \"hud\"\nformat = \"codebreaker\"\n"
    "codes = [\"82000000 1234\", \"42000000 0001\", \"00020003 0004\"]\n";

}  // namespace

std::vector<std::string> fuzz_seeds() {
#if defined(GBAOSTREL_FUZZ_SEEDS_zip_archive)
    const std::string text(5000, 'a');
    return {bytes(gbaostrel::testing::build_zip(
                {{"manifest.toml", kManifest}, {"d/", "", false}, {"d/x", text, false}})),
            bytes(gbaostrel::testing::build_zip({{"a", text + "xyz" + text, true, 9}}, "c")),
            std::string(22, '\0')};
#elif defined(GBAOSTREL_FUZZ_SEEDS_inflate)
    // The two-byte prefix is the length of the unpacked text, low byte first: F4 01 is 500, and 10
    // 00 below is 16. The explicit count of 2 keeps the zero byte, which would otherwise end the
    // string.
    std::string s = std::string("\xF4\x01", 2) +
                    bytes(gbaostrel::testing::zlib_deflate(std::string(500, 'q'), 6));
    std::string t =
        std::string("\x10\x00", 2) + bytes(gbaostrel::testing::zlib_deflate("0123456789abcdef", 0));
    return {s, t};
#elif defined(GBAOSTREL_FUZZ_SEEDS_manifest)
    return {kManifest};
#elif defined(GBAOSTREL_FUZZ_SEEDS_state_file)
    return {
        "format_version = 1\n\n[[package]]\nid = \"demo\"\nversion = \"1.0\"\n\n[[feature]]\n"
        "package_id = \"demo\"\nid = \"hud\"\nenabled = true\n\n[feature.values]\n"
        "size = \"a \\\"b\\\" \\\\ \\t\\n\"\n\n[[asset]]\npackage_id = \"demo\"\nid = \"a\"\n"
        "path = \"/x # y\"\n"};
#elif defined(GBAOSTREL_FUZZ_SEEDS_mods_section)
    // The count of 51 keeps the zero bytes inside the literal. Both names follow their length in
    // two bytes, 5 for alpha and 6 for beta.2.
    return {
        std::string("\x01\0\0\0\x02\0\0\0\x05\0alpha\x01\0\0\0\x08\0\0\0\x02\0\0\0\x01\0\x02\0"
                    "\x06\0beta.2\x07\0\0\0\x04\0\0\0\0\0\0\0",
                    51)};
#elif defined(GBAOSTREL_FUZZ_SEEDS_codebreaker)
    // The first byte has a literal of its own because a hex escape would swallow the digits
    // 32000000 after it.
    return {
        "\x01"
        "32000000 00FF\n82000000 1234\nD0000020 0001\n83000000 0001\n",
        "x42000000 0001\n00020003 0004\n52000020 0003\n11223344 5566\n",
        "x72000000 0005\nA2000000 0000\nE2000010 0001\n"};
#elif defined(GBAOSTREL_FUZZ_SEEDS_sidecar)
    std::string s("GBAMODS1\x01\0\0\0\x04\0\0\0\x02\0\0\0\0\0\0\0gameAB", 30);
    // The checksum covers all 30 bytes while its own field, bytes 20 to 23, is still zero, so it
    // must be computed before the loop stores it there, low byte first.
    const uint32_t crc = crc32_update(s.data(), s.size());
    for (int i = 0; i < 4; ++i) s[20 + i] = static_cast<char>(crc >> (8 * i));
    return {s};
#else
    // Without seeds, the replay program has only the files from its command line to run.
    return {};
#endif
}
