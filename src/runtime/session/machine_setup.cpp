/*
 * Works out the margins of a widened view and turns a cheat list into byte writes on the two RAM
 * arrays. view_width_cap yields a cap of at least 240, which plan_view_request relies on.
 * parse_env_cheats resolves each guest address to a host pointer once, so apply_cheat_pokes writes
 * with no check of its own; ewram and iwram must outlive the pokes.
 */
#include "runtime/session/machine_setup.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace gbaostrel {

namespace {

constexpr uint32_t kNativeWidth = 240;
constexpr uint32_t kMaxViewWidth = 1280;

}  // namespace

ViewRequest plan_view_request(int64_t requested_width, uint32_t cap) {
    int64_t width = requested_width < kNativeWidth ? kNativeWidth : requested_width;
    // The cap is applied after the 240 floor and wins over it, so a cap below 240 would make the
    // unsigned subtractions below wrap.
    if (width > cap) width = cap;
    ViewRequest request;
    request.width = static_cast<uint32_t>(width);
    request.left = (request.width - kNativeWidth) / 2;
    // An odd surplus gives its extra column to the right: width 301 leaves 61, split into 30 and
    // 31.
    request.right = request.width - kNativeWidth - request.left;
    request.height = 160;
    return request;
}

uint32_t view_width_cap(const RunOptions& options, bool widened_view_work_mode) {
    if (widened_view_work_mode) return kMaxViewWidth;
    uint32_t cap = options.max_view_width;
    if (cap < kNativeWidth) cap = kNativeWidth;
    if (cap > kMaxViewWidth) cap = kMaxViewWidth;
    return cap;
}

std::vector<CheatPoke> parse_env_cheats(const char* text, uint8_t* ewram, uint8_t* iwram) {
    std::vector<CheatPoke> pokes;
    std::string all = text ? text : "";
    size_t start = 0;
    // The last item sets end to the size and start one past it, which ends the loop; empty text
    // yields a single empty item, skipped below.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        unsigned long address = 0, bits = 0, value = 0;
        char tail = 0;
        // The final %c detects trailing characters: "2000000:8:ff" converts three fields and
        // passes, "2000000:8:ffx" converts four and is dropped.
        if (std::sscanf(item.c_str(), "%lx:%lu:%lx%c", &address, &bits, &value, &tail) != 3 ||
            (bits != 8 && bits != 16 && bits != 32)) {
            std::fprintf(stderr, "[gbaostrel:runtime] invalid cheat ignored: %s\n", item.c_str());
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(bits / 8);
        // The first address is compared with the region's end less the
        // other bytes, so that no address can wrap past the end.
        uint8_t* host = nullptr;
        if (address >= 0x02000000 && address <= 0x0203FFFFul - (count - 1))
            host = ewram + (address - 0x02000000);
        else if (address >= 0x03000000 && address <= 0x03007FFFul - (count - 1))
            host = iwram + (address - 0x03000000);
        if (!host) {
            std::fprintf(stderr, "[gbaostrel:runtime] cheat outside RAM ignored: %s\n",
                         item.c_str());
            continue;
        }
        // Only the low count bytes get written, so 1ff with 8 bits stores ff.
        pokes.push_back({host, count, static_cast<uint32_t>(value)});
    }
    return pokes;
}

void apply_cheat_pokes(const std::vector<CheatPoke>& pokes) {
    for (const CheatPoke& poke : pokes)
        for (uint32_t i = 0; i < poke.count; ++i)
            poke.host[i] = static_cast<uint8_t>((poke.value >> (8 * i)) & 0xFF);
}

}  // namespace gbaostrel
