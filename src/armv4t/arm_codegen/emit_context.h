// What the function-level C emitter tells the instruction-level emitter about
// the function being written. The function emitter owns every set and map the
// pointers name; the instruction emitter only reads them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

// Which consumer the text is for. The two forms are the same except for the
// Thumb ALU immediates listed in `live_thumb_immediates`:
// - Overlay: the run-time recompiler's overlays ask the runtime for the
//   immediate of the instruction now in memory (`runtime_thumb_alu_immediate`).
// - Translated: the ahead-of-time translated code offers the immediate to the
//   game binding's value hook (`g_runtime_value_hook`, kind 1) and keeps the
//   translated value unless the hook takes it.
enum class EmitForm : uint8_t { Overlay = 0, Translated = 1 };

struct EmitContext {
    // Function key (address * 2 | thumb) -> C name of a function of the same
    // source unit that may be called or tail-called directly. May be null.
    const std::unordered_map<uint64_t, std::string>* functions = nullptr;
    // The merged code range being written, end exclusive.
    uint32_t range_start = 0;
    uint32_t range_end = 0;
    uint8_t thumb = 0;
    // Per instruction: this BX returns to the function's caller.
    uint8_t known_return = 0;
    // Empty: addresses are absolute. Otherwise the C expression of the run-time
    // address of `range_start` (native-RAM functions).
    std::string pc_base;
    // Per instruction, native-RAM only: the ARM MOV/ADD immediate is read from
    // RAM at run time.
    uint8_t live_immediate = 0;
    // Per instruction: the call's frame test (runtime_poll_frame_check) has
    // been made with no tick since, or an earlier poll of the call has tested
    // the frame, so the poll tests only the gate.
    uint8_t poll_in_frame = 0;
    // Per instruction: the next instruction follows this one without a label,
    // so it is reached only from this one's closing tick, which then leaves
    // R15 at the next address after a slow path too (the ticks ending in _pc).
    uint8_t next_takes_pc = 0;
    // Per instruction: the previous instruction's closing tick has left R15
    // at this instruction's address (its next_takes_pc), and a resume there
    // stores it, so the instruction's own store is left out.
    uint8_t pc_in_place = 0;
    const std::unordered_set<uint32_t>* idle_backedges = nullptr;
    const std::unordered_set<uint32_t>* live_thumb_immediates = nullptr;
    // BL site -> target, for BLs whose link value is dead (they are jumps).
    const std::unordered_map<uint32_t, uint32_t>* far_jump_bls = nullptr;
    // Addresses that carry a "L_%08X" label in the function.
    const std::unordered_set<uint32_t>* labels = nullptr;
    EmitForm form = EmitForm::Overlay;
};
