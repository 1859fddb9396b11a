// Static function finder over guest code images (cartridge ROM, BIOS, a copy
// of work RAM). From seed entries it discovers ARM and Thumb functions, their
// extents, what they call, their jump tables and the code pointers in their
// literal pools, without executing anything. Every pass is bounded, so any
// image, however hostile, ends in bounded time.
//
// Use: construct over the image (optionally add further images, such as an
// IWRAM copy, that code of the first may call into), add seeds, call run()
// once, then read functions(), data_ranges(), conflict_notes().
// Single-threaded; several finders may run on different threads.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "runtime/recompiler/finder/code_image.h"
#include "runtime/recompiler/found_function.h"

// A request to analyse one function entry.
struct FinderFunction {
    uint32_t address = 0;  // run address of the entry
    uint8_t thumb = 0;
    std::string name;                // empty: named from the address ("tfunc_%08X" / "afunc_%08X")
    uint32_t load_address = 0;       // where its bytes lie; 0 = `address`
    uint8_t suppress_conflicts = 0;  // speculative: abandoned when it meets data
    uint8_t declared = 0;            // may lie inside another function
};

struct DataRange {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
    std::string name;
};

// Code that runs at another address than the one it is stored at.
struct AliasRange {
    uint32_t run_start = 0;
    uint32_t image_start = 0;
    uint32_t length = 0;
    std::string name;
};

// An address that code reached but that lies in known data.
struct ConflictNote {
    uint32_t address = 0;
    uint32_t value = 0;  // entry of the function whose walk met it; 0 for a seed
    std::string name;
    std::string reason;  // "seed" or "branch"
    uint32_t range_start = 0;
    uint32_t range_end = 0;
    std::string range_name;
};

struct JumpTableRecord {
    uint32_t table = 0;
    uint32_t entry_size = 0;  // 4 for word tables, 1 or 2 for Thumb relative tables
    uint32_t count = 0;
    uint32_t site = 0;
    uint8_t thumb = 0;
    uint8_t bx = 0;
    uint8_t bounded = 0;
};

struct ThumbRelativeTable {
    uint32_t table = 0;
    uint32_t entry_size = 0;
    uint32_t count = 0;
    uint32_t site = 0;
};

// A register bound that a compare-and-branch leaves for the code at a target.
struct EntryBound {
    uint8_t reg = 0;
    uint32_t bound = 0;
};

// Whether executing `insn` may change register r (0-15). Calls, SWI and
// undefined instructions may change every register.
bool may_write_register(const armv4t::DecodedInstruction& insn, unsigned r);
// The same for all sixteen registers at once (bit r for register r).
uint16_t written_registers(const armv4t::DecodedInstruction& insn);

class FunctionWalk;

class CodeFinder {
public:
    CodeFinder(const uint8_t* image, uint64_t size, uint32_t base);
    explicit CodeFinder(const CodeImage& image);
    CodeFinder(const CodeFinder&) = delete;
    CodeFinder& operator=(const CodeFinder&) = delete;

    // A further image that code may run in (for example a copy of IWRAM that
    // ROM code calls into). Must not overlap the others; add before run().
    void add_image(const CodeImage& image);

    // Image access. `resolve` maps a run address through the alias ranges;
    // ok when the result lies inside one of the images.
    struct Resolved {
        bool ok = false;
        uint32_t image_address = 0;
    };
    Resolved resolve(uint32_t address) const;
    bool readable(uint32_t address, uint32_t width) const;
    // Unchecked reads: callers test `readable` first (0 when not readable).
    uint32_t read_u32(uint32_t address) const;
    uint16_t read_u16(uint32_t address) const;
    uint8_t read_u8(uint32_t address) const;
    uint32_t read_u32_or_zero(uint32_t address) const;

    void add_data_range(uint32_t start, uint32_t end, const std::string& name);
    bool in_data_range(uint32_t address) const;
    const DataRange* find_data_range(uint32_t address) const;
    bool is_declared(const FoundFunction& fn) const;

    // Whether plausible code starts here: aligned, readable, not in data, and
    // no undefined instruction among the first 6 (strict) or 1.
    bool is_code_run(uint32_t address, bool thumb, bool strict) const;
    // STMDB sp!, {..., lr} at `address` or `address` + 4.
    bool has_arm_prologue(uint32_t address) const;
    // PUSH {..., lr} at `address`.
    bool has_thumb_prologue(uint32_t address) const;

    void add_seed(const FinderFunction& function);
    void note_conflict(uint32_t address, uint32_t value, const std::string& name,
                       const std::string& reason);
    void consider_callback(uint32_t value);

    // Analyses the seeds and everything they lead to. `limit` bounds the
    // number of records that are found by passes and discovery alone; seeds
    // and what they reach are always analysed. Two brakes end a run that does
    // not converge (more than 2,000,000 worklist items, or more than 2^25
    // walked instructions): the records found so far are finished normally
    // and brake_hit() is set.
    void run(uint64_t limit);

    // One function entry; appends at most one record to functions().
    void analyse_function(uint32_t address, bool thumb, const std::string& name,
                          uint32_t load_address, uint8_t suppress_conflicts);

    // Passes that work only inside the alias ranges and the code window.
    // Nothing in this system registers an alias range or sets the window, so
    // they return at once; they stay as the hooks the driver calls.
    std::vector<FinderFunction> scan_alias_prologues();
    std::vector<FinderFunction> scan_code_pointers();
    void scan_window_tables();
    void discover_callbacks(uint32_t address, uint8_t known_mask, const uint32_t values[4],
                            uint32_t depth, bool branch_context, int kind);
    void consider_window_pointer(uint32_t value);
    bool window_empty() const { return window_lo_ >= window_hi_; }

    // Which registers a function preserves, by a symbolic walk of all its
    // paths (`depth` 0 for an outside caller). Bits 0-7: valid (1/0); bits
    // 16-31: registers holding their entry value at every return; bits
    // 32-39: 1 when it (or a callee) may store at or above its entry sp.
    // An invalid summary is 0. Cached per function.
    uint64_t register_summary(uint32_t address, bool thumb, uint32_t depth);

    // Results and state, read after run().
    const std::vector<CodeImage>& images() const { return images_; }
    const std::vector<FinderFunction>& seeds() const { return seeds_; }
    const std::vector<FoundFunction>& functions() const { return functions_; }
    const std::vector<DataRange>& data_ranges() const { return data_ranges_; }
    const std::vector<ConflictNote>& conflict_notes() const { return conflict_notes_; }
    const std::vector<JumpTableRecord>& jump_tables() const { return jump_tables_; }
    bool brake_hit() const { return brake_hit_; }
    uint64_t instructions_walked() const { return instructions_walked_; }
    // The record of an entry after run(); null when none was found.
    const FoundFunction* find_function(uint32_t address, bool thumb) const;

private:
    friend class FunctionWalk;

    // Pointer to `width` bytes at a (resolved) guest address when they lie
    // inside one image, else null.
    const uint8_t* locate(uint32_t address, uint32_t width) const;
    void queue_callback(uint32_t address, bool thumb, uint8_t suppress);
    void finish_records();

    std::vector<CodeImage> images_;  // images_[0] is the main image
    std::vector<FinderFunction> seeds_;
    std::vector<FoundFunction> functions_;
    std::unordered_map<uint64_t, size_t> analysed_;
    std::unordered_set<uint64_t> declared_keys_;
    std::vector<JumpTableRecord> jump_tables_;
    std::unordered_set<uint32_t> jump_table_bases_;
    std::vector<ThumbRelativeTable> thumb_relative_tables_;
    std::unordered_map<uint32_t, EntryBound> entry_bounds_;
    std::vector<DataRange> data_ranges_;
    std::map<uint32_t, uint32_t> data_union_;  // merged data ranges: start -> end
    std::vector<AliasRange> alias_ranges_;
    std::vector<ConflictNote> conflict_notes_;
    std::unordered_set<uint32_t> excluded_entries_;
    std::vector<FinderFunction> mode_switch_targets_;
    std::vector<FinderFunction> code_pointer_candidates_;
    std::vector<FinderFunction> callback_functions_;
    std::unordered_set<uint64_t> queued_keys_;
    uint8_t every_instruction_entry_ = 1;
    uint32_t window_lo_ = 0;
    uint32_t window_hi_ = 0;
    uint8_t conflicts_suppressed_ = 0;
    uint8_t conflict_seen_ = 0;
    std::set<uint32_t> pending_callback_sites_;
    std::vector<FinderFunction> table_functions_;
    std::unordered_map<uint64_t, uint64_t> summary_cache_;
    std::unordered_set<uint64_t> summary_in_progress_;
    bool brake_hit_ = false;
    uint64_t instructions_walked_ = 0;
};
