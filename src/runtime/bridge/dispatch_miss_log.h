// The record of guest pcs that reached the interpreter bridge, the source of
// the miss reports. The one thread that runs guest code records misses and
// resets the log; any thread may read copies (the debug server builds the
// coverage JSON from another thread), so the map's shape and the identity
// texts are kept under a lock, and the counts and the instruction counter
// are atomic. A miss at a pc the recording thread found before touches only
// that pc's entry, without the lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct DispatchMissInfo {
    std::atomic<uint8_t> thumb{0};   // instruction set at the latest miss
    std::atomic<uint64_t> count{0};  // dispatch misses recorded at this pc
    // The bridge's top-level notice was handled (read by the recording
    // thread only).
    uint8_t logged = 0;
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
    // In line for a pc found before (the bridge misses at the same pcs again
    // and again).
    uint64_t record_miss(uint32_t pc, uint8_t thumb) {
        DispatchMissInfo* info = known(pc);
        if (info == nullptr) info = &found_or_inserted(pc, thumb);
        info->thumb.store(thumb, std::memory_order_relaxed);
        const uint64_t old = info->count.load(std::memory_order_relaxed);
        info->count.store(old + 1, std::memory_order_relaxed);
        return old;
    }
    // Bridge entered at top level: lists pc with count 0 when it is absent
    // (`inserted` tells) and returns true the first time its notice is due.
    bool note_top_level_entry(uint32_t pc, uint8_t thumb, bool* inserted) {
        DispatchMissInfo* info = known(pc);
        *inserted = false;
        if (info == nullptr) info = &find_or_insert(pc, thumb, inserted);
        if (info->logged) return false;
        info->logged = 1;
        return true;
    }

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
    // pc's entry as the recording thread found it last (null when it has
    // not since the last reset), and the entry to note it in.
    struct Known {
        uint32_t pc = 0;
        DispatchMissInfo* info = nullptr;
    };
    static constexpr uint32_t kKnownSlots = 16;
    Known& known_slot(uint32_t pc) { return known_[(pc >> 1) % kKnownSlots]; }
    DispatchMissInfo* known(uint32_t pc) {
        const Known& k = known_slot(pc);
        return k.info != nullptr && k.pc == pc ? k.info : nullptr;
    }
    // pc's entry, inserted with `thumb` and count 0 when absent (`inserted`
    // tells), under the lock.
    DispatchMissInfo& find_or_insert(uint32_t pc, uint8_t thumb, bool* inserted);
    // The same where the caller needs no `inserted`; out of line, so that
    // record_miss's known path stays small.
    DispatchMissInfo& found_or_inserted(uint32_t pc, uint8_t thumb);

    mutable std::mutex mutex_;
    // Map nodes stay where they are until a reset: the known entries point
    // into them.
    std::map<uint32_t, DispatchMissInfo> misses_;
    std::array<Known, kKnownSlots> known_{};
    std::atomic<uint64_t> interpreted_{0};
    MissLogIdentity identity_;
};

DispatchMissLog& dispatch_miss_log();

void miss_log_reset();
void miss_log_set_identity(const char* game, const char* code, const char* sha1);
std::vector<MissListEntry> miss_log_entries();
bool miss_log_has_misses();
uint32_t miss_log_distinct_count();
uint64_t miss_log_interpreted_insns();
