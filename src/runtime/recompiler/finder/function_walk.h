// Internal to the finder: the walk of one function entry. It keeps the
// register model, the per-register facts that expose jump tables and
// computed targets, and the pending blocks of the function.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "runtime/recompiler/finder/code_finder.h"
#include "runtime/recompiler/finder/register_model.h"

// Facts about one register beyond its value (registers 0-14).
struct RegisterFacts {
    uint32_t value_generation = 0;  // produced by ADR / literal load in that call generation
    uint8_t byte_set = 0;
    uint8_t byte_signed = 0;
    uint8_t bound_set = 0;
    uint32_t bound = 0;  // inclusive upper bound
    uint32_t bound_generation = 0;
    // Scaled index: this register = source << shift.
    uint8_t scaled_set = 0;
    uint8_t scaled_source = 0;
    uint8_t scaled_shift = 0;
    uint8_t scaled_source_bounded = 0;
    uint32_t scaled_source_bound = 0;
    uint32_t scaled_source_bound_generation = 0;
    uint8_t scaled_link = 0;
    // Table address: base + index * scale (scale 0: base only).
    uint8_t table_set = 0;
    uint32_t table_base = 0;
    uint32_t table_scale = 0;
    uint8_t table_bounded = 0;
    uint32_t table_bound = 0;
    uint8_t table_signed = 0;
};

struct PendingTableLoad {
    uint8_t active = 0;
    uint8_t reg = 0;
    uint32_t base = 0;
    uint32_t entry_size = 0;  // or stride for a probe
    uint8_t bounded = 0;
    uint32_t count = 0;
    uint8_t probe = 0;
    uint8_t signed_index = 0;
};

struct PendingRelativeTable {
    uint8_t active = 0;
    uint8_t reg = 0;
    uint32_t table = 0;
    uint32_t entry_size = 0;
    uint32_t count = 0;
    uint32_t expected = 0;
    uint8_t doubled = 0;
};

// What one instruction creates, computed before its updates are applied.
struct DeferredFacts {
    uint8_t has_rd_facts = 0;
    RegisterFacts rd_facts;
    uint8_t has_table_load = 0;
    PendingTableLoad table_load;
    uint8_t has_relative = 0;
    PendingRelativeTable relative;
    uint8_t relative_step = 0;  // this instruction is the pending relative table's next step
};

class FunctionWalk {
public:
    FunctionWalk(CodeFinder& finder, FoundFunction& fn, uint8_t suppress);
    void walk();
    const std::set<uint32_t>& stub_sites() const { return stub_sites_; }

private:
    using Insn = armv4t::DecodedInstruction;

    // Image reads relative to the function (its load displacement).
    bool fn_readable(uint32_t x, uint32_t width) const;
    uint32_t fn_read(uint32_t x, uint32_t width) const;
    bool fetch(uint32_t at, Insn& out) const;

    // Value model.
    uint32_t pc_value(uint32_t at) const;
    bool known_value(unsigned r, uint32_t at, uint32_t& value) const;
    bool transfer_address(const Insn& d, uint32_t& address) const;
    bool transfer_root(const Insn& d, uint8_t& base, int32_t& offset) const;
    void update_memory_slots(const Insn& d);
    void update_values(const Insn& d);

    // Discovery.
    void route_branch_target(uint32_t target, bool thumb);
    void consider_code_pointer(uint32_t value);
    void note_computed_target(const Insn& d);

    // One instruction: steps that read the state before it, then the
    // updates. Returns true when the instruction ends the block.
    bool step(const Insn& d);
    bool next_block();

    // Facts and instruction patterns. `run_patterns` reads the state before
    // the instruction and leaves what the instruction creates in `deferred_`;
    // `update_facts` forgets what the instruction overwrites and installs it.
    void run_patterns(const Insn& d, const Insn* next_half);
    void update_facts(const Insn& d);
    bool current_bound(unsigned r, uint32_t& bound) const;
    void consume_table_load(const Insn& d, bool bx, uint32_t site);
    void probe_table(const PendingTableLoad& load);
    void forget_facts_on_call();

    // Jump tables.
    void detect_jump_table(uint32_t table, uint32_t entry_size, uint32_t site, bool bx,
                           uint32_t bound);
    void detect_thumb_relative_table(uint32_t table, uint32_t entry_size, uint32_t count,
                                     uint32_t base, bool silent);

    void open_block(uint32_t at);
    bool covered(uint32_t at) const;

    CodeFinder& finder_;
    FoundFunction& fn_;
    const bool thumb_;
    const uint32_t step_;
    const uint8_t suppress_;

    uint32_t pc_ = 0;
    bool block_open_ = false;
    uint32_t block_start_ = 0;
    uint32_t budget_ = 0;
    uint32_t run_start_ = 0;
    bool stub_flag_ = false;
    std::vector<uint32_t> pending_;
    size_t pending_index_ = 0;
    std::unordered_set<uint32_t> relative_targets_;
    std::set<uint32_t> stub_sites_;

    RegisterModel model_;
    RegisterFacts facts_[15];
    uint32_t generation_ = 1;
    PendingTableLoad table_load_;
    PendingRelativeTable relative_;
    uint8_t compare_valid_ = 0;
    uint8_t compare_reg_ = 0;
    uint32_t compare_imm_ = 0;
    uint32_t compare_address_ = 0;
    DeferredFacts deferred_;
    uint16_t written_ = 0;  // registers the current instruction may write
    // Whether the model or the facts may hold anything (calls skip clearing
    // what is already clear).
    bool model_dirty_ = true;
    bool facts_dirty_ = true;
};

// Process-wide switches, read once: GBAOSTREL_NO_JT and GBAOSTREL_JT_REPORT
// act when merely present in the environment.
bool jump_tables_enabled();
bool jump_table_report_enabled();
