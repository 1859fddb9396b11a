// The process-wide dispatch-miss log.
#include "runtime/bridge/dispatch_miss_log.h"

// Holds the locked half of the miss log and the free functions that forward to its one shared
// instance. A recording call tries the pc's known_ slot first and comes here only when that slot
// is empty or holds another pc. The lookup then refills the slot, so the next miss there skips the
// lock.
DispatchMissInfo& DispatchMissLog::find_or_insert(uint32_t pc, uint8_t thumb, bool* inserted) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = misses_.try_emplace(pc);
    if (added) it->second.thumb.store(thumb, std::memory_order_relaxed);
    *inserted = added;
    // Pcs 32 bytes apart share a slot (0x08000000 and 0x08000020 both give 0), so this may
    // displace another pc, whose entry stays in the map.
    known_slot(pc) = {pc, &it->second};
    return it->second;
}

DispatchMissInfo& DispatchMissLog::found_or_inserted(uint32_t pc, uint8_t thumb) {
    bool inserted = false;
    return find_or_insert(pc, thumb, &inserted);
}

std::vector<MissListEntry> DispatchMissLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MissListEntry> out;
    out.reserve(misses_.size());
    for (const auto& [pc, info] : misses_) {
        // The recording thread updates known entries without the lock, so thumb and count may come
        // from different misses.
        out.push_back({pc, info.thumb.load(std::memory_order_relaxed),
                       info.count.load(std::memory_order_relaxed)});
    }
    return out;
}

size_t DispatchMissLog::distinct() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return misses_.size();
}

void DispatchMissLog::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    misses_.clear();
    // The slots point into the nodes just freed, so they must be emptied too.
    known_.fill({});
    interpreted_.store(0, std::memory_order_relaxed);
}

void DispatchMissLog::set_identity(const char* game, const char* code, const char* sha1) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = {game ? game : "", code ? code : "", sha1 ? sha1 : ""};
}

MissLogIdentity DispatchMissLog::identity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

namespace {

// The log is built at its first use. Built out of line, so that the asks
// after that (a few per bridge entry) are a test and a load.
[[gnu::noinline, gnu::cold]] DispatchMissLog& built_miss_log() {
    static DispatchMissLog log;
    return log;
}

}  // namespace

DispatchMissLog& dispatch_miss_log() {
    static DispatchMissLog& log = built_miss_log();
    return log;
}

void miss_log_reset() { dispatch_miss_log().reset(); }
void miss_log_set_identity(const char* game, const char* code, const char* sha1) {
    dispatch_miss_log().set_identity(game, code, sha1);
}
std::vector<MissListEntry> miss_log_entries() { return dispatch_miss_log().entries(); }
// Also true when the only entries have count 0, as note_top_level_entry inserts them.
bool miss_log_has_misses() { return dispatch_miss_log().distinct() != 0; }
uint32_t miss_log_distinct_count() { return static_cast<uint32_t>(dispatch_miss_log().distinct()); }
uint64_t miss_log_interpreted_insns() { return dispatch_miss_log().interpreted(); }
