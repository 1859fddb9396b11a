// The finder's worklist driver: seeds in, finished records out. Entries are
// analysed depth first (what a function reaches is analysed right after it);
// at the end the records are sorted, each end is clipped at the next entry of
// the same mode, nested declared entries are folded into their containers,
// and every instruction of a record becomes one of its entry points.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "runtime/recompiler/finder/code_finder.h"

namespace {

constexpr size_t kWorklistBrake = 2000000;
// Walked instructions per run. The worklist brake alone lets a hostile image
// (every word a call to the next one) cost about 4,096 instructions and
// call targets per function, so time and memory would grow with the number
// of functions times the block budget. Real cartridges stay far below this.
constexpr uint64_t kInstructionBrake = uint64_t{1} << 25;

struct FinderWorkItem {
    FinderFunction function;
    uint8_t seed_lineage = 0;
};

// The mode is part of the key, so worklist deduplication goes by address and mode together.
uint64_t key_of(const FinderFunction& f) { return function_key(f.address, f.thumb != 0); }

// Signed 64-bit, because code may be stored below or above the address it runs at.
int64_t displacement(const FoundFunction& f) {
    return int64_t{f.load_address} - int64_t{f.address};
}

}  // namespace

// Takes one item at a time from a stack, analyses it and pushes what the new record leads to,
// until the stack and the two late sources (table functions, callback sites) are empty, the limit
// applies or a brake trips. Every way out of the loop passes through finish_records().
void CodeFinder::run(uint64_t limit) {
    // Taken before the passes below append to seeds_, so that the caller's seeds can be told from
    // entries the passes found. Only the former are exempt from the limit.
    std::unordered_set<uint64_t> initial_seed_keys;
    for (const FinderFunction& s : seeds_) initial_seed_keys.insert(key_of(s));
    const size_t initial_count = seeds_.size();

    for (FinderFunction& f : scan_alias_prologues()) seeds_.push_back(std::move(f));
    for (FinderFunction& f : scan_code_pointers()) seeds_.push_back(std::move(f));

    for (const FinderFunction& s : seeds_) {
        if (in_data_range(s.address)) note_conflict(s.address, 0, s.name, "seed");
    }

    std::unordered_map<uint64_t, size_t> seed_map;
    std::unordered_set<uint64_t> worklist_keys;
    for (size_t i = 0; i < seeds_.size(); ++i) {
        const uint64_t key = key_of(seeds_[i]);
        // emplace keeps the first seed of a key, so a later duplicate takes over the first one's
        // name, if it has one.
        seed_map.emplace(key, i);
        worklist_keys.insert(key);
    }

    // The untaken part of the worklist, kept as a stack whose top is the next
    // item; `taken` counts the items already taken.
    std::vector<FinderWorkItem> pending;
    pending.reserve(seeds_.size());
    // Pushed in reverse, so that the first seed is on top and is taken first.
    for (size_t i = seeds_.size(); i-- > 0;) {
        pending.push_back(FinderWorkItem{seeds_[i], static_cast<uint8_t>(i < initial_count)});
    }
    size_t taken = 0;
    // Counts the untaken items that are the caller's seeds or descend from them. The limit cannot
    // end the loop while this is above zero.
    size_t lineage_pending = initial_count;

    auto queue_discovered = [&](std::vector<FinderFunction>& list) {
        std::vector<FinderWorkItem> items;
        for (FinderFunction& f : list) {
            const uint64_t key = key_of(f);
            // An entry is queued once per run: a key that was ever in the worklist is skipped
            // here, even if its item has long been taken. Items queued this way carry no seed
            // lineage and fall under the limit.
            if (worklist_keys.insert(key).second) items.push_back(FinderWorkItem{std::move(f), 0});
        }
        list.clear();
        for (size_t i = items.size(); i-- > 0;) pending.push_back(std::move(items[i]));
    };

    for (;;) {
        const size_t found = functions_.size();
        const bool limit_reached = found >= limit && lineage_pending == 0;
        if (!pending.empty()) {
            if (limit_reached) break;
        } else if (!table_functions_.empty()) {
            if (limit_reached) break;
            for (FinderFunction& f : table_functions_) queued_keys_.insert(key_of(f));
            queue_discovered(table_functions_);
            continue;
        } else if (pending_callback_sites_.empty() || limit_reached) {
            break;
        } else {
            const std::set<uint32_t> sites = std::move(pending_callback_sites_);
            // A moved-from set has unspecified contents. Without the clear the same sites could
            // come up again in every round.
            pending_callback_sites_.clear();
            const uint32_t none[4] = {};
            for (uint32_t site : sites) discover_callbacks(site, 0, none, 0, true, 0);
            queue_discovered(callback_functions_);
            continue;
        }

        // Items taken plus items waiting, so the brake measures everything ever queued and not
        // just the current depth of the stack.
        const size_t length = taken + pending.size();
        if (length > kWorklistBrake) {
            std::fprintf(stderr,
                         "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) \xE2\x80\x94 "
                         "halting; discovery is not converging\n",
                         length, taken, found);
            std::fflush(stderr);
            brake_hit_ = true;
            break;
        }

        // Tested between items, so the function that crosses the budget is still walked and its
        // record kept.
        if (instructions_walked_ > kInstructionBrake) {
            std::fprintf(stderr,
                         "[finder] instruction budget exhausted at %llu instructions "
                         "(functions=%zu) \xE2\x80\x94 halting\n",
                         static_cast<unsigned long long>(instructions_walked_), found);
            std::fflush(stderr);
            brake_hit_ = true;
            break;
        }

        FinderWorkItem item = std::move(pending.back());
        pending.pop_back();
        ++taken;
        if (item.seed_lineage && lineage_pending > 0) --lineage_pending;

        const uint64_t key = key_of(item.function);
        uint8_t lineage = item.seed_lineage;
        const auto seed = seed_map.find(key);
        // An item with lineage but no seed entry is a descendant that already has its name and
        // load address, so it skips this block. An item without lineage gains it when its key is
        // one of the caller's seeds, and is dropped when the limit is already reached.
        if (!(lineage && seed == seed_map.end())) {
            if (!lineage) {
                if (initial_seed_keys.count(key)) {
                    lineage = 1;
                } else if (found >= limit) {
                    continue;
                }
            }
            if (seed != seed_map.end()) {
                const FinderFunction& s = seeds_[seed->second];
                if (!s.name.empty()) item.function.name = s.name;
                // A load address of 0 means unset. An address that the item brought along is kept.
                if (item.function.load_address == 0) item.function.load_address = s.load_address;
            }
        }

        const FinderFunction& f = item.function;
        analyse_function(f.address, f.thumb != 0, f.name, f.load_address, f.suppress_conflicts);
        // The size is the sign of success: without a new record, functions_.back() would be some
        // earlier function, and its children would be gathered again.
        if (functions_.size() == found) continue;

        // Children, analysed next in the order gathered.
        const FoundFunction& record = functions_.back();
        const bool record_thumb = record.thumb != 0;
        std::vector<FinderWorkItem> children;
        for (uint32_t target : record.call_targets) {
            // A call target is taken to run in the caller's mode. Targets in the other mode come
            // from mode_switch_targets_ below.
            const uint64_t child_key = function_key(target, record_thumb);
            if (!worklist_keys.insert(child_key).second) continue;
            FinderFunction child;
            child.address = target;
            child.thumb = record.thumb;
            child.suppress_conflicts = f.suppress_conflicts;
            // Code that runs away from where it is stored calls neighbours moved by the same
            // distance. A record at 0x03000000 loaded from 0x08001000 has displacement 0x05001000,
            // so its target 0x03000040 is read at 0x08001040. If that lies in no image, the load
            // address stays 0 and the run address is used.
            if (record.load_address != record.address) {
                const int64_t moved = int64_t{target} + displacement(record);
                if (moved >= 0 && moved <= 0xFFFFFFFFll &&
                    locate(static_cast<uint32_t>(moved), 1) != nullptr) {
                    child.load_address = static_cast<uint32_t>(moved);
                }
            }
            children.push_back(FinderWorkItem{std::move(child), lineage});
        }
        auto take_list = [&](std::vector<FinderFunction>& list) {
            for (FinderFunction& c : list) {
                const uint64_t child_key = key_of(c);
                if (worklist_keys.insert(child_key).second) {
                    children.push_back(FinderWorkItem{std::move(c), lineage});
                }
            }
            list.clear();
        };
        take_list(mode_switch_targets_);
        take_list(code_pointer_candidates_);
        // Comes before callback_functions_ is taken, so that whatever is in the list by then is
        // queued with this record's children.
        scan_window_tables();
        take_list(callback_functions_);
        // Must match the number of items pushed with lineage. Each of them lowers the counter
        // again when it is taken.
        if (lineage) lineage_pending += children.size();
        // Reversed again for the stack. With children A and B, A is on top, and what A reaches is
        // analysed before B.
        for (size_t i = children.size(); i-- > 0;) pending.push_back(std::move(children[i]));
    }

    finish_records();
}

// The order of the steps matters: clipping and folding rely on the sorted order, folding uses the
// clipped ends, entry points are filled in once the ends are final, and the index is built last.
void CodeFinder::finish_records() {
    if (!excluded_entries_.empty()) {
        std::erase_if(functions_,
                      [&](const FoundFunction& f) { return excluded_entries_.count(f.address); });
    }
    std::stable_sort(functions_.begin(), functions_.end(),
                     [](const FoundFunction& a, const FoundFunction& b) {
                         if (a.address != b.address) return a.address < b.address;
                         return a.thumb < b.thumb;
                     });
    // End clipping: each record ends at the next undeclared entry of the same
    // mode and displacement. Walked from the back, `next` holds that entry.
    struct ModeKey {
        uint8_t thumb;
        int64_t displacement;
        bool operator==(const ModeKey&) const = default;
    };
    struct ModeKeyHash {
        size_t operator()(const ModeKey& k) const {
            // Doubling the displacement leaves the lowest bit for the mode, so different keys give
            // different values.
            return std::hash<int64_t>()(k.displacement * 2 + k.thumb);
        }
    };
    std::unordered_map<ModeKey, uint32_t, ModeKeyHash> next;
    for (size_t i = functions_.size(); i-- > 0;) {
        FoundFunction& p = functions_[i];
        // Declared entries are neither clipped nor used to clip others, since they may lie inside
        // another function.
        if (is_declared(p)) continue;
        const ModeKey mk{p.thumb, displacement(p)};
        const auto it = next.find(mk);
        // With entries at 0x100 (end 0x180) and 0x140, the first now ends at 0x140. The address
        // test matters when two records share an address: clipping one at the other would leave it
        // empty.
        if (it != next.end() && p.address < it->second) p.end = std::min(p.end, it->second);
        next[mk] = p.address;
    }

    // Declared entries that lie inside another record become its entry points.
    if (!declared_keys_.empty()) {
        for (FoundFunction& d : functions_) {
            if (!is_declared(d)) continue;
            const uint32_t width = d.thumb ? 2 : 4;
            FoundFunction* container = nullptr;
            for (FoundFunction& k : functions_) {
                if (is_declared(k) || k.thumb != d.thumb || displacement(k) != displacement(d)) {
                    continue;
                }
                // Of several records around the entry, the one that starts nearest below it wins.
                if (k.address < d.address && d.address < k.end &&
                    (container == nullptr || k.address > container->address)) {
                    container = &k;
                }
            }
            // No record covers the entry. A function that starts below it and calls it may be
            // stretched over it, provided no other undeclared entry of the same mode and
            // displacement is in the way.
            if (container == nullptr) {
                const uint32_t needed = std::max(d.end, d.address + width);
                for (size_t i = 0; i < functions_.size(); ++i) {
                    FoundFunction& k = functions_[i];
                    if (is_declared(k) || k.thumb != d.thumb ||
                        displacement(k) != displacement(d) || k.address >= d.address) {
                        continue;
                    }
                    if (std::find(k.call_targets.begin(), k.call_targets.end(), d.address) ==
                        k.call_targets.end()) {
                        continue;
                    }
                    bool room = true;
                    for (size_t j = i + 1; j < functions_.size(); ++j) {
                        const FoundFunction& o = functions_[j];
                        if (&o == &d || is_declared(o) || o.thumb != k.thumb ||
                            displacement(o) != displacement(k)) {
                            continue;
                        }
                        // Records are sorted, so the first match after k decides. With the
                        // declared entry at 0x150 and needed at 0x160, a next entry at 0x180
                        // leaves room but one at 0x158 does not. Without a match, room stays true.
                        room = o.address > d.address && o.address >= needed;
                        break;
                    }
                    if (room && (container == nullptr || k.address > container->address)) {
                        container = &k;
                    }
                }
                if (container != nullptr) {
                    // The container now also covers the gap between its old end and the declared
                    // entry.
                    container->end = std::max({container->end, d.end, d.address + width});
                }
            }
            if (container != nullptr) {
                container->entry_points.push_back(d.address);
                // Only marked here. Erasing at once would move records while the loops and
                // `container` still refer to them. An entry without a container stays a record of
                // its own.
                d.absorbed = 1;
            }
        }
        for (FoundFunction& f : functions_) std::sort(f.entry_points.begin(), f.entry_points.end());
        std::erase_if(functions_, [](const FoundFunction& f) { return f.absorbed != 0; });
    }

    for (FoundFunction& f : functions_) {
        const uint32_t width = f.thumb ? 2 : 4;
        if (every_instruction_entry_) {
            // Begins one instruction after the function's own entry. The 64-bit counter cannot
            // wrap when the end lies near the top of the address space.
            for (uint64_t a = uint64_t{f.address} + width; a < f.end; a += width) {
                f.entry_points.push_back(static_cast<uint32_t>(a));
            }
            for (const CodeRange& r : f.extra_ranges) {
                for (uint64_t a = r.start; a < r.end; a += width) {
                    f.entry_points.push_back(static_cast<uint32_t>(a));
                }
            }
            std::sort(f.entry_points.begin(), f.entry_points.end());
            f.entry_points.erase(std::unique(f.entry_points.begin(), f.entry_points.end()),
                                 f.entry_points.end());
        }
        // Drops entry points that are in neither the main range nor an extra block, such as those
        // recorded beyond an end that was clipped above.
        std::erase_if(f.entry_points, [&](uint32_t e) {
            if (f.address <= e && e < f.end) return false;
            for (const CodeRange& r : f.extra_ranges) {
                if (r.start <= e && e < r.end) return false;
            }
            return true;
        });
        if (!every_instruction_entry_) {
            std::sort(f.entry_points.begin(), f.entry_points.end());
            f.entry_points.erase(std::unique(f.entry_points.begin(), f.entry_points.end()),
                                 f.entry_points.end());
        }
    }
    // Sorting and erasing have changed the positions in functions_, so the old indices are useless
    // and find_function() needs new ones.
    analysed_.clear();
    for (size_t i = 0; i < functions_.size(); ++i) {
        analysed_[function_key(functions_[i].address, functions_[i].thumb != 0)] = i;
    }
}

const FoundFunction* CodeFinder::find_function(uint32_t address, bool thumb) const {
    // A declared entry that was folded into its container has no key of its own and gives null.
    // The returned pointer is good until functions_ changes.
    const auto it = analysed_.find(function_key(address, thumb));
    return it == analysed_.end() ? nullptr : &functions_[it->second];
}
