// The report of a translation: the image by file name and digest, counts,
// then every byte of the image as code (translated), data (marked as data by
// the symbols) or unknown, as ranges.
#include <vector>

#include "armv4t/arm_codegen/emit_text.h"
#include "digest/digest.h"
#include "translation_output.h"

namespace translate {

// Paints one kind per image byte, data first and then functions, and derives both the byte totals
// and the closing range list from that map, so the two agree.
std::string report_text(const std::vector<TranslatedFunction>& functions, const ImagePlan& plan,
                        const std::string& label) {
    // The values index both `bytes` and `kNames`, so a new or moved kind must change those too.
    enum Kind : uint8_t { Unknown, Data, Arm, Thumb };
    std::vector<uint8_t> kind(plan.image.size, Unknown);
    const uint64_t base = plan.image.base;
    // Clamping to `base` keeps `a - base` from wrapping below zero, and the size test drops
    // whatever lies past the image. A later mark overwrites an earlier one.
    const auto mark = [&](uint64_t start, uint64_t end, uint8_t k) {
        if (start < base) start = base;
        for (uint64_t a = start; a < end && a - base < kind.size(); ++a) kind[a - base] = k;
    };
    for (const AddressRange& r : plan.data_ranges) mark(r.start, r.end, Data);

    uint64_t arm = 0, thumb = 0, ram = 0, instructions = 0, empty = 0;
    for (const TranslatedFunction& f : functions) {
        // Marks where the bytes lie in the image, not where they run: start 0x03000000, end
        // 0x03000010 and load 0x08001000 paint 0x08001000 up to 0x08001010. Coming after the data
        // pass, code wins any overlap.
        mark(f.cut.load, static_cast<uint64_t>(f.cut.load) + (f.cut.end - f.cut.start),
             f.cut.thumb ? Thumb : Arm);
        (f.cut.thumb ? thumb : arm) += 1;
        // A RAM function is also in the Thumb or ARM count, so these numbers do not add up to the
        // total.
        if (f.cut.ram) ++ram;
        if (f.instructions == 0) ++empty;
        instructions += f.instructions;
    }
    // Counted from the map, so a byte covered by two functions counts once and the four sums equal
    // the image size.
    uint64_t bytes[4] = {};
    for (uint8_t k : kind) ++bytes[k];

    std::string out;
    append_format(out, "image: %s, base 0x%08X, %llu bytes\n", label.c_str(), plan.image.base,
                  static_cast<unsigned long long>(plan.image.size));
    // The build names the images of its translated code by this digest.
    out += "sha1: " + sha1_hex(sha1_digest(plan.image.bytes, plan.image.size)) + "\n";
    append_format(out, "functions: %zu (%llu Thumb, %llu ARM; %llu native RAM; %llu empty)\n",
                  functions.size(), static_cast<unsigned long long>(thumb),
                  static_cast<unsigned long long>(arm), static_cast<unsigned long long>(ram),
                  static_cast<unsigned long long>(empty));
    append_format(out, "instructions: %llu\n", static_cast<unsigned long long>(instructions));
    append_format(out, "bytes: code %llu (ARM %llu, Thumb %llu), data %llu, unknown %llu\n",
                  static_cast<unsigned long long>(bytes[Arm] + bytes[Thumb]),
                  static_cast<unsigned long long>(bytes[Arm]),
                  static_cast<unsigned long long>(bytes[Thumb]),
                  static_cast<unsigned long long>(bytes[Data]),
                  static_cast<unsigned long long>(bytes[Unknown]));
    for (const std::string& note : plan.notes) out += "note: " + note + "\n";
    static const char* const kNames[] = {"unknown", "data", "code arm", "code thumb"};
    // Joins neighbours of equal kind, so adjacent functions in one state share a line; the printed
    // end is exclusive.
    for (uint64_t i = 0; i < kind.size();) {
        uint64_t j = i;
        while (j < kind.size() && kind[j] == kind[i]) ++j;
        append_format(out, "0x%08llX-0x%08llX %s\n", static_cast<unsigned long long>(base + i),
                      static_cast<unsigned long long>(base + j), kNames[kind[i]]);
        i = j;
    }
    return out;
}

}  // namespace translate
