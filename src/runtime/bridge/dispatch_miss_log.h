// The record of guest pcs that reached the interpreter bridge, the source of
// the miss reports. The guest thread writes it; any thread may read copies
// (the debug server builds the coverage JSON from another thread), so the map
// and the identity texts are kept under a lock and the instruction counter is
// atomic. Neither is touched per instruction except the counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct DispatchMissInfo {
    uint8_t thumb = 0;   // instruction set at the latest miss
    uint64_t count = 0;  // dispatch misses recorded at this pc
    uint8_t logged = 0;  // the bridge's top-level notice was handled
};

struct MissListEntry {
    uint32_t pc;
    uint8_t thumb;
    uint64_t count;
};

struct MissLogIdentity {
    std::string game, code, sha1;
};

class DispatchMissLog {
public:
    // Records a dispatch miss at pc (bit 0 clear); returns the count before.
    uint64_t record_miss(uint32_t pc, uint8_t thumb);
    // Bridge entered at top level: lists pc with count 0 when it is absent
    // (`inserted` tells) and returns true the first time its notice is due.
    bool note_top_level_entry(uint32_t pc, uint8_t thumb, bool* inserted);

    // Counted by the one thread that runs guest code (once per forced step):
    // a plain load and store, which readers on other threads see whole.
    void add_interpreted(uint64_t n) {
        interpreted_.store(interpreted_.load(std::memory_order_relaxed) + n,
                           std::memory_order_relaxed);
    }
    uint64_t interpreted() const { return interpreted_.load(std::memory_order_relaxed); }

    std::vector<MissListEntry> entries() const;
    size_t distinct() const;
    void reset();
    void set_identity(const char* game, const char* code, const char* sha1);
    MissLogIdentity identity() const;

    // One-shot flags of the guest thread.
    bool ewram_dumped = false;
    bool iwram_dumped = false;
    bool notice_printed = false;

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, DispatchMissInfo> misses_;
    // The entry of the last miss recorded (its pc): a loop that misses at one
    // pc again and again finds it without the map's search. Null after a
    // reset.
    uint32_t last_pc_ = 0;
    DispatchMissInfo* last_info_ = nullptr;
    std::atomic<uint64_t> interpreted_{0};
    std::atomic<uint32_t> generation_{0};  // resets so far
    MissLogIdentity identity_;
};

DispatchMissLog& dispatch_miss_log();

void miss_log_reset();
void miss_log_set_identity(const char* game, const char* code, const char* sha1);
std::vector<MissListEntry> miss_log_entries();
bool miss_log_has_misses();
uint32_t miss_log_distinct_count();
uint64_t miss_log_interpreted_insns();
