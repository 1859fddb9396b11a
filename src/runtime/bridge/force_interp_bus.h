// The bus the interpreter's data accesses go through when it runs guest code
// on the console (the bridge and forced interpretation): the runtime's
// memory entry points, so devices are caught up before I/O as for
// translated code, and the console's wait tables for the timing answers.
// Final and defined here: the interpreter runs on it through
// CpuState::execute_on, so every call below is direct and inlinable.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "armv4t/bus.h"
#include "armv4t/interpreter/cpu_state.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/plain_rom_bytes.h"
#include "gba/bus/runtime_waits.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/memory_entry_ram.h"
#include "runtime/core/runtime_clock.h"

// Built with `unsynced`, the register file of an instruction whose g_cpu
// holds only R15 and the CPSR: before the first access that may reach code
// reading g_cpu (I/O and the device catch-up, hooks, an observer, BIOS, save
// memory), g_cpu is written from it in full, as it was when the instruction
// began (no instruction changes a register before its first access).
class ForceInterpBus final : public armv4t::Bus {
public:
    explicit ForceInterpBus(gba::GbaBus* inner, const armv4t::CpuState* unsynced = nullptr)
        : inner(inner), unsynced(unsynced), plain_rom_(gba::plain_rom_span_of(*inner)) {}
    ~ForceInterpBus() override = default;

    // EWRAM and IWRAM inline as the entry points serve them
    // (memory_entry_ram.h), everything else through the entry points. The
    // reads are inline in the handlers, which test little else.
    [[gnu::always_inline]] uint8_t read8(uint32_t a) override {
        return read<uint8_t>(a, bus_read_u8);
    }
    [[gnu::always_inline]] uint16_t read16(uint32_t a) override {
        return read<uint16_t>(a, bus_read_u16);
    }
    [[gnu::always_inline]] uint32_t read32(uint32_t a) override {
        return read<uint32_t>(a, bus_read_u32);
    }
    void write8(uint32_t a, uint8_t v) override { write<uint8_t>(a, v, bus_write_u8); }
    void write16(uint32_t a, uint16_t v) override { write<uint16_t>(a, v, bus_write_u16); }
    void write32(uint32_t a, uint32_t v) override { write<uint32_t>(a, v, bus_write_u32); }
    // The timing queries ask the console's wait tables in use through the
    // rules the console bus's own answers use; a VRAM or OAM access adds the
    // wait for the active machine's sprite unit, as translated code's does.
    [[gnu::always_inline]] uint32_t mem_cycles(uint32_t a, uint8_t width,
                                               bool sequential) override {
        const uint32_t cycles =
            gba_access_cycles(inner->waits_in_use, a, width, sequential ? 1u : 0u);
        if ((a >> 24) - 6u < 2u) [[unlikely]]
            return cycles + runtime_sprite_fetch_wait(a);
        return cycles;
    }
    // The cycles of an access whose bytes quiet_bytes or quiet_block gave:
    // those lie in EWRAM, IWRAM or the plain cartridge image (0x08000000 to
    // 0x0CFFFFFF, plain_rom_bytes), all below SRAM, where the wait tables
    // answer by region alone; the compiler is told so (checked in builds with
    // assertions), and drops the tests for the regions above.
    [[gnu::always_inline]] uint32_t quiet_cycles(uint32_t a, uint32_t width,
                                                 bool sequential = false) const {
        assert(a < 0x0E000000u);
        if (a >= 0x0E000000u) __builtin_unreachable();
        return gba_access_cycles(inner->waits_in_use, a, width, sequential ? 1u : 0u);
    }
    uint32_t fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        return gba_fetch_waits(inner->waits_in_use, pc, thumb ? 1u : 0u, sequential ? 1u : 0u);
    }
    // A data access told to the buffer: for code the buffer does not work
    // for (outside the cartridge, or the buffer off) it changes nothing and
    // counts nothing, after the buffer rule's own first test, inline.
    [[gnu::always_inline]] int32_t prefetch_adjust(uint32_t cycles, uint32_t pc,
                                                   bool thumb) override {
        gba::GbaWaitStates* w = inner->waits_in_use;
        if (!gba_prefetch_applies(w, pc)) return static_cast<int32_t>(cycles);
        return w->prefetch_adjust(cycles, pc, thumb);
    }
    [[gnu::always_inline]] uint32_t prefetch_cartridge_access(uint32_t pc) override {
        gba::GbaWaitStates* w = inner->waits_in_use;
        if (!gba_prefetch_applies(w, pc)) return 0;
        return w->prefetch_cartridge_access(pc);
    }
    // The fetch after an instruction: in a state the buffer counts nothing
    // for (steady, or just begun reading) the plain fetch waits after one
    // test, inline; the test is the buffer rule's own first one.
    uint32_t prefetch_fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        gba::GbaWaitStates* w = inner->waits_in_use;
        if ((w->prefetch_state & GBA_PREFETCH_COUNTED_MASK) == 0u) [[likely]]
            return steady_fetch_waits(pc, thumb, sequential);
        return w->prefetch_fetch_waits(pc, thumb, sequential);
    }
    // That fetch where the buffer is known to count nothing.
    [[gnu::always_inline]] uint32_t steady_fetch_waits(uint32_t pc, bool thumb,
                                                       bool sequential) const {
        return gba_fetch_waits(inner->waits_in_use, pc, thumb ? 1u : 0u, sequential ? 1u : 0u);
    }
    // The two for an instruction at pc in region kRegion (pc >> 24, known
    // when the handler is compiled; armv4t::kFromDecode: taken from pc), so
    // the region's tests are made by the compiler. Outside the cartridge's
    // 0x08-0x0D the buffer's rule answers the plain waits in every state and
    // changes nothing (gba_prefetch_fetch), so its state is not asked there.
    template <uint32_t kRegion>
    [[gnu::always_inline]] uint32_t fetch_waits_in(uint32_t pc, bool thumb, bool sequential) {
        if constexpr (kRegion == armv4t::kFromDecode) {
            return prefetch_fetch_waits(pc, thumb, sequential);
        } else {
            static_assert(kRegion <= 15u);
            if (fetch_counted_in<kRegion>()) [[unlikely]]
                return inner->waits_in_use->prefetch_fetch_waits(pc, thumb, sequential);
            return region_fetch_waits<kRegion>(thumb, sequential);
        }
    }
    // Whether the buffer counts for the fetch after code of region kRegion,
    // so that fetch_waits_in asks its whole rule: never outside its regions.
    template <uint32_t kRegion>
    [[gnu::always_inline]] bool fetch_counted_in() const {
        if constexpr (buffer_region(kRegion))
            return (inner->waits_in_use->prefetch_state & GBA_PREFETCH_COUNTED_MASK) != 0u;
        else
            return false;
    }
    template <uint32_t kRegion>
    [[gnu::always_inline]] uint32_t steady_fetch_waits_in(uint32_t pc, bool thumb,
                                                          bool sequential) const {
        if constexpr (kRegion == armv4t::kFromDecode)
            return steady_fetch_waits(pc, thumb, sequential);
        else
            return region_fetch_waits<kRegion>(thumb, sequential);
    }
    // A jump by a write to R15 (gba_take_jump), inline: its rare case, a
    // buffer left away, stays out of line.
    uint32_t refill_waits(uint32_t target, bool thumb) override {
        return gba_take_jump(inner->waits_in_use, target, thumb ? 1u : 0u);
    }
    // A B or BL: in a state the buffer counts nothing for, a target other
    // than the halfword the running buffer reads next refills as a jump with
    // no wait for the buffer and leaves it steady, after two tests, inline;
    // the rest takes the buffer's whole rule.
    uint32_t branch_waits(uint32_t pc, bool from_thumb, uint32_t target, bool thumb) override {
        if (branch_is_plain_jump(pc, from_thumb, target)) [[likely]]
            return plain_jump_waits(target, thumb);
        return gba_take_branch(inner->waits_in_use, pc, from_thumb, target, thumb);
    }
    // The two halves of that answer: whether the branch is a plain jump, and
    // a plain jump's waits, which leave the buffer steady.
    [[gnu::always_inline]] bool branch_is_plain_jump(uint32_t pc, bool from_thumb,
                                                     uint32_t target) const {
        return gba_branch_is_plain_jump(inner->waits_in_use, pc, from_thumb ? 1u : 0u, target) != 0;
    }
    [[gnu::always_inline]] uint32_t plain_jump_waits(uint32_t target, bool thumb) {
        gba::GbaWaitStates* w = inner->waits_in_use;
        w->prefetch_state = GBA_PREFETCH_STEADY;
        return gba_jump_waits(w, target, thumb ? 1u : 0u);
    }
    // A BX within the cartridge in such a state, to a target other than the
    // halfword the running buffer reads next, refills as a jump (with the
    // reading buffer's wait, gba_take_jump); the rest, and a BX leaving the
    // cartridge, which notes the buffer it leaves, take the whole rule.
    uint32_t exchange_waits(uint32_t pc, bool from_thumb, uint32_t target, bool thumb) override {
        if (counted_jump_into_cartridge(pc, from_thumb, target)) [[likely]]
            return counted_jump_waits(target, thumb);
        return gba_take_exchange(inner->waits_in_use, pc, from_thumb, target, thumb);
    }
    // The second half of a Thumb BL refills as a jump but to the buffer's
    // head (gba_take_bl_second_half): the same inline case as a BX's.
    uint32_t bl_second_half_waits(uint32_t pc, uint32_t target) override {
        if (counted_jump_into_cartridge(pc, true, target)) [[likely]]
            return counted_jump_waits(target, true);
        return inner->waits_in_use->bl_second_half_waits(pc, target);
    }
    // Whether a BX or a BL's second half is that case, and its waits.
    [[gnu::always_inline]] bool counted_jump_into_cartridge(uint32_t pc, bool from_thumb,
                                                            uint32_t target) const {
        return branch_is_plain_jump(pc, from_thumb, target) & ((target >> 24) - 8u < 6u);
    }
    [[gnu::always_inline]] uint32_t counted_jump_waits(uint32_t target, bool thumb) {
        return gba_take_counted_jump_into_cartridge(inner->waits_in_use, target, thumb ? 1u : 0u);
    }

    // The host bytes of a single transfer whose access changes nothing but
    // them and the notes quiet_load and quiet_store make: EWRAM or IWRAM
    // (a load also the plain cartridge image) with no observer and no read
    // hook, so no access needs g_cpu written first, made by code the
    // prefetch buffer does not work for (a data access then leaves it alone)
    // with the buffer in a state that counts nothing for the next fetch.
    // Null otherwise. `a` is aligned to `width`.
    // kRegion: pc's region where the caller knows it (fetch_waits_in).
    template <bool kLoad, uint32_t kRegion = armv4t::kFromDecode>
    [[gnu::always_inline]] auto quiet_bytes(uint32_t a, uint32_t width, uint32_t pc) {
        using Bytes = std::conditional_t<kLoad, const uint8_t*, uint8_t*>;
        if (!quiet_for<kRegion>(pc)) [[unlikely]]
            return Bytes{nullptr};
        Bytes p = gbaostrel::memory_entry::data_ram_bytes(*inner, a, width);
        if constexpr (kLoad) {
            if (p == nullptr && a >= 0x08000000u) p = plain_rom_.bytes(*inner, a, width);
        }
        return p;
    }
    // The same for the `length` bytes of a block transfer's words from the
    // word address a: RAM, or for a load the plain cartridge image within one
    // region of the wait tables (its words then wait alike), as
    // plain_read_block serves them.
    template <bool kLoad, uint32_t kRegion = armv4t::kFromDecode>
    [[gnu::always_inline]] auto quiet_block(uint32_t a, uint32_t length, uint32_t pc) {
        using Bytes = std::conditional_t<kLoad, const uint8_t*, uint8_t*>;
        if (!quiet_for<kRegion>(pc)) [[unlikely]]
            return Bytes{nullptr};
        Bytes p = gbaostrel::memory_entry::data_ram_bytes(*inner, a, length);
        if constexpr (kLoad) {
            if (p == nullptr && a >= 0x08000000u && (a >> 24) == ((a + length - 4) >> 24))
                p = plain_rom_.bytes(*inner, a, length);
        }
        return p;
    }
    // A read of plain bytes and a write to RAM, with what the entry points
    // note of them.
    // pc and thumb: the loading instruction's, as g_cpu holds them.
    template <typename T>
    [[gnu::always_inline]] T quiet_load(const uint8_t* p, uint32_t pc, bool thumb) {
        gbaostrel::memory_entry::publish_pc(*inner, pc, thumb);
        T v;
        std::memcpy(&v, p, sizeof v);
        // A word read is what a load into R15 leaves on the bus, as the
        // entry point records it.
        if constexpr (sizeof(T) == 4) g_runtime_last_word_read = v;
        return v;
    }
    template <typename T>
    [[gnu::always_inline]] void quiet_store(uint8_t* p, T v) {
        std::memcpy(p, &v, sizeof v);
        g_runtime_access_count += 1;
    }

    // A block transfer's words in EWRAM or IWRAM, where each word access
    // would go to the bytes as they are (no observer, no read hook): then no
    // access needs g_cpu written first either.
    [[gnu::always_inline]] uint8_t* plain_block(uint32_t a, uint32_t length) {
        if (inner->observer != nullptr || g_runtime_read_hook != nullptr) return nullptr;
        return gbaostrel::memory_entry::data_ram_bytes(*inner, a, length);
    }
    // The words a block load reads as read32 would serve them: EWRAM and
    // IWRAM as above, or the plain cartridge image within one region of the
    // wait tables (its first and last word under one table index).
    [[gnu::always_inline]] const uint8_t* plain_read_block(uint32_t a, uint32_t length) {
        if ((inner->observer != nullptr) | (g_runtime_read_hook != nullptr)) return nullptr;
        if (const uint8_t* p = gbaostrel::memory_entry::data_ram_bytes(*inner, a, length)) return p;
        if (a < 0x08000000u || (a >> 24) != ((a + length - 4) >> 24)) return nullptr;
        return plain_rom_.bytes(*inner, a, length);
    }
    // What the word reads of a plain block leave: the pc published to the
    // bus (pc and thumb: the loading instruction's, as g_cpu holds them) and
    // the last word on it; the writes: their count.
    void note_block_read(uint32_t last_word, uint32_t pc, bool thumb) {
        gbaostrel::memory_entry::publish_pc(*inner, pc, thumb);
        g_runtime_last_word_read = last_word;
    }
    void note_block_written(uint32_t words) { g_runtime_access_count += words; }

    // No observer, no read hook, code the prefetch buffer does not work for
    // and a buffer that counts nothing for the next fetch: the conditions
    // quiet_bytes and quiet_block share beyond the region. For code known to
    // lie outside the cartridge (kRegion) the buffer is never asked: its
    // rule changes nothing there and answers the plain fetch in every state.
    template <uint32_t kRegion = armv4t::kFromDecode>
    [[gnu::always_inline]] bool quiet_for(uint32_t pc) const {
        const bool unwatched = (inner->observer == nullptr) & (g_runtime_read_hook == nullptr);
        if constexpr (kRegion != armv4t::kFromDecode && !buffer_region(kRegion)) {
            return unwatched;
        } else {
            const uint32_t at = kRegion == armv4t::kFromDecode ? pc : kRegion << 24;
            const gba::GbaWaitStates* w = inner->waits_in_use;
            return (unwatched & (gba_prefetch_applies(w, at) == 0) &
                    ((w->prefetch_state & GBA_PREFETCH_COUNTED_MASK) == 0u)) != 0;
        }
    }
    // The fetch waits of region kRegion; a region whose waits never change
    // answers from the reset tables, as constants.
    template <uint32_t kRegion>
    [[gnu::always_inline]] uint32_t region_fetch_waits(bool thumb, bool sequential) const {
        if constexpr (gba::GbaWaitStates::fixed_region(kRegion)) {
            static constexpr gba::GbaWaitStates kReset = gba::make_reset_wait_states();
            return gba_fetch_waits(&kReset, kRegion << 24, thumb ? 1u : 0u, sequential ? 1u : 0u);
        } else {
            return gba_fetch_waits(inner->waits_in_use, kRegion << 24, thumb ? 1u : 0u,
                                   sequential ? 1u : 0u);
        }
    }
    // The regions the prefetch buffer may work for (gba_prefetch_applies).
    static constexpr bool buffer_region(uint32_t region) { return region >= 8u && region <= 13u; }

    gba::GbaBus* inner;
    const armv4t::CpuState* unsynced;
    // Set by a write into the cartridge's space (the GPIO port, the page
    // mapper, save memory), which can change what later fetches of code
    // read there; cleared by the owner.
    bool wrote_cartridge = false;
    // Set with either of the two above (sync_now forgetting `unsynced`, a
    // write into the cartridge's space): the one byte a straight run tests
    // after each step for both; the straight run sets it as it begins.
    bool left_plain = false;

private:
    // The plain cartridge image's span for inner (plain_rom_bytes).
    gba::PlainRomSpan plain_rom_;

    // The bytes of a read that the entry points would serve from RAM or the
    // cartridge image as they are (no read hook replaces them): literal
    // pools and tables in the cartridge, too, without the call.
    // With no observer and no read hook, EWRAM, IWRAM and the plain
    // cartridge are found with one region test; they read no register but
    // R15 and CPSR.T (sync_before's plain regions), so the register file
    // needs no writing first. Everything else tests as sync_before and
    // plain_bytes do.
    template <typename T>
    [[gnu::always_inline]] T read(uint32_t a, uint32_t (*entry)(uint32_t)) {
        const uint8_t* p = nullptr;
        if ((inner->observer == nullptr) & (g_runtime_read_hook == nullptr)) [[likely]] {
            p = gbaostrel::memory_entry::data_ram_bytes(*inner, a, sizeof(T));
            if (p == nullptr && a >= 0x08000000u) p = plain_rom_.bytes(*inner, a, sizeof(T));
        }
        if (p == nullptr) [[unlikely]] {
            sync_before(a);
            p = plain_bytes(a, sizeof(T));
            if (p == nullptr) return static_cast<T>(entry(a));
        }
        return quiet_load<T>(p, g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    }
    template <typename T>
    [[gnu::always_inline]] void write(uint32_t a, T v, void (*entry)(uint32_t, uint32_t)) {
        sync_before(a);
        note_write(a);
        if (inner->observer == nullptr) {
            if (uint8_t* p = gbaostrel::memory_entry::ram_bytes(*inner, a, sizeof v)) {
                quiet_store(p, v);
                return;
            }
        }
        entry(a, v);
    }
    const uint8_t* plain_bytes(uint32_t a, uint32_t width) {
        if (g_runtime_read_hook != nullptr) return nullptr;
        if (const uint8_t* p = gbaostrel::memory_entry::data_ram_bytes(*inner, a, width)) return p;
        if (a < 0x08000000u) return nullptr;
        return plain_rom_.refreshed(*inner, a, width);
    }
    void note_write(uint32_t a) {
        if (a >= 0x08000000u) [[unlikely]] {
            wrote_cartridge = true;
            left_plain = true;
        }
    }
    void sync_before(uint32_t a) {
        if (unsynced == nullptr) [[likely]]
            return;
        // EWRAM, IWRAM, palette, VRAM and OAM, and the cartridge without read
        // hooks, read no register but R15 and CPSR.T (runtime_publish_pc_to_bus).
        const uint32_t region = a >> 24;
        const bool plain = inner->observer == nullptr && g_runtime_read_hook == nullptr &&
                           ((region >= 0x02 && region <= 0x07 && region != 0x04) ||
                            (region >= 0x08 && region <= 0x0D && g_gba_rom_read16_hook == nullptr &&
                             g_gba_rom_read32_hook == nullptr));
        if (!plain) sync_now();
    }
    // Writes g_cpu from `unsynced` and forgets it (left_plain set).
    void sync_now();
};
