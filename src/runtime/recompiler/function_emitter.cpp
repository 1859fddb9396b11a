// Function-level C emitter: pre-pass over the function's code (labels,
// idle-loop back edges, known returns, BLs that are jumps), then the text.
#include "runtime/recompiler/function_emitter.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "armv4t/arm_codegen/emit_text.h"
#include "armv4t/arm_codegen/instruction_emitter.h"
#include "armv4t/disassembler.h"

namespace {

using armv4t::DecodedInstruction;

// Reads the function's code by run address.
struct CodeImage {
    const uint8_t* bytes;
    uint64_t size;
    // Address of the image's first byte, in the same address space as load_address.
    uint32_t base;
    // Run address of the entry. The pc values given to read() and decode() are run addresses too.
    uint32_t address;
    // Where the entry's bytes lie, already resolved: emit_function_c puts the run address here
    // when the record holds 0, so no reader has to test for 0.
    uint32_t load_address;
    bool thumb;

    uint32_t step() const { return thumb ? 2u : 4u; }

    // The instruction word at image offset `offset`, when it lies wholly
    // inside the image.
    bool read_at(int64_t offset, uint32_t& word) const {
        // The sum is made in 64 bits, so an offset near the top of the range cannot wrap past the
        // size test. On failure `word` keeps its old value, so callers must test the result before
        // they decode.
        if (!bytes || offset < 0 || static_cast<uint64_t>(offset) + step() > size) return false;
        const uint8_t* p = bytes + offset;
        // Both forms are assembled little-endian, whatever the host's byte order. The top ARM byte
        // is widened to unsigned first because shifting it by 24 as an int could reach the sign
        // bit.
        word = thumb ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                     : static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) |
                           (static_cast<uint32_t>(p[3]) << 24);
        return true;
    }
    // Turns a run address into an image offset. With address 0x03000000, load_address 0x08001000
    // and base 0x08000000, pc 0x03000004 gives 0x08001000 + 4 - 0x08000000 = 0x1004. The
    // arithmetic is signed because a range may start below the entry; a negative result is then
    // refused by read_at.
    int64_t offset_of(uint32_t pc) const {
        return static_cast<int64_t>(load_address) + (static_cast<int64_t>(pc) - address) - base;
    }
    bool read(uint32_t pc, uint32_t& word) const { return read_at(offset_of(pc), word); }
    DecodedInstruction decode(uint32_t word, uint32_t pc) const {
        return thumb ? armv4t::decode_thumb(static_cast<uint16_t>(word), pc)
                     : armv4t::decode_arm(word, pc);
    }
};

// Joins the main range and the extra ranges into one list, ascending by start, in which no two
// ranges overlap or touch. Both the pre-pass and the text loop walk this list, so an address is
// emitted at most once and its label is defined at most once. The main range may be swallowed by
// an extra range that starts earlier, so a caller cannot count on finding a range that starts at
// fn.address.
std::vector<CodeRange> merged_ranges(const FoundFunction& fn) {
    std::vector<CodeRange> all = fn.extra_ranges;
    all.push_back({fn.address, fn.end});
    std::stable_sort(all.begin(), all.end(),
                     [](const CodeRange& a, const CodeRange& b) { return a.start < b.start; });
    std::vector<CodeRange> merged;
    for (const CodeRange& r : all) {
        // The strict comparison also joins ranges that merely touch: [0x100, 0x120) and [0x120,
        // 0x140) become [0x100, 0x140), which spares a dispatch between them.
        if (merged.empty() || merged.back().end < r.start) {
            merged.push_back(r);
        } else {
            // The maximum matters when the later range lies wholly inside the earlier one, which
            // must not shrink.
            merged.back().end = std::max(merged.back().end, r.end);
        }
    }
    return merged;
}

// What the text loop has to know before it writes the first instruction, since a label must be
// placed before the later branch that jumps back to it has been seen.
struct PrePass {
    // Targets of backward jumps within one range. Entry points are added to a separate copy in
    // emit_function_c.
    std::unordered_set<uint32_t> labels;
    // Addresses of the branches that close an idle loop, not of the loop heads.
    std::unordered_set<uint32_t> idle_backedges;
    // Addresses of BX instructions whose register holds the caller's return address, or was popped
    // by the instruction just before.
    std::unordered_set<uint32_t> known_returns;
    // Address of the BL, or of its Thumb second half, to the target it jumps to.
    std::unordered_map<uint32_t, uint32_t> far_jump_bls;
};

// True for a bare register, that is, LSL by the constant 0. Any other shift could change the
// value, so a MOV through it would no longer carry a return address.
bool plain_register_operand(const DecodedInstruction& d) {
    return d.operand.kind == armv4t::OperandKind::Register && !d.operand.shift.by_register &&
           d.operand.shift.type == armv4t::Lsl && d.operand.shift.amount == 0;
}

// Far-jump check of a BL (or Thumb BL second half) at `p`.
void check_far_jump(PrePass& out, const CodeImage& code, const DecodedInstruction& d,
                    const CodeRange& range) {
    const uint32_t p = d.address;
    uint32_t target = 0;
    if (d.op == armv4t::Bl) {
        target = d.target;
    } else {
        uint32_t word = 0;
        // A Thumb BL is two halfwords, and its target needs the first one, two bytes back. The
        // test for p below 2 catches the wrap of p - 2u, which would otherwise pass as a large
        // address.
        if (p - 2u < code.base || p < 2u || !code.read(p - 2u, word)) return;
        const DecodedInstruction hi = code.decode(word, p - 2u);
        if (hi.op != armv4t::BlHi) return;
        // The first half supplies the upper part of the target and the second half the low part.
        // Bit 0 is cleared to leave a plain instruction address.
        target = (hi.target + d.extra_imm) & ~1u;
    }
    if (target == p + code.step()) return;
    // This reads the image by absolute address and knows nothing of a separate load address, which
    // is why run_pre_pass asks only when run and load address agree.
    if (!link_register_dead_at(code.bytes, code.size, code.base, target, code.thumb)) return;
    out.far_jump_bls[p] = target;
    // A label is made only for a target in this range and strictly before the BL. A target
    // elsewhere is still recorded as a jump, but gets no label here.
    if (target >= range.start && target < std::min(range.end, p)) out.labels.insert(target);
}

// One linear pass over each range, without following branches. It tracks which registers still
// hold the return address and where the last instruction stood that rules out an idle loop. Both
// are reset at each range start. Where the pass is unsure it forgets a holder or sets a barrier,
// so that a BX or loop is treated as an ordinary one.
PrePass run_pre_pass(const FoundFunction& fn, const CodeImage& code,
                     const std::vector<CodeRange>& ranges, bool native_ram) {
    PrePass out;
    const uint32_t size = code.step();
    std::optional<DecodedInstruction> previous;
    bool decoded_before = false;  // the analysis just before the next range decoded something
    // Looks at the instruction just before the function, so that a BX at the very entry can still
    // be recognised as a return when a pop precedes it. The tests keep the subtraction from
    // reaching below the image.
    if (!native_ram && code.load_address >= code.base &&
        static_cast<uint64_t>(code.load_address - code.base) >= size) {
        uint32_t word = 0;
        if (code.read_at(static_cast<int64_t>(code.load_address) - size - code.base, word)) {
            previous = code.decode(word, fn.address - size);
            decoded_before = true;
        }
    }
    const bool far_jumps = !native_ram && code.load_address == fn.address;

    for (const CodeRange& range : ranges) {
        // holders[r] says that register r still holds the return address. At the range start that
        // is r14 alone.
        bool holders[16] = {};
        holders[14] = true;
        // Address of the last instruction that may not be part of an idle loop. Starting one below
        // the range lets a loop head at range.start pass the greater-than test; the signed 64-bit
        // type keeps this valid for a range at address 0.
        int64_t barrier = static_cast<int64_t>(range.start) - 1;
        bool previous_valid = range.start == fn.address && decoded_before;
        bool decoded_any = false;
        for (uint32_t pc = range.start; pc < range.end; pc += size) {
            uint32_t word = 0;
            if (!code.read(pc, word)) break;
            const DecodedInstruction d = code.decode(word, pc);
            const uint16_t op = d.op;
            const auto clear = [&](uint32_t r) { holders[r & 15] = false; };
            const auto pc_write_barrier = [&](uint32_t r) {
                if (r == 15) barrier = pc;
            };
            if (op == armv4t::B) {
                const uint32_t t = d.target;
                if (t >= range.start && t < range.end && t < pc) {
                    out.labels.insert(t);
                    // The loop is idle when no barrier lies from its head up to this branch. With
                    // a store at 0x104, a load at 0x108, a compare at 0x10C and this branch at
                    // 0x110, a jump to 0x108 is idle (0x108 > 0x104), while a jump to 0x104 is
                    // not.
                    if (static_cast<int64_t>(t) > barrier) out.idle_backedges.insert(pc);
                } else if (t == pc) {
                    // A branch to itself changes nothing and touches no
                    // memory: the plainest idle loop there is.
                    out.idle_backedges.insert(pc);
                }
                // Set after the test above, so a branch does not block its own loop but does block
                // any later loop that encloses it.
                barrier = pc;
            } else if (op == armv4t::Bl || op == armv4t::BlLo) {
                if (far_jumps) check_far_jump(out, code, d, range);
                clear(14);
                barrier = pc;
            } else if (op == armv4t::BlHi) {
                clear(14);
                barrier = pc;
            } else if (op == armv4t::Bx) {
                const uint32_t rm = d.rm & 15;
                bool popped = false;
                // LDM clears its registers from `holders`, so a popped return address is
                // recognised only here, when the BX follows the pop directly. With another
                // instruction between the two, the BX is not a known return.
                if (previous_valid && previous->op == armv4t::Ldm && previous->block.rn == 13 &&
                    previous->block.writeback && previous->block.load &&
                    (previous->block.register_list & (1u << rm))) {
                    popped = true;
                }
                if (holders[rm] || popped) out.known_returns.insert(pc);
                barrier = pc;
            } else if (op == armv4t::Mov) {
                // A conditional MOV may leave the old value in place, so it does not count as a
                // copy and the destination is forgotten. An unconditional MOV r3, r14 makes r3 a
                // holder too, and a later BX r3 is then a known return.
                const bool copy = plain_register_operand(d) && d.cond == 14;
                holders[d.rd & 15] = copy ? holders[d.operand.shift.rm & 15] : false;
                // Writing r15 is a jump, which ends the straight run that an idle loop needs.
                pc_write_barrier(d.rd);
            } else if ((op >= armv4t::And && op <= armv4t::Rsc) || op == armv4t::Orr ||
                       op == armv4t::Bic || op == armv4t::Mvn || op == armv4t::Ldr ||
                       op == armv4t::Ldrb || op == armv4t::Ldrh || op == armv4t::Ldrsb ||
                       op == armv4t::Ldrsh || op == armv4t::Mrs || op == armv4t::Mul ||
                       op == armv4t::Mla) {
                // The condition is not looked at: a write that might happen is enough to forget
                // the register. Plain loads set no barrier, so a loop that polls memory can still
                // be idle.
                clear(d.rd);
                pc_write_barrier(d.rd);
            } else if (op >= armv4t::Umull && op <= armv4t::Smlal) {
                // A long multiply writes two result registers, so both stop being holders.
                clear(d.rd);
                clear(d.rn);
                if (d.rd == 15 || d.rn == 15) barrier = pc;
            } else if (op >= armv4t::Tst && op <= armv4t::Cmn) {
                // compares change neither
            } else if (op == armv4t::Ldm) {
                for (uint32_t r = 0; r < 16; ++r) {
                    if (d.block.register_list & (1u << r)) clear(r);
                }
                barrier = pc;
            } else if (op == armv4t::Swp || op == armv4t::Swpb) {
                clear(d.rd);
                barrier = pc;
            } else {
                // Whatever is not named above, stores among them, counts as a barrier, so a newly
                // decoded operation is never taken for part of an idle loop by default.
                barrier = pc;
            }
            previous = d;
            previous_valid = true;
            decoded_any = true;
        }
        decoded_before = decoded_any;
    }
    return out;
}

// The bytes from a function's start through the end of its last instruction;
// all ones (no RAM array holds that many) when a range starts before the
// function or the sum does not fit.
uint32_t native_span_bytes(const FoundFunction& fn, const std::vector<CodeRange>& ranges,
                           uint32_t size) {
    uint64_t bytes = 0;
    for (const CodeRange& range : ranges) {
        if (range.end <= range.start) continue;
        if (range.start < fn.address) return 0xFFFFFFFFu;
        // Rounds up to whole instructions, because the text loop emits one for each start address
        // below the end. A 6-byte ARM range gives (6 + 3) / 4 = 2 instructions, thus 8 bytes.
        const uint64_t count = (uint64_t{range.end} - range.start + size - 1u) / size;
        bytes = std::max(bytes, uint64_t{range.start} - fn.address + count * size);
    }
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

// The native base, and the RAM array that holds the whole function there
// (found once per call, so that each instruction's live-byte check skips the
// region and wrap tests).
void append_native_prologue(std::string& out, const FoundFunction& fn, uint32_t span_bytes,
                            const std::unordered_set<uint64_t>* mod_hook_keys) {
    out += "    const uint32_t _ram_base = g_runtime_native_ram_base;\n";
    append_format(
        out,
        "    uint32_t _ram_at;\n"
        "    const uint8_t* const* const _ram_array = runtime_native_ram_array(_ram_base, "
        "%uu, &_ram_at);\n"
        "    (void)_ram_array;\n",
        span_bytes);
    if (!mod_hook_keys || mod_hook_keys->empty()) return;
    // The top address byte selects the memory region: 2 and 3 are the two work RAMs, 8 to 13 the
    // cartridge windows.
    const uint32_t own_region = fn.address >> 24;
    const bool ram_function = own_region == 2 || own_region == 3;
    std::vector<uint32_t> entries;
    for (uint64_t key : *mod_hook_keys) {
        if ((key & 1u) != (fn.thumb ? 1u : 0u)) continue;
        const uint32_t a = static_cast<uint32_t>(key >> 1);
        const uint32_t region = a >> 24;
        // A function translated for RAM takes hook addresses in RAM. Any other takes those in the
        // first 8 KiB of a 32 MiB cartridge window: 0x08001000 passes the mask, 0x08002000 does
        // not.
        const bool take = ram_function ? (region == 2 || region == 3)
                                       : (region >= 8 && region <= 13 && (a & 0x01FFE000u) == 0);
        if (take) entries.push_back(a);
    }
    if (entries.empty()) return;
    // The set has no fixed order; sorting makes equal inputs give equal text.
    std::sort(entries.begin(), entries.end());
    // Resume addresses are in the translated address space, so they are rebased: for a function at
    // 0x02000000, a resume at 0x02000010 with _ram_base 0x03000000 gives 0x03000010. This text
    // must come before the resume switch, which clears the variable.
    append_format(out,
                  "    const uint32_t _native_entry = _ram_base + (g_runtime_resume_pc ? "
                  "g_runtime_resume_pc - 0x%08Xu : 0u);\n    switch (_native_entry) {\n",
                  fn.address);
    for (uint32_t a : entries) append_format(out, "    case 0x%08Xu:\n", a);
    // When the hook takes over, the pending resume is cleared before the return, so that the next
    // function entered does not act on it.
    append_format(out,
                  "        if (gba_mod_function_entry(_native_entry, %du, &g_cpu)) {\n"
                  "            g_runtime_resume_pc = 0u; return;\n        }\n        break;\n"
                  "    default: break;\n    }\n",
                  fn.thumb ? 1 : 0);
}

}  // namespace

bool native_ram_live_immediate(const DecodedInstruction& d) {
    return !d.thumb && !d.is_undefined && d.cond == 14 && !d.set_flags && d.rd <= 14 &&
           d.operand.kind == armv4t::OperandKind::Immediate &&
           (d.op == armv4t::Mov || (d.op == armv4t::Add && d.rn <= 14));
}

std::string emit_function_c(const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                            uint32_t image_base, const FunctionNameMap& functions,
                            const std::unordered_set<uint32_t>* live_thumb_immediates,
                            const std::unordered_set<uint64_t>* mod_hook_keys, bool native_ram,
                            EmitForm form) {
    const CodeImage code{image,
                         image_size,
                         image_base,
                         fn.address,
                         fn.load_address ? fn.load_address : fn.address,
                         fn.thumb != 0};
    const uint32_t size = code.step();

    EmitContext ctx;
    ctx.functions = &functions;
    ctx.live_thumb_immediates = live_thumb_immediates;
    ctx.range_start = fn.address;
    ctx.range_end = fn.end;
    ctx.thumb = fn.thumb ? 1 : 0;
    ctx.form = form;
    const std::vector<CodeRange> ranges = merged_ranges(fn);

    std::string out;
    if (native_ram) {
        ctx.pc_base = "_ram_base";
        append_native_prologue(out, fn, native_span_bytes(fn, ranges, size), mod_hook_keys);
    }

    PrePass pre = run_pre_pass(fn, code, ranges, native_ram);
    // Kept apart from pre.labels because the R15 decision in the text loop must count branch
    // targets but not resume points.
    const std::unordered_set<uint32_t> entries(fn.entry_points.begin(), fn.entry_points.end());
    std::unordered_set<uint32_t> labels = pre.labels;
    labels.insert(fn.entry_points.begin(), fn.entry_points.end());
    ctx.labels = &labels;
    ctx.far_jump_bls = &pre.far_jump_bls;
    ctx.idle_backedges = native_ram ? nullptr : &pre.idle_backedges;

    if (!fn.entry_points.empty()) {
        out += "    if (g_runtime_resume_pc) {\n";
        // The address is taken and cleared before the switch, so it is used once. An address that
        // matches no case falls out of the switch and the function runs from its start.
        out += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
        // The goto jumps over the frame test written further down, so the resume path needs its
        // own. It likewise skips the entry hook, which therefore does not run again on a resume.
        out += "        runtime_poll_frame_check();\n";
        out += "        switch (_resume) {\n";
        // A resume stores the entry's address, which the instruction there
        // may leave to the tick before it (EmitContext::pc_in_place).
        for (uint32_t e : fn.entry_points) {
            // Native text never leaves R15 to the preceding instruction, so there is nothing to
            // store here.
            if (native_ram) {
                append_format(out, "        case 0x%08Xu: goto L_%08X;\n", e, e);
            } else {
                append_format(out, "        case 0x%08Xu: g_cpu.R[15] = 0x%08Xu; goto L_%08X;\n", e,
                              e, e);
            }
        }
        out += "        default: break;\n";
        out += "        }\n    }\n";
    }
    const uint64_t own_key = function_key(fn.address, fn.thumb != 0);
    // Native functions are left out because append_native_prologue has already written their hook
    // switch, keyed on the address they really run at.
    if (!native_ram && mod_hook_keys && mod_hook_keys->count(own_key)) {
        append_format(out, "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n",
                      fn.address, fn.thumb ? 1 : 0);
    }
    if (native_ram) {
        out += "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n";
    } else {
        append_format(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n",
                      fn.address);
    }
    // The host-stack test of the call, for its first poll (the polls of the
    // instructions test only the gate: instruction_emitter.cpp).
    out += "    runtime_poll_frame_check();\n";

    // Reused for each instruction and not cleared in the loop, so this relies on
    // emit_instruction_c replacing the old contents.
    std::string body;
    for (const CodeRange& range : ranges) {
        bool next_takes_pc = false;
        bool after_never = false;
        ctx.range_start = range.start;
        ctx.range_end = range.end;
        // For a range below the entry this wraps, and the emitted 32-bit addition wraps back: 16
        // bytes below gives 4294967280u, which added to _ram_base is _ram_base - 16.
        const uint32_t range_offset = range.start - fn.address;
        if (native_ram) ctx.pc_base = "(_ram_base + " + std::to_string(range_offset) + "u)";
        // A range whose bytes leave the image stops early; its fall-through
        // then dispatches the first instruction it could not write, never
        // past it, so no skipped instruction is jumped over.
        uint32_t stop = range.end;
        for (uint32_t pc = range.start; pc < range.end; pc += size) {
            uint32_t word = 0;
            if (!code.read(pc, word)) {
                stop = pc;
                break;
            }
            const DecodedInstruction d = code.decode(word, pc);
            if (pre.labels.count(pc) || entries.count(pc)) append_format(out, "L_%08X:\n", pc);
            append_format(out, "    /* %08X  %s */\n", pc,
                          arm_codegen::comment_safe(armv4t::disassemble(d)).c_str());
            ctx.known_return = native_ram ? 1 : (pre.known_returns.count(pc) ? 1 : 0);
            // The call's frame test is made before its first poll; a tick
            // between the two (an instruction that never runs has no poll)
            // may clear the gate it set, so the next poll tests the frame.
            ctx.poll_in_frame = after_never ? 0 : 1;
            after_never = d.cond == 15;
            // An instruction that no branch targets is reached only from the
            // one before it, whose closing tick then leaves R15 at its
            // address, or from a resume, which stores it.
            const uint32_t following = pc + size;
            // Takes over the decision made for the previous instruction, so it must be read before
            // next_takes_pc is recomputed for the following one.
            ctx.pc_in_place = next_takes_pc;
            next_takes_pc = !native_ram && following < range.end && !pre.labels.count(following);
            ctx.next_takes_pc = next_takes_pc ? 1 : 0;
            ctx.live_immediate = native_ram && native_ram_live_immediate(d) ? 1 : 0;
            int unsupported = 0;
            emit_instruction_c(body, d, ctx, &unsupported);
            std::string guarded;
            if (native_ram) {
                const uint32_t offset = pc - fn.address;
                // The mask leaves the immediate out of the comparison: MOV r0, #5 is 0xE3A00005
                // and MOV r0, #7 is 0xE3A00007, and both give 0xE3A00000. A changed immediate thus
                // stays in this function, while any other change leaves it.
                if (ctx.live_immediate) {
                    append_format(guarded,
                                  "    if (!runtime_native_ram_insn_check_in(_ram_array, _ram_at, "
                                  "%uu, _ram_base + %uu, 0x%08Xu, %uu, 0xFFFFF000u)) {\n",
                                  offset, offset, word, size);
                } else {
                    append_format(guarded,
                                  "    if (!runtime_native_ram_insn_check_in(_ram_array, _ram_at, "
                                  "%uu, _ram_base + %uu, 0x%08Xu, %uu, 0xFFFFFFFFu)) {\n",
                                  offset, offset, word, size);
                }
                // On a mismatch the function is left at this very instruction, before any of its
                // effects, and execution goes on through the dispatcher at the same address.
                append_format(guarded,
                              "        g_cpu.R[15] = _ram_base + %uu;\n"
                              "        GBAOSTREL_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                              offset, offset);
            }
            guarded += body;
            // With resume points each instruction gets its own block. The label stays outside it,
            // so a goto lands ahead of the block and, in native mode, ahead of the RAM check.
            if (fn.entry_points.empty()) {
                out += guarded;
            } else {
                out += "    {\n" + guarded + "    }\n";
            }
        }
        // Written after each range, not only the last: the ranges are separated by gaps, so
        // running on into the next range's text would skip addresses.
        if (native_ram) {
            const uint32_t end_offset = stop - fn.address;
            append_format(out,
                          "    g_cpu.R[15] = _ram_base + %uu;\n    "
                          "GBAOSTREL_TAIL_DISPATCH(_ram_base + %uu);\n",
                          end_offset, end_offset);
        } else {
            // A fall-through into a function of the same text enters it as a
            // branch there does, while the tables alone answer dispatches.
            const auto next =
                functions.find((static_cast<uint64_t>(stop) << 1) | (fn.thumb ? 1u : 0u));
            append_format(out, "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n",
                          stop, stop);
            if (next != functions.end()) {
                append_format(out, "    GBAOSTREL_TAIL_FALL_THROUGH(%s);\n", next->second.c_str());
            } else {
                append_format(out, "    GBAOSTREL_TAIL_DISPATCH(0x%08Xu);\n", stop);
            }
        }
    }
    return out;
}

void write_function_c(FILE* out, const FoundFunction& fn, const uint8_t* image, uint64_t image_size,
                      uint32_t image_base, const FunctionNameMap& functions,
                      const std::unordered_set<uint32_t>* live_thumb_immediates,
                      const std::unordered_set<uint64_t>* mod_hook_keys) {
    // The text is complete before anything is written, so an exception from the emitter leaves
    // `out` untouched.
    const std::string text = emit_function_c(fn, image, image_size, image_base, functions,
                                             live_thumb_immediates, mod_hook_keys, false);
    std::fwrite(text.data(), 1, text.size(), out);
}
