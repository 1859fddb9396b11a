// Whether the instruction at R15 touches nothing another linked machine can
// see, answered without side effects and mostly from decode caches, since
// the lock-step poll asks before every instruction.
#include <memory>
#include <unordered_map>

#include "armv4t/decoded_instruction.h"
#include "gba/bus/gba_bus.h"
#include "gba/image/bios_image.h"
#include "runtime/bridge/exec_services.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"

namespace {

using armv4t::DecodedInstruction;

// Each halfword is decoded at most once, into one of 65536 slots indexed by the encoding itself.
// It is decoded for address 0, so a cached entry holds nothing tied to a location and callers must
// work out PC-relative addresses. Slots are never freed, so the reference stays valid.
const DecodedInstruction& thumb_decoded(uint16_t half) {
    static std::unique_ptr<std::unique_ptr<DecodedInstruction>[]> cache(
        new std::unique_ptr<DecodedInstruction>[65536]);
    std::unique_ptr<DecodedInstruction>& slot = cache[half];
    if (!slot) slot = std::make_unique<DecodedInstruction>(armv4t::decode_thumb(half, 0));
    return *slot;
}

const DecodedInstruction& arm_decoded(uint32_t word) {
    static std::unordered_map<uint32_t, DecodedInstruction> cache = [] {
        std::unordered_map<uint32_t, DecodedInstruction> m;
        m.max_load_factor(1.0f);
        return m;
    }();
    auto it = cache.find(word);
    if (it != cache.end()) return it->second;
    // Clearing the whole map bounds its size, but it ends every reference handed out before. A
    // result is good only until the next call with an uncached word.
    if (cache.size() > 16384) cache.clear();
    return cache.emplace(word, armv4t::decode_arm(word, 0)).first->second;
}

uint32_t little_endian(const uint8_t* p, uint32_t size) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

// The opcode at pc without side effects; false when it cannot be read.
bool read_opcode(const gba::GbaBus& bus, uint32_t pc, uint32_t size, uint32_t& opcode) {
    if (pc <= 0x3FFF) {
        // The sum keeps a read from running past the 16 KiB image: a 4-byte fetch at 0x3FFE would
        // end at 0x4002 and is refused.
        if (pc + size > 0x4000 || bus.bios == nullptr || !bus.bios->loaded) return false;
        opcode = size == 2 ? bus.bios->read16(pc) : bus.bios->read32(pc);
        return true;
    }
    if ((pc & (size - 1)) != 0) return false;
    if (pc >= 0x02000000 && pc <= 0x02FFFFFF) {
        // The mask folds the mirrors of the 256 KiB block, so 0x02040000 reads offset 0. The
        // alignment test above keeps the last byte inside the block too.
        opcode = little_endian(bus.ewram + (pc & 0x3FFFF), size);
        return true;
    }
    if (pc >= 0x03000000 && pc <= 0x03FFFFFF) {
        opcode = little_endian(bus.iwram + (pc & 0x7FFF), size);
        return true;
    }
    if (pc >= 0x08000000 && pc <= 0x0DFFFFFF) {
        // The three 32 MiB cartridge windows fold onto one offset: 0x0A000000 gives 0. The 64-bit
        // type keeps the later sum from wrapping.
        const uint64_t o = pc & 0x1FFFFFF;
        if (bus.rom == nullptr || o + size > bus.rom_size) return false;
        opcode = little_endian(bus.rom + o, size);
        return true;
    }
    return false;
}

// Both ends must fall in one range. The I/O page at 0x04000000 lies in none, and cartridge space
// counts for loads only, from 0x08000100 on.
bool window_is_local(uint32_t lo, uint32_t hi, bool load) {
    if (lo >= 0x02000000 && hi <= 0x03FFFFFF) return true;
    if (lo >= 0x05000000 && hi <= 0x07FFFFFF) return true;
    return load && lo >= 0x08000100 && hi <= 0x09FFFFFF;
}

}  // namespace

bool runtime_lockstep_insn_is_local(const gba::GbaBus& bus, const GuestCpuState& cpu) {
    const uint32_t pc = cpu.R[15];
    const bool thumb = (cpu.cpsr & CPSR_T_BIT) != 0;
    const uint32_t size = thumb ? 2 : 4;
    uint32_t opcode = 0;
    if (!read_opcode(bus, pc, size, opcode)) return false;
    // Thumb encodings below 0x4800 work on registers only, and the PC-relative load starts at
    // 0x4800, so these need no decoding.
    if (thumb && opcode < 0x4800) return true;
    const DecodedInstruction& d =
        thumb ? thumb_decoded(static_cast<uint16_t>(opcode)) : arm_decoded(opcode);
    // This and the range tests below rely on the order of the enumerators; inserting an operation
    // among them changes the answers.
    if (d.is_undefined || d.op > armv4t::Msr) return false;
    const uint16_t op = d.op;
    if ((op >= armv4t::And && op <= armv4t::Bx) || op == armv4t::BlHi || op == armv4t::BlLo ||
        (op >= armv4t::Mul && op <= armv4t::Smlal) || op == armv4t::Mrs || op == armv4t::Msr) {
        return true;
    }
    const uint32_t pc_value = thumb ? pc + 4 : pc + 8;
    const auto reg = [&](uint8_t r) { return r == 15 ? pc_value : cpu.R[r]; };
    if (op >= armv4t::Ldr && op <= armv4t::Ldrsh) {
        // A Thumb PC-relative base is rounded down to a word: at 0x08000202 it is 0x08000206, then
        // 0x08000204.
        const uint32_t base = d.mem.rn == 15 ? (thumb ? (pc + 4) & ~3u : pc + 8) : cpu.R[d.mem.rn];
        uint32_t offset = d.mem.offset;
        if (d.mem.register_offset) {
            const armv4t::RegisterShift& s = d.mem.offset_shift;
            // Other shifts are not evaluated; they get the cautious answer, false.
            if (s.by_register || s.type != armv4t::Lsl || s.amount > 4) return false;
            offset = reg(s.rm) << s.amount;
        }
        uint32_t address = base;
        if (d.mem.pre_index) address = d.mem.up ? base + offset : base - offset;
        const bool load = op != armv4t::Str && op != armv4t::Strb && op != armv4t::Strh;
        // Widening to the enclosing word covers every access size: 0x03000002 is tested as
        // 0x03000000 to 0x03000003.
        return window_is_local(address & ~3u, address | 3u, load);
    }
    if (op == armv4t::Ldm || op == armv4t::Stm) {
        const uint32_t base = reg(d.block.rn);
        if (base <= 63) return false;
        // Sixteen registers take 64 bytes, so this window covers every addressing mode without
        // looking at it. The tests around it refuse bases where either end would wrap.
        const uint32_t lo = base - 64, hi = base + 64;
        if (hi < lo) return false;
        return window_is_local(lo, hi, op == armv4t::Ldm);
    }
    return false;
}
