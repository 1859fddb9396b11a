// The process-wide dispatch-miss log.
#include "runtime/bridge/dispatch_miss_log.h"

#include <array>

uint64_t DispatchMissLog::record_miss(uint32_t pc, uint8_t thumb) {
    std::lock_guard<std::mutex> lock(mutex_);
    DispatchMissInfo& info =
        last_info_ != nullptr && last_pc_ == pc ? *last_info_ : misses_[pc];
    last_pc_ = pc;
    last_info_ = &info;
    info.thumb = thumb;
    const uint64_t old = info.count;
    info.count = old + 1;
    return old;
}

namespace {

// The pcs whose top-level notice this thread saw handled, for the log and
// its generation (a reset empties the log): a later entry there changes
// nothing, so it is answered without the lock.
struct LoggedPcs {
    static constexpr uint32_t kSlots = 16;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no pc (pcs are even)
    const DispatchMissLog* log = nullptr;
    uint32_t generation = 0;
    std::array<uint32_t, kSlots> pc;

    uint32_t& slot(uint32_t at) { return pc[(at >> 1) % kSlots]; }
    void restart(const DispatchMissLog* for_log, uint32_t for_generation) {
        log = for_log;
        generation = for_generation;
        pc.fill(kEmpty);
    }
};
thread_local LoggedPcs t_logged;

}  // namespace

bool DispatchMissLog::note_top_level_entry(uint32_t pc, uint8_t thumb, bool* inserted) {
    LoggedPcs& seen = t_logged;
    const uint32_t generation = generation_.load(std::memory_order_acquire);
    const bool current = seen.log == this && seen.generation == generation;
    if (current && seen.slot(pc) == pc) {
        *inserted = false;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = misses_.try_emplace(pc);
    if (added) it->second.thumb = thumb;
    *inserted = added;
    if (!current) seen.restart(this, generation);
    seen.slot(pc) = pc;
    if (it->second.logged) return false;
    it->second.logged = 1;
    return true;
}

std::vector<MissListEntry> DispatchMissLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MissListEntry> out;
    out.reserve(misses_.size());
    for (const auto& [pc, info] : misses_) out.push_back({pc, info.thumb, info.count});
    return out;
}

size_t DispatchMissLog::distinct() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return misses_.size();
}

void DispatchMissLog::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    misses_.clear();
    last_info_ = nullptr;
    generation_.fetch_add(1, std::memory_order_release);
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

DispatchMissLog& dispatch_miss_log() {
    static DispatchMissLog log;
    return log;
}

void miss_log_reset() { dispatch_miss_log().reset(); }
void miss_log_set_identity(const char* game, const char* code, const char* sha1) {
    dispatch_miss_log().set_identity(game, code, sha1);
}
std::vector<MissListEntry> miss_log_entries() { return dispatch_miss_log().entries(); }
bool miss_log_has_misses() { return dispatch_miss_log().distinct() != 0; }
uint32_t miss_log_distinct_count() { return static_cast<uint32_t>(dispatch_miss_log().distinct()); }
uint64_t miss_log_interpreted_insns() { return dispatch_miss_log().interpreted(); }
