// Jump-table detection: decides whether a table that a dispatch sequence
// reads is real and how long it is, records it as data and queues its cases.
// Word tables hold absolute addresses (each case becomes a function); Thumb
// relative tables hold halfword distances from the dispatch (the cases stay
// inside the dispatching function as extra entry points).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/recompiler/finder/function_walk.h"

// The environment is read on the first call, and that answer holds for the rest of the process.
bool jump_tables_enabled() {
    static const bool enabled = std::getenv("GBAOSTREL_NO_JT") == nullptr;
    return enabled;
}

bool jump_table_report_enabled() {
    static const bool enabled = std::getenv("GBAOSTREL_JT_REPORT") != nullptr;
    return enabled;
}

namespace {

// `index` is the position in the table, not in the collected list. The two differ once a zero word
// has been skipped.
struct CollectedTarget {
    uint32_t address;
    bool thumb;
    uint32_t index;
};

}  // namespace

void FunctionWalk::detect_jump_table(uint32_t table, uint32_t entry_size, uint32_t site, bool bx,
                                     uint32_t bound) {
    if (entry_size != 4) return;
    // The base is remembered before the table is checked, so a rejected table is not examined
    // again, even from another dispatch.
    if (!finder_.jump_table_bases_.insert(table).second) return;
    const bool mode = thumb_;
    const uint32_t entry = fn_.address;

    // Entry count: given by the dispatch, inferred for an ARM table that ends
    // where the dispatching function starts, or found by scanning.
    uint32_t inferred = 0;
    uint32_t scan_length = bound > 0 ? bound : 1024;
    // Guesses the length from layout: an ARM table at 0x08000100 before an entry at 0x08000120 has
    // (0x20) / 4 = 8 words. Every nonzero word must lead to code and at least two must be nonzero;
    // otherwise the plain scan below decides.
    if (bound == 0 && !mode && table < entry && (entry - table) % 4 == 0 && entry - table <= 4096 &&
        finder_.has_arm_prologue(entry)) {
        const uint32_t n = (entry - table) / 4;
        bool all_pass = true;
        uint32_t nonzero = 0;
        for (uint32_t k = 0; k < n && all_pass; ++k) {
            const uint32_t at = table + 4 * k;
            if (!finder_.readable(at, 4) || finder_.in_data_range(at)) {
                all_pass = false;
                break;
            }
            const uint32_t w = finder_.read_u32(at);
            if (w == 0) continue;
            ++nonzero;
            // Only BX takes the instruction set from bit 0. This branch is limited to ARM
            // dispatchers, so without BX the target is ARM and its low two bits are cleared.
            const bool thumb = bx && (w & 1u);
            const uint32_t target = bx ? (w & ~1u) : (w & ~3u);
            all_pass = finder_.resolve(target).ok && finder_.is_code_run(target, thumb, true);
        }
        if (all_pass && nonzero >= 2) {
            inferred = n;
            scan_length = n;
        }
    }

    std::vector<CollectedTarget> collected;
    bool overlap = false;
    for (uint32_t k = 0; k < scan_length; ++k) {
        const uint64_t at64 = uint64_t{table} + 4ull * k;
        if (at64 > 0xFFFFFFFCu) break;
        const uint32_t at = static_cast<uint32_t>(at64);
        if (!finder_.readable(at, 4)) break;
        if (finder_.in_data_range(at)) {
            if (k == 0) overlap = true;
            break;
        }
        const uint32_t w = finder_.read_u32(at);
        // Zero words are unused cases only when the length was inferred. In other tables a zero
        // gives target 0 and ends the scan.
        if (inferred > 0 && w == 0) continue;
        const bool thumb = bx ? (w & 1u) != 0 : mode;
        const uint32_t target = (bx || mode) ? (w & ~1u) : (w & ~3u);
        if (target == 0) break;
        // The first entry that does not lead to code ends the scan, so the collected cases come
        // from an unbroken start of the table.
        if (!finder_.resolve(target).ok || !finder_.is_code_run(target, thumb, bound == 0)) break;
        collected.push_back(CollectedTarget{target, thumb, k});
    }

    // A given bound must be met in full: with bound 5 and a bad fourth entry, three are collected
    // and the table is rejected. Without a bound the same three entries are accepted.
    const bool accepted = bound > 0 ? collected.size() == bound : collected.size() >= 2;
    const char* outcome = accepted ? "EMIT" : overlap ? "overlap" : "reject";
    if (jump_table_report_enabled()) {
        std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n",
                     table, site, bx ? "BX" : "MOVpc", bound > 0 ? "yes" : "no", bound,
                     collected.size(), outcome);
    }
    if (!accepted) return;

    // An inferred count includes the zero words, so the data range covers the whole table even
    // though fewer cases are queued.
    const uint32_t count = inferred > 0 ? inferred : static_cast<uint32_t>(collected.size());
    finder_.add_data_range(table, table + 4 * count, "auto jump_table");
    // Every case goes through mode_switch_targets_, whether or not its state differs, because that
    // list carries the state and the name along with the address.
    for (const CollectedTarget& t : collected) {
        char name[40];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, t.index);
        FinderFunction f;
        f.address = t.address;
        f.thumb = t.thumb ? 1 : 0;
        f.name = name;
        finder_.mode_switch_targets_.push_back(std::move(f));
    }
    JumpTableRecord record;
    record.table = table;
    record.entry_size = 4;
    record.count = count;
    record.site = site;
    record.thumb = mode ? 1 : 0;
    record.bx = bx ? 1 : 0;
    record.bounded = (bound > 0 || inferred > 0) ? 1 : 0;
    finder_.jump_tables_.push_back(record);
}

// Accepts the table only if all entries pass; any failure returns before anything is recorded or
// queued.
void FunctionWalk::detect_thumb_relative_table(uint32_t table, uint32_t entry_size, uint32_t count,
                                               uint32_t base, bool silent) {
    if ((entry_size != 1 && entry_size != 2) || count == 0) return;
    if (entry_size == 2 && (table & 1u)) return;
    const CodeImage& main = finder_.images_.front();
    // Dividing the image size bounds the count without overflow and keeps an absurd count away
    // from the reserve below. images_ must not be empty here.
    if (main.size / entry_size < count) return;
    const uint64_t length = uint64_t{entry_size} * count;
    if (uint64_t{table} + length > 0xFFFFFFFFull) return;
    if (length > 0xFFFFFFFFull || !finder_.readable(table, static_cast<uint32_t>(length))) return;
    const uint32_t table_end = static_cast<uint32_t>(table + length);

    std::vector<uint32_t> targets;
    targets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = table + i * entry_size;
        if (!finder_.resolve(at).ok) return;
        const uint32_t entry = entry_size == 1 ? finder_.read_u8(at) : finder_.read_u16(at);
        // Entries count halfwords from the dispatch's PC. With base 0x08000100 and entry 6 the
        // case is 0x08000104 + 12 = 0x08000110.
        const uint64_t target64 = uint64_t{base} + 4 + 2ull * entry;
        if (target64 > 0xFFFFFFFFull) return;
        const uint32_t target = static_cast<uint32_t>(target64);
        // A case cannot lie inside the table that selects it, and Thumb code starts at an even
        // address.
        if ((target >= table && target < table_end) || (target & 1u)) return;
        if (!finder_.readable(target, 2) || finder_.in_data_range(target)) return;
        if (armv4t::decode_thumb(finder_.read_u16(target), target).is_undefined) return;
        targets.push_back(target);
    }
    // Recording happens once per table and is skipped when silent, but the cases below are queued
    // either way, so a second dispatch through the same table still gets its blocks.
    if (!silent && finder_.jump_table_bases_.insert(table).second) {
        finder_.add_data_range(table, table_end, "auto Thumb relative jump_table");
        JumpTableRecord record;
        record.table = table;
        record.entry_size = entry_size;
        record.count = count;
        record.site = base;
        record.thumb = 1;
        record.bounded = 1;
        finder_.jump_tables_.push_back(record);
    }
    for (uint32_t target : targets) {
        // Each case is queued once per walk. next_block later skips those already covered, yet
        // they remain listed as entry points.
        if (relative_targets_.insert(target).second) {
            pending_.push_back(target);
            fn_.entry_points.push_back(target);
        }
    }
}
