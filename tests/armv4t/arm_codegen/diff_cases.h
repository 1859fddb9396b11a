// Instruction encodings run both by the reference interpreter and as emitted
// C against the execution core. Shared by the generator of the C unit and by
// the test that compares the two.
#pragma once

#include <cstdint>

namespace codegen_diff {

struct DiffCase {
    uint8_t thumb;
    uint32_t encoding;
    uint32_t address;
    uint8_t mode;    // CPSR mode the case runs in
    uint16_t ram;    // registers that hold work-RAM addresses
    uint16_t small;  // registers that hold small offsets (0 to 60)
    // registers that hold the address of the wait-state control (WAITCNT)
    uint16_t waitcnt = 0;
    // when not 0, the value r14 starts with (it sets a BL second half's target)
    uint32_t lr = 0;
};

inline constexpr uint8_t kSys = 0x1F;
inline constexpr uint8_t kIrq = 0x12;
inline constexpr uint8_t kFiq = 0x11;
inline constexpr uint16_t kRam = (1u << 1) | (1u << 13);  // r1 and sp
inline constexpr uint16_t kNone = 0;

// ARM code in IWRAM, EWRAM and the cartridge; Thumb code in IWRAM and the cartridge.
inline constexpr uint32_t kIw = 0x03000100u;
inline constexpr uint32_t kEw = 0x02000100u;
inline constexpr uint32_t kRom = 0x08000100u;

inline constexpr DiffCase kDiffCases[] = {
    // data processing, shifter, flags
    {0, 0xE0910312u, kIw, kSys, kNone, kNone},    // adds r0, r1, r2, lsl r3
    {0, 0xE0B10332u, kRom, kSys, kNone, kNone},   // adcs r0, r1, r2, lsr r3
    {0, 0xE0D10352u, kIw, kSys, kNone, kNone},    // sbcs r0, r1, r2, asr r3
    {0, 0xE0F10372u, kEw, kSys, kNone, kNone},    // rscs r0, r1, r2, ror r3
    {0, 0xE0910312u, kIw, kSys, kNone, 1u << 3},  // adds with a small shift amount
    {0, 0xE1B00331u, kIw, kSys, kNone, 1u << 3},  // movs r0, r1, lsr r3
    {0, 0xE1B00351u, kIw, kSys, kNone, 1u << 3},  // movs r0, r1, asr r3
    {0, 0xE1B00371u, kIw, kSys, kNone, 1u << 3},  // movs r0, r1, ror r3
    {0, 0xE1B00081u, kIw, kSys, kNone, kNone},    // movs r0, r1, lsl #1
    {0, 0xE1B00021u, kIw, kSys, kNone, kNone},    // movs r0, r1, lsr #32
    {0, 0xE1B00041u, kIw, kSys, kNone, kNone},    // movs r0, r1, asr #32
    {0, 0xE1B00061u, kIw, kSys, kNone, kNone},    // movs r0, r1, rrx
    {0, 0xE1B00461u, kIw, kSys, kNone, kNone},    // movs r0, r1, ror #8
    {0, 0xE3B00FFCu, kIw, kSys, kNone, kNone},    // movs r0, #0x3f0
    {0, 0xE3B00102u, kIw, kSys, kNone, kNone},    // movs r0, #0x80000000
    {0, 0xE2710000u, kIw, kSys, kNone, kNone},    // rsbs r0, r1, #0
    {0, 0xE0310002u, kIw, kSys, kNone, kNone},    // eors r0, r1, r2
    {0, 0xE0510002u, kIw, kSys, kNone, kNone},    // subs r0, r1, r2
    {0, 0xE0710002u, kIw, kSys, kNone, kNone},    // rsbs r0, r1, r2
    {0, 0xE1110002u, kIw, kSys, kNone, kNone},    // tst r1, r2
    {0, 0xE1310002u, kIw, kSys, kNone, kNone},    // teq r1, r2
    {0, 0xE1510002u, kIw, kSys, kNone, kNone},    // cmp r1, r2
    {0, 0xE1710002u, kIw, kSys, kNone, kNone},    // cmn r1, r2
    {0, 0xE1910002u, kIw, kSys, kNone, kNone},    // orrs r0, r1, r2
    {0, 0xE1D10002u, kIw, kSys, kNone, kNone},    // bics r0, r1, r2
    {0, 0xE1F00002u, kIw, kSys, kNone, kNone},    // mvns r0, r2
    {0, 0xE08F0211u, kIw, kSys, kNone, kNone},    // add r0, pc, r1, lsl r2
    {0, 0xE28F0004u, kIw, kSys, kNone, kNone},    // add r0, pc, #4
    {0, 0xE1A0F001u, kIw, kSys, kNone, kNone},    // mov pc, r1
    {0, 0xE08FF001u, kRom, kSys, kNone, kNone},   // add pc, pc, r1
    {0, 0xE1B0F00Eu, kIw, kSys, kNone, kNone},    // movs pc, lr (System: flags and jump)
    {0, 0xE1B0F00Eu, kIw, kIrq, kNone, kNone},    // movs pc, lr (IRQ: exception return)
    {0, 0xE25EF004u, kIw, kIrq, kNone, kNone},    // subs pc, lr, #4
    {0, 0xE151F002u, kIw, kIrq, kNone, kNone},    // cmp r1, r2 with destination 15 (IRQ)
    {0, 0xE151F002u, kIw, kSys, kNone, kNone},    // the same in System mode
    {0, 0x11A00001u, kIw, kSys, kNone, kNone},    // movne
    {0, 0x01A00001u, kRom, kSys, kNone, kNone},   // moveq
    {0, 0xC1A00001u, kIw, kSys, kNone, kNone},    // movgt
    {0, 0xB1A00001u, kIw, kSys, kNone, kNone},    // movlt
    {0, 0x81A00001u, kIw, kSys, kNone, kNone},    // movhi
    {0, 0x91A00001u, kIw, kSys, kNone, kNone},    // movls
    {0, 0xF1A00001u, kIw, kSys, kNone, kNone},    // never
    // multiplies
    {0, 0xE0100291u, kIw, kSys, kNone, kNone},   // muls r0, r1, r2
    {0, 0xE0301392u, kRom, kSys, kNone, kNone},  // mlas r0, r2, r3, r1
    {0, 0xE0910392u, kIw, kSys, kNone, kNone},   // umulls r0, r1, r2, r3
    {0, 0xE0B10392u, kIw, kSys, kNone, kNone},   // umlals r0, r1, r2, r3
    {0, 0xE0D10392u, kIw, kSys, kNone, kNone},   // smulls r0, r1, r2, r3
    {0, 0xE0F10392u, kRom, kSys, kNone, kNone},  // smlals r0, r1, r2, r3
    {0, 0xE0800392u, kIw, kSys, kNone, kNone},   // umull r0, r0, r2, r3
    // single transfers and swaps
    {0, 0xE5910000u, kIw, kSys, kRam, kNone},    // ldr r0, [r1]
    {0, 0xE5B10004u, kEw, kSys, kRam, kNone},    // ldr r0, [r1, #4]!
    {0, 0xE4910004u, kRom, kSys, kRam, kNone},   // ldr r0, [r1], #4
    {0, 0xE4911004u, kIw, kSys, kRam, kNone},    // ldr r1, [r1], #4
    {0, 0xE7910102u, kIw, kSys, kRam, 1u << 2},  // ldr r0, [r1, r2, lsl #2]
    {0, 0xE7110002u, kIw, kSys, kRam, 1u << 2},  // ldr r0, [r1, -r2]
    {0, 0xE5D10003u, kIw, kSys, kRam, kNone},    // ldrb r0, [r1, #3]
    {0, 0xE1D100B2u, kIw, kSys, kRam, kNone},    // ldrh r0, [r1, #2]
    {0, 0xE1D100D1u, kIw, kSys, kRam, kNone},    // ldrsb r0, [r1, #1]
    {0, 0xE1D100F1u, kIw, kSys, kRam, kNone},    // ldrsh r0, [r1, #1]
    {0, 0xE5810004u, kIw, kSys, kRam, kNone},    // str r0, [r1, #4]
    {0, 0xE4811004u, kRom, kSys, kRam, kNone},   // str r1, [r1], #4
    {0, 0xE5C10001u, kIw, kSys, kRam, kNone},    // strb r0, [r1, #1]
    {0, 0xE1C100B2u, kIw, kSys, kRam, kNone},    // strh r0, [r1, #2]
    {0, 0xE581F000u, kIw, kSys, kRam, kNone},    // str pc, [r1]
    {0, 0xE59F0004u, kIw, kSys, kRam, kNone},    // ldr r0, [pc, #4]
    {0, 0xE491F004u, kIw, kSys, kRam, kNone},    // ldr pc, [r1], #4
    {0, 0xE1010092u, kIw, kSys, kRam, kNone},    // swp r0, r2, [r1]
    {0, 0xE1410092u, kRom, kSys, kRam, kNone},   // swpb r0, r2, [r1]
    {0, 0xE1011091u, kIw, kSys, kRam, kNone},    // swp r1, r1, [r1]
    // stores to the wait-state control: the fetch after them costs the new waits
    {0, 0xE5830000u, kRom, kSys, kNone, kNone, 1u << 3},  // str r0, [r3]
    {0, 0xE1C300B0u, kRom, kSys, kNone, kNone, 1u << 3},  // strh r0, [r3]
    {0, 0x15830000u, kRom, kSys, kNone, kNone, 1u << 3},  // strne r0, [r3]
    {0, 0xE1030092u, kRom, kSys, kNone, kNone, 1u << 3},  // swp r0, r2, [r3]
    {1, 0x8018u, kRom, kSys, kNone, kNone, 1u << 3},      // strh r0, [r3]
    {1, 0x6018u, kRom, kSys, kNone, kNone, 1u << 3},      // str r0, [r3]
    {0, 0xE8830001u, kRom, kSys, kNone, kNone, 1u << 3},  // stmia r3, {r0}
    {0, 0xE8030003u, kRom, kSys, kNone, kNone, 1u << 3},  // stmda r3, {r0, r1}: IE, then WAITCNT
    {1, 0xC301u, kRom, kSys, kNone, kNone, 1u << 3},      // stmia r3!, {r0}
    // block transfers
    {0, 0xE8B1000Cu, kIw, kSys, kRam, kNone},   // ldmia r1!, {r2, r3}
    {0, 0xE9210006u, kRom, kSys, kRam, kNone},  // stmdb r1!, {r1, r2}
    {0, 0xE8A10003u, kIw, kSys, kRam, kNone},   // stmia r1!, {r0, r1}
    {0, 0xE8B10003u, kIw, kSys, kRam, kNone},   // ldmia r1!, {r0, r1}
    {0, 0xE9910006u, kIw, kSys, kRam, kNone},   // ldmib r1, {r1, r2}
    {0, 0xE8310006u, kIw, kSys, kRam, kNone},   // ldmda r1!, {r1, r2}
    {0, 0xE8BD8003u, kIw, kSys, kRam, kNone},   // ldmia sp!, {r0, r1, pc}
    {0, 0xE8910000u, kIw, kSys, kRam, kNone},   // ldmia r1, {}
    {0, 0xE8810000u, kIw, kSys, kRam, kNone},   // stmia r1, {}
    {0, 0xE8D16000u, kIw, kIrq, kRam, kNone},   // ldmia r1, {sp, lr}^
    {0, 0xE8C16000u, kIw, kIrq, kRam, kNone},   // stmia r1, {sp, lr}^
    {0, 0xE8D11F00u, kIw, kFiq, kRam, kNone},   // ldmia r1, {r8-r12}^
    {0, 0xE8FD8003u, kIw, kIrq, kRam, kNone},   // ldmia sp!, {r0, r1, pc}^
    {0, 0xE92D5FFFu, kRom, kSys, kRam, kNone},  // stmdb sp!, {r0-r12, lr}
    // branches
    {0, 0xEA000010u, kIw, kSys, kNone, kNone},   // b
    {0, 0xEA000010u, kRom, kSys, kNone, kNone},  // b into the cartridge
    {0, 0xEAFFFFFEu, kIw, kSys, kNone, kNone},   // b .
    {0, 0x0A000010u, kRom, kSys, kNone, kNone},  // beq
    {0, 0xEB000010u, kRom, kSys, kNone, kNone},  // bl
    {0, 0xEBFFFFFFu, kIw, kSys, kNone, kNone},   // bl to the next instruction
    {0, 0xE12FFF11u, kIw, kSys, kNone, kNone},   // bx r1
    {0, 0xE12FFF1Eu, kRom, kSys, kNone, kNone},  // bx lr
    // status transfers
    {0, 0xE10F0000u, kIw, kSys, kNone, kNone},  // mrs r0, cpsr
    {0, 0xE14F0000u, kIw, kIrq, kNone, kNone},  // mrs r0, spsr
    {0, 0xE321F01Fu, kIw, kIrq, kNone, kNone},  // msr cpsr_c, #0x1f (leaves IRQ mode)
    {0, 0xE128F001u, kIw, kSys, kNone, kNone},  // msr cpsr_f, r1
    {0, 0xE169F001u, kIw, kIrq, kNone, kNone},  // msr spsr_fc, r1
    // Thumb
    {1, 0x0048u, kIw, kSys, kNone, kNone},    // lsls r0, r1, #1
    {1, 0x0808u, kIw, kSys, kNone, kNone},    // lsrs r0, r1, #32
    {1, 0x1048u, kRom, kSys, kNone, kNone},   // asrs r0, r1, #1
    {1, 0x1888u, kIw, kSys, kNone, kNone},    // adds r0, r1, r2
    {1, 0x1A88u, kIw, kSys, kNone, kNone},    // subs r0, r1, r2
    {1, 0x1C48u, kIw, kSys, kNone, kNone},    // adds r0, r1, #1
    {1, 0x2005u, kIw, kSys, kNone, kNone},    // movs r0, #5
    {1, 0x2805u, kIw, kSys, kNone, kNone},    // cmp r0, #5
    {1, 0x3805u, kIw, kSys, kNone, kNone},    // subs r0, #5
    {1, 0x4008u, kIw, kSys, kNone, kNone},    // ands r0, r1
    {1, 0x4088u, kIw, kSys, kNone, kNone},    // lsls r0, r1
    {1, 0x40C8u, kIw, kSys, kNone, 1u << 1},  // lsrs r0, r1 (small amount)
    {1, 0x4108u, kRom, kSys, kNone, kNone},   // asrs r0, r1
    {1, 0x4148u, kIw, kSys, kNone, kNone},    // adcs r0, r1
    {1, 0x4188u, kIw, kSys, kNone, kNone},    // sbcs r0, r1
    {1, 0x41C8u, kIw, kSys, kNone, 1u << 1},  // rors r0, r1
    {1, 0x4248u, kIw, kSys, kNone, kNone},    // negs r0, r1
    {1, 0x42C8u, kIw, kSys, kNone, kNone},    // cmn r0, r1
    {1, 0x4348u, kRom, kSys, kNone, kNone},   // muls r0, r1
    {1, 0x43C8u, kIw, kSys, kNone, kNone},    // mvns r0, r1
    {1, 0x4448u, kIw, kSys, kNone, kNone},    // add r0, r9
    {1, 0x4478u, kIw, kSys, kNone, kNone},    // add r0, pc
    {1, 0x46F7u, kIw, kSys, kNone, kNone},    // mov pc, lr
    {1, 0x4708u, kIw, kSys, kNone, kNone},    // bx r1
    {1, 0x4801u, kIw, kSys, kRam, kNone},     // ldr r0, [pc, #4]
    {1, 0x5088u, kIw, kSys, kRam, 1u << 2},   // str r0, [r1, r2]
    {1, 0x5888u, kRom, kSys, kRam, 1u << 2},  // ldr r0, [r1, r2]
    {1, 0x5E88u, kIw, kSys, kRam, 1u << 2},   // ldrsh r0, [r1, r2]
    {1, 0x6848u, kIw, kSys, kRam, kNone},     // ldr r0, [r1, #4]
    {1, 0x7848u, kIw, kSys, kRam, kNone},     // ldrb r0, [r1, #1]
    {1, 0x8848u, kIw, kSys, kRam, kNone},     // ldrh r0, [r1, #2]
    {1, 0x9001u, kIw, kSys, kRam, kNone},     // str r0, [sp, #4]
    {1, 0xA001u, kIw, kSys, kNone, kNone},    // add r0, pc, #4
    {1, 0xB081u, kIw, kSys, kRam, kNone},     // sub sp, #4
    {1, 0xB503u, kRom, kSys, kRam, kNone},    // push {r0, r1, lr}
    {1, 0xBD03u, kIw, kSys, kRam, kNone},     // pop {r0, r1, pc}
    {1, 0xC106u, kIw, kSys, kRam, kNone},     // stmia r1!, {r1, r2}
    {1, 0xC906u, kIw, kSys, kRam, kNone},     // ldmia r1!, {r1, r2}
    {1, 0xD010u, kRom, kSys, kNone, kNone},   // beq
    {1, 0xE010u, kIw, kSys, kNone, kNone},    // b
    {1, 0xF000u, kRom, kSys, kNone, kNone},   // bl, first half
    {1, 0xF810u, kRom, kSys, kNone, kNone},   // bl, second half
    // bl, second half, to the prefetch buffer's head (pc + 6), which the odd
    // variants' buffer may hold, and to the halfword after it
    {1, 0xF810u, kRom, kSys, kNone, kNone, 0, kRom + 6u - 0x20u},
    {1, 0xF810u, kRom, kSys, kNone, kNone, 0, kRom + 8u - 0x20u},
};

inline constexpr unsigned kDiffCaseCount = sizeof(kDiffCases) / sizeof(kDiffCases[0]);

}  // namespace codegen_diff

namespace codegen_diff {

// Whole functions: written by the function-level emitter (every instruction
// after the first is an entry point) and run from `entry`, which is the start
// or a resume point in the middle. With a `native_base`, the function is a
// native-RAM function numbered from `address` and run from a copy of its code
// placed at `native_base`.
struct DiffFunction {
    uint8_t thumb;
    uint32_t address;
    uint32_t code[8];
    uint8_t count;
    uint32_t entry;
    uint16_t ram;
    uint16_t small;
    uint32_t native_base;
    // Native-RAM only: a slot whose word in RAM differs from the translated
    // one (0xFF: none), so the function must stop before it.
    uint8_t changed_slot = 0xFF;
};

// The one value-hook site of the functions below (no hook is installed, so
// the translated immediate stays).
inline constexpr uint32_t kValueHookSite = 0x08000400u;

inline constexpr DiffFunction kDiffFunctions[] = {
    // mov r0, #0; loop: add r0, r0, #1; cmp r0, #10; bne loop; bx lr
    {0,
     0x03000400u,
     {0xE3A00000u, 0xE2800001u, 0xE350000Au, 0x1AFFFFFCu, 0xE12FFF1Eu},
     5,
     0x03000400u,
     kNone,
     kNone,
     0},
    // the same loop entered at its compare
    {0,
     0x03000400u,
     {0xE3A00000u, 0xE2800001u, 0xE350000Au, 0x1AFFFFFCu, 0xE12FFF1Eu},
     5,
     0x03000408u,
     kNone,
     1u << 0,
     0},
    // movs r1, #0; loop: ldr r2, [r0]; adds r1, r1, r2; adds r0, #4; subs r3, #1; bne loop;
    // str r1, [r0]; bx lr
    {1,
     0x08000400u,
     {0x2100u, 0x6802u, 0x1889u, 0x3004u, 0x3B01u, 0xD1FAu, 0x6001u, 0x4770u},
     8,
     0x08000400u,
     1u << 0,
     1u << 3,
     0},
    // push {r4, lr}; mov r4, r1; bl 0x02000500; pop {r4, pc} in EWRAM
    {1,
     0x02000400u,
     {0xB510u, 0x1C0Cu, 0xF000u, 0xF87Cu, 0xBD10u},
     5,
     0x02000400u,
     (1u << 13),
     kNone,
     0},
    // the first loop as a native-RAM function in EWRAM, from its start and from its compare
    {0,
     0x03000000u,
     {0xE3A00000u, 0xE2800001u, 0xE350000Au, 0x1AFFFFFCu, 0xE12FFF1Eu},
     5,
     0x03000000u,
     kNone,
     kNone,
     0x02000800u},
    {0,
     0x03000000u,
     {0xE3A00000u, 0xE2800001u, 0xE350000Au, 0x1AFFFFFCu, 0xE12FFF1Eu},
     5,
     0x03000008u,
     kNone,
     1u << 0,
     0x02000800u},
    // the same, with its compare rewritten in RAM: it stops there and dispatches
    {0,
     0x03000000u,
     {0xE3A00000u, 0xE2800001u, 0xE350000Au, 0x1AFFFFFCu, 0xE12FFF1Eu},
     5,
     0x03000000u,
     kNone,
     kNone,
     0x02000800u,
     2},
    // the call as a native-RAM function in IWRAM
    {1,
     0x03000000u,
     {0xB510u, 0x1C0Cu, 0xF000u, 0xF87Cu, 0xBD10u},
     5,
     0x03000000u,
     (1u << 13),
     kNone,
     0x03000900u},
};

inline constexpr unsigned kDiffFunctionCount = sizeof(kDiffFunctions) / sizeof(kDiffFunctions[0]);

}  // namespace codegen_diff
