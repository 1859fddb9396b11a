/* Wait-state tables of the active machine, read by translated code to charge
 * its own memory cycles. This header compiles as C and as C++.
 *
 * Each table is indexed by guest address >> 24 and holds wait states (cycles
 * beyond the base cycle) of one kind of access: n16/s16 for non-sequential and
 * sequential 8- or 16-bit accesses, n32/s32 for 32-bit ones. prefetch_enabled
 * is WAITCNT bit 14; prefetch_state is the game-pak prefetch buffer (below).
 * The field order and
 * widths are fixed: translated code depends on them. */
#ifndef GBA_BUS_RUNTIME_WAITS_H
#define GBA_BUS_RUNTIME_WAITS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct GbaRuntimeWaits {
    uint8_t n16[16];
    uint8_t s16[16];
    uint8_t n32[16];
    uint8_t s32[16];
    uint32_t prefetch_enabled;
    uint32_t prefetch_state;
    /* The instruction whose closing opcode fetch last waited for the running
     * buffer's read (gba_prefetch_fetch) and the wait cycles of that fetch:
     * what gba_buffer_wait_before tells the clock. Not part of the buffer's
     * state (never saved; a load clears it). */
    uint32_t waited_fetch_pc;
    uint32_t waited_fetch_cycles;
    /* The instruction whose opcode the last fetch that waited for the
     * running buffer's read fetched, when that fetch was non-sequential by
     * its own rule (the one after a data access; 0 after a sequential one),
     * and the buffer's state that instruction's data access left, told while
     * the buffer was still reading (with GBA_PREFETCH_LATE_DATA_SET; 0
     * otherwise):
     * that access's data cycle reaches the bus a cycle after the cycle
     * counted for it (gba_prefetch_data, gba_prefetch_store_late). Not part
     * of the buffer's state (never saved; a load clears it). */
    uint32_t late_data_pc;
    uint32_t late_data_state;
    /* The buffer left running behind a branch out of the cartridge
     * (gba_prefetch_leave): the halfword it holds or reads first (0: none),
     * its state then and the CPU clock then. Not part of the buffer's state
     * (never saved; a load, a WAITCNT write and a cartridge access clear
     * it). */
    uint32_t away_head;
    uint32_t away_state;
    uint64_t away_since;
    /* The CPU clock in cycles, which the runtime that runs the CPU points
     * here for the tables in use (null: no clock, so a branch out of the
     * cartridge empties the buffer as any jump does). */
    const uint64_t* clock;
};

/* The storage of the rare cases of a jump's rule, kept out of the jumps
 * that inline it. */
#if defined(__GNUC__)
#define GBA_WAITS_RARE static __attribute__((noinline, cold, unused))
#else
#define GBA_WAITS_RARE static inline
#endif

/* Wait states of an opcode fetch at pc (Thumb state reads the 16-bit tables,
 * ARM state the 32-bit ones); none above 0x0FFFFFFF. */
static inline uint32_t gba_fetch_waits(const struct GbaRuntimeWaits* w, uint32_t pc, uint32_t thumb,
                                       uint32_t sequential) {
    const uint32_t r = pc >> 24;
    if (r > 15u) return 0;
    if (thumb) return sequential ? w->s16[r] : w->n16[r];
    return sequential ? w->s32[r] : w->n32[r];
}

/* Cycles of one data access of `width` bytes (1, 2 or 4) at `address`: the
 * base cycle and the region's wait states; SRAM's byte bus makes every
 * access there non-sequential; one cycle above 0x0FFFFFFF. */
static inline uint32_t gba_access_cycles(const struct GbaRuntimeWaits* w, uint32_t address,
                                         uint32_t width, uint32_t sequential) {
    if (address > 0x0FFFFFFFu) return 1;
    const uint32_t r = address >> 24;
    if (r >= 14u) return 1u + w->n16[r];
    if (width == 4u) return 1u + (sequential ? w->s32[r] : w->n32[r]);
    return 1u + (sequential ? w->s16[r] : w->n16[r]);
}

/* The game-pak prefetch buffer. While code runs from the cartridge with
 * WAITCNT bit 14 set, the buffer reads the code halfwords that follow the
 * CPU's last opcode fetch during every cycle the CPU leaves the cartridge bus
 * alone (internal cycles, data accesses elsewhere, fetches the buffer answers
 * itself), each read taking s16 + 1 cycles, up to 8 halfwords. A full
 * buffer pauses: it reads nothing more until a fetch finds it empty, which
 * reads the bus itself non-sequentially, as after a stop, and the buffer
 * starts again behind it. An opcode
 * fetch that finds its halfwords held costs 1 cycle; one that finds them
 * being read waits for the rest of that read. A data access to the cartridge
 * waits for the read under way, then empties and stops the buffer: the next
 * opcode fetch is a non-sequential one. A DMA transfer's cartridge access
 * stops it too; the transfer's closing cycles leave the bus free, and the
 * stopped buffer begins its next read there, non-sequentially, which the
 * next opcode fetch (or a cartridge access) then waits the rest of. A jump
 * empties it: the refill's two
 * fetches read the bus themselves and the buffer starts again behind them.
 * A B, BL or BX out of the cartridge does not: the buffer reads on while
 * the CPU runs elsewhere, and a jump back to the halfword it was reading
 * first is answered from it (gba_prefetch_leave, gba_prefetch_rejoin).
 *
 * prefetch_state packs the buffer: the halfwords held, the cycles spent on
 * the read under way, whether a cartridge data access stopped it (or a
 * paused buffer was emptied), whether it is paused since it was full, and
 * whether it is reading. 0 is the steady state: the CPU reads its opcodes
 * itself (after a jump or a stop) and the buffer starts at its next cycle
 * off the bus. GBA_PREFETCH_READING is the buffer running empty, the read
 * of the next halfword just begun, as after a fetch that waited for its
 * read. In both the next opcode fetch costs what the instruction's own
 * fetch rule counts and leaves the state as it is; they differ only for a
 * B, BL or BX to the halfword the running buffer reads, which it reads
 * along (gba_take_branch_as), and for another jump, which waits
 * the rest of the read (gba_prefetch_restart). So translated code keeps its
 * precomputed cost and asks the buffer only in the other states (bits
 * outside GBA_PREFETCH_COUNTED_MASK). The first fetch from the cartridge
 * with the buffer off (WAITCNT bit 14) puts it back in the steady state;
 * code outside the cartridge leaves the state alone (it got there by a
 * jump, which emptied it; a buffer left reading on is noted apart).
 *
 * Each instruction is charged the opcode fetch that follows its own cycles
 * (fetch_waits at the instruction): the buffer hears of the instruction's
 * internal cycles and data accesses first, then answers that fetch. That
 * fetch is the one the next instruction makes in its first cycle, before
 * its own data access; so a jump is charged, besides its refill, the fetch
 * of its target's first instruction. */
#define GBA_PREFETCH_STEADY 0u
#define GBA_PREFETCH_HELD 0x000Fu     /* halfwords held, 0..8 */
#define GBA_PREFETCH_PROGRESS 0x00F0u /* cycles spent on the read under way */
#define GBA_PREFETCH_PROGRESS_SHIFT 4u
/* Stopped by a cartridge data access; with GBA_PREFETCH_PROGRESS, the
 * cycles its next, non-sequential read has run (begun in a DMA transfer's
 * closing cycles). */
#define GBA_PREFETCH_STOPPED 0x0100u
#define GBA_PREFETCH_PAUSED 0x0200u  /* full since, reading nothing until empty */
#define GBA_PREFETCH_READING 0x0400u /* empty, its read of the next halfword just begun */
/* With GBA_PREFETCH_READING: the wait-state area of the code being read
 * (0 for 0x08/0x09, 1 for 0x0A/0x0B, 2 for 0x0C/0x0D), for a jump's wait. */
#define GBA_PREFETCH_READING_AREA 0x1800u
#define GBA_PREFETCH_READING_AREA_SHIFT 11u
/* The states in which the next opcode fetch costs what the instruction's
 * own fetch rule counts and leaves the state as it is: those whose bits
 * outside this mask are all 0. */
#define GBA_PREFETCH_COUNTED_MASK (~(GBA_PREFETCH_READING | GBA_PREFETCH_READING_AREA))
#define GBA_PREFETCH_CAPACITY 8u
/* Marks late_data_state as set (0: no data access known to reach the bus
 * late; no state of the buffer has this bit). */
#define GBA_PREFETCH_LATE_DATA_SET 0x80000000u

/* Whether the buffer works for code at pc. */
static inline uint32_t gba_prefetch_applies(const struct GbaRuntimeWaits* w, uint32_t pc) {
    const uint32_t r = pc >> 24;
    return w->prefetch_enabled != 0 && r >= 8u && r <= 13u;
}

/* s itself when it is a state the buffer can be in, else the steady state
 * (a restored snapshot of an older form held an address here). */
static inline uint32_t gba_prefetch_state_or_steady(uint32_t s) {
    if ((s & ~GBA_PREFETCH_PROGRESS) == GBA_PREFETCH_STOPPED)
        return ((s & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT) <= 8u
                   ? s
                   : GBA_PREFETCH_STEADY;
    const uint32_t held = s & GBA_PREFETCH_HELD;
    const uint32_t progress = (s & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT;
    if ((s & ~GBA_PREFETCH_READING_AREA) == GBA_PREFETCH_READING)
        return (s & GBA_PREFETCH_READING_AREA) <= (2u << GBA_PREFETCH_READING_AREA_SHIFT)
                   ? s
                   : GBA_PREFETCH_STEADY;
    if (s & GBA_PREFETCH_PAUSED) {
        /* Paused: something held, no read under way. */
        if (s & ~(GBA_PREFETCH_PAUSED | GBA_PREFETCH_HELD)) return GBA_PREFETCH_STEADY;
        return held >= 1u && held <= GBA_PREFETCH_CAPACITY ? s : GBA_PREFETCH_STEADY;
    }
    if (s & ~(GBA_PREFETCH_HELD | GBA_PREFETCH_PROGRESS)) return GBA_PREFETCH_STEADY;
    if (held > GBA_PREFETCH_CAPACITY || progress > 8u) return GBA_PREFETCH_STEADY;
    if (held == GBA_PREFETCH_CAPACITY && progress != 0u) return GBA_PREFETCH_STEADY;
    return s;
}

/* Cycles left of the read under way (0 when none is: between reads, paused,
 * or stopped before its next read began). */
static inline uint32_t gba_prefetch_read_left(const struct GbaRuntimeWaits* w, uint32_t r,
                                              uint32_t st) {
    const uint32_t progress = (st & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT;
    if (st & (GBA_PREFETCH_STOPPED | GBA_PREFETCH_PAUSED))
        return (st & GBA_PREFETCH_PAUSED) || progress == 0u ? 0u : 1u + w->n16[r] - progress;
    return progress ? 1u + w->s16[r] - progress : 0u;
}

/* The buffer in state st reads on for `cycles` cycles in region r; returns
 * the new state. A full buffer reads nothing until a fetch takes from it. */
static inline uint32_t gba_prefetch_run(const struct GbaRuntimeWaits* w, uint32_t r, uint32_t st,
                                        uint32_t cycles) {
    if (st & (GBA_PREFETCH_STOPPED | GBA_PREFETCH_PAUSED)) {
        if (st & GBA_PREFETCH_PAUSED) return st;
        /* A stopped buffer reads on only once its next read has begun; that
         * one is non-sequential, the ones behind it sequential. */
        const uint32_t left = gba_prefetch_read_left(w, r, st);
        if (left == 0u) return st;
        if (cycles < left) return st + (cycles << GBA_PREFETCH_PROGRESS_SHIFT);
        cycles -= left;
        st = 1u;
    }
    uint32_t held = st & GBA_PREFETCH_HELD;
    if (held >= GBA_PREFETCH_CAPACITY) return GBA_PREFETCH_PAUSED | held;
    uint32_t progress = (st & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT;
    const uint32_t length = 1u + w->s16[r];
    while (cycles > 0u) {
        const uint32_t left = length - progress;
        if (cycles < left) {
            progress += cycles;
            break;
        }
        cycles -= left;
        progress = 0;
        held += 1;
        if (held == GBA_PREFETCH_CAPACITY) return GBA_PREFETCH_PAUSED | held;
    }
    const uint32_t out = held | (progress << GBA_PREFETCH_PROGRESS_SHIFT);
    return out ? out : (st & (GBA_PREFETCH_READING | GBA_PREFETCH_READING_AREA));
}

/* The instruction at pc makes a data access at `address` after `cycles` of
 * its own off the cartridge bus were already told, or spends `cycles` off it
 * (internal cycles, an access elsewhere): a cartridge address waits for the
 * read under way and stops the buffer, anything else lets it read on.
 * Returns the cycles the instruction waits beyond its own count. */
static inline uint32_t gba_prefetch_data(struct GbaRuntimeWaits* w, uint32_t cycles,
                                         uint32_t address, uint32_t pc) {
    /* A cartridge access from code elsewhere stops a buffer left running
     * (gba_prefetch_leave). */
    if ((address >> 24) - 8u < 8u) w->away_head = 0;
    if (!gba_prefetch_applies(w, pc)) return 0;
    const uint32_t st = w->prefetch_state;
    if ((address >> 24) - 8u < 8u) {
        w->prefetch_state = GBA_PREFETCH_STOPPED;
        return gba_prefetch_read_left(w, pc >> 24, st);
    }
    const uint32_t after = gba_prefetch_run(w, pc >> 24, st, cycles);
    w->prefetch_state = after;
    /* The access of the instruction whose opcode a non-sequential fetch
     * waited for, the buffer still reading as that fetch left it. */
    if (w->late_data_pc == pc && (st & ~GBA_PREFETCH_READING_AREA) == GBA_PREFETCH_READING)
        w->late_data_state = after | GBA_PREFETCH_LATE_DATA_SET;
    return 0;
}

/* Wait states of the opcode fetch that follows the instruction at pc, whose
 * own fetch rule counts `sequential` (1) or non-sequential (0) waits. Through
 * the buffer for cartridge code with the buffer on; the plain fetch waits
 * elsewhere and in the steady state. Updates the buffer. */
static inline uint32_t gba_prefetch_fetch(struct GbaRuntimeWaits* w, uint32_t pc, uint32_t thumb,
                                          uint32_t sequential) {
    const uint32_t st = w->prefetch_state;
    const uint32_t r = pc >> 24;
    if ((st & GBA_PREFETCH_COUNTED_MASK) == 0u || r < 8u || r > 13u)
        return gba_fetch_waits(w, pc, thumb, sequential);
    w->prefetch_state = GBA_PREFETCH_STEADY;
    if (w->prefetch_enabled == 0) return gba_fetch_waits(w, pc, thumb, sequential);
    if (st & GBA_PREFETCH_STOPPED) {
        /* Non-sequential; a read the stopped buffer has begun there is part
         * of it already. */
        const uint32_t progress = (st & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT;
        return (thumb ? w->n16[r] : w->n32[r]) - progress;
    }
    const uint32_t need = thumb ? 1u : 2u;
    if (((pc + 4u * need) & 0x1FFFFu) == 0u) {
        /* A fetch at a 128 KiB boundary: the buffer reads on over it, but a
         * sequential read there does not return that code, so nothing it
         * holds from there on can answer the fetch. The buffer begins its
         * next read in the fetch's cycle, as for a fetch it answers (unless
         * it is paused); the fetch waits for that read, or the rest of the
         * one under way, then reads the bus itself non-sequentially, and the
         * buffer starts again behind it. */
        const uint32_t progress = (st & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT;
        const uint32_t busy = (st & GBA_PREFETCH_PAUSED) ? 0u : 1u + w->s16[r] - progress;
        return busy + (thumb ? w->n16[r] : w->n32[r]);
    }
    const uint32_t held = st & GBA_PREFETCH_HELD;
    if (st & GBA_PREFETCH_PAUSED) {
        /* One cycle from what the paused buffer holds; once that is all of
         * it, the next fetch reads the bus non-sequentially (as after a
         * stop). A fetch it cannot fully answer reads the rest itself. */
        if (held >= need) {
            w->prefetch_state = held > need ? st - need : GBA_PREFETCH_STOPPED;
            return 0;
        }
        return w->n16[r];
    }
    if (held >= need) {
        /* One cycle; the bus stays free for the buffer meanwhile. */
        w->prefetch_state = gba_prefetch_run(w, r, st - need, 1u);
        return 0;
    }
    /* Wait for the read under way, and for one more halfword of an ARM
     * opcode when the buffer held none; the buffer reads on behind it. */
    w->prefetch_state = GBA_PREFETCH_READING | (((r - 8u) >> 1) << GBA_PREFETCH_READING_AREA_SHIFT);
    const uint32_t progress = (st & GBA_PREFETCH_PROGRESS) >> GBA_PREFETCH_PROGRESS_SHIFT;
    uint32_t cycles = 1u + w->s16[r] - progress;
    if (need - held == 2u) cycles += 1u + w->s16[r];
    w->waited_fetch_pc = pc;
    w->waited_fetch_cycles = cycles - 1u;
    w->late_data_pc = sequential ? 0u : pc + 2u * need;
    w->late_data_state = 0;
    return cycles - 1u;
}

/* Whether the store made now (the buffer in the state it is in) is the data
 * access that reaches the bus a cycle late: the one an instruction makes
 * whose opcode was the non-sequential fetch that waited for the buffer
 * running empty, the buffer not moved since (late_data_state). Asked once
 * per store: the answer is forgotten. */
static inline uint32_t gba_prefetch_store_late(struct GbaRuntimeWaits* w) {
    const uint32_t late =
        w->late_data_state == (w->prefetch_state | GBA_PREFETCH_LATE_DATA_SET) ? 1u : 0u;
    w->late_data_state = 0;
    return late;
}

/* The cycles the opcode fetch that closed the instruction before the one at
 * pc (state thumb) waited for the running buffer's read: nonzero only when
 * the buffer is reading (GBA_PREFETCH_READING, which only such a fetch leaves
 * or keeps) for cartridge code. The fetch that found the buffer short of
 * halfwords noted its wait (gba_prefetch_fetch); one in the reading state
 * waited its whole plain sequential fetch. */
static inline uint32_t gba_buffer_wait_before(const struct GbaRuntimeWaits* w, uint32_t pc,
                                              uint32_t thumb) {
    if ((w->prefetch_state & ~GBA_PREFETCH_READING_AREA) != GBA_PREFETCH_READING ||
        !gba_prefetch_applies(w, pc))
        return 0;
    if (w->waited_fetch_pc == pc - (thumb ? 2u : 4u)) return w->waited_fetch_cycles;
    return gba_fetch_waits(w, pc, thumb, 1u);
}

/* The change gba_prefetch_fetch makes to the instruction's own count of the
 * fetch (0 in the steady state): what translated code adds to its
 * precomputed cost. */
static inline int32_t gba_prefetch_fetch_change(struct GbaRuntimeWaits* w, uint32_t pc,
                                                uint32_t thumb, uint32_t sequential) {
    const uint32_t counted = gba_fetch_waits(w, pc, thumb, sequential);
    return (int32_t)gba_prefetch_fetch(w, pc, thumb, sequential) - (int32_t)counted;
}

/* Pipeline refill after a jump to `target` in the given state: the
 * non-sequential and the sequential fetch that restart the pipeline there. */
static inline uint32_t gba_refill_waits(const struct GbaRuntimeWaits* w, uint32_t target,
                                        uint32_t thumb) {
    return gba_fetch_waits(w, target, thumb, 0) + gba_fetch_waits(w, target, thumb, 1);
}

/* Wait states of a jump to `target`: the refill, and the sequential fetch
 * that follows it (each instruction is charged the fetch after its own
 * cycles, and after a jump that fetch is at the target). */
static inline uint32_t gba_jump_waits(const struct GbaRuntimeWaits* w, uint32_t target,
                                      uint32_t thumb) {
    return gba_refill_waits(w, target, thumb) + gba_fetch_waits(w, target, thumb, 1);
}

/* A jump to `target` empties the buffer. Its refill reads the cartridge bus
 * non-sequentially, so a jump into the cartridge first waits for the read
 * under way, as a cartridge data access does. A jump taken while the buffer
 * is reading (its read begun by the fetch that waited for the one before)
 * waits for the rest of that read, s16 cycles, wherever it goes; a B or BL
 * does not (gba_take_branch). Returns
 * that wait. */
static inline uint32_t gba_prefetch_restart(struct GbaRuntimeWaits* w, uint32_t target) {
    const uint32_t st = w->prefetch_state;
    w->prefetch_state = GBA_PREFETCH_STEADY;
    if (st & GBA_PREFETCH_STOPPED)
        return (target >> 24) - 8u < 6u ? gba_prefetch_read_left(w, target >> 24, st) : 0u;
    if (st & GBA_PREFETCH_READING)
        return w
            ->s16[8u + 2u * ((st & GBA_PREFETCH_READING_AREA) >> GBA_PREFETCH_READING_AREA_SHIFT)];
    if ((target >> 24) - 8u >= 6u) return 0;
    return gba_prefetch_read_left(w, target >> 24, st);
}

/* A B, BL or BX at pc (state from_thumb) leaves the cartridge. The buffer
 * is not emptied by it: its refill and the code out there leave the
 * cartridge bus alone, so the buffer reads on from the halfword after the
 * branch's first-cycle fetch (pc + 3 widths) while the CPU runs elsewhere,
 * up to its 8 halfwords. gba_take_jump charges the branch as it charges any
 * jump; this notes where and when the buffer was left, for a jump back to
 * that halfword (gba_prefetch_rejoin). A stopped buffer reads nothing more
 * and is not noted. */
GBA_WAITS_RARE void gba_prefetch_leave(struct GbaRuntimeWaits* w, uint32_t pc,
                                       uint32_t from_thumb) {
    if (w->clock == 0 || !gba_prefetch_applies(w, pc) || (w->prefetch_state & GBA_PREFETCH_STOPPED))
        return;
    w->away_head = pc + (from_thumb ? 6u : 12u);
    /* Reading, the buffer holds nothing and its read of the head has begun:
     * the run from an empty buffer counts that read. */
    w->away_state = w->prefetch_state & ~(GBA_PREFETCH_READING | GBA_PREFETCH_READING_AREA);
    w->away_since = *w->clock;
}

/* A jump from outside the cartridge to the halfword the buffer was left
 * reading first (gba_prefetch_leave): the buffer has read on for every cycle
 * since, and answers the jump's three fetches (the target's two and the
 * closing one) as it answers any fetch (gba_prefetch_fetch), waiting for a
 * read under way where it holds too little. A buffer that has not begun to
 * read in that time holds nothing: the jump refills from the bus. Returns
 * the wait states of the three fetches. */
static inline uint32_t gba_prefetch_rejoin(struct GbaRuntimeWaits* w, uint32_t target,
                                           uint32_t thumb) {
    const uint64_t away = *w->clock - w->away_since;
    /* Past 8 reads of at most 9 cycles the buffer is full whatever the rest. */
    const uint32_t cycles = away > 255u ? 255u : (uint32_t)away;
    w->prefetch_state = gba_prefetch_run(w, target >> 24, w->away_state, cycles);
    if (w->prefetch_state == GBA_PREFETCH_STEADY) return gba_jump_waits(w, target, thumb);
    const uint32_t width = thumb ? 2u : 4u;
    uint32_t waits = gba_prefetch_fetch(w, target - 2u * width, thumb, 1u);
    waits += gba_prefetch_fetch(w, target - width, thumb, 1u);
    waits += gba_prefetch_fetch(w, target, thumb, 1u);
    return waits;
}

/* gba_take_jump while a buffer left running is noted (gba_prefetch_leave):
 * a jump into the cartridge ends the time away; to the halfword the buffer
 * was left reading first, the buffer answers it (gba_prefetch_rejoin). */
GBA_WAITS_RARE uint32_t gba_take_jump_while_away(struct GbaRuntimeWaits* w, uint32_t target,
                                                 uint32_t thumb) {
    if ((target >> 24) - 8u < 6u) {
        const uint32_t head = w->away_head;
        w->away_head = 0;
        if (head == target && w->prefetch_enabled != 0)
            return gba_prefetch_rejoin(w, target, thumb);
    }
    const uint32_t wait = gba_prefetch_restart(w, target);
    return wait + gba_jump_waits(w, target, thumb);
}

/* A jump taken: it empties the prefetch buffer and costs gba_jump_waits
 * and the buffer's wait (gba_prefetch_restart), or ends a time away from
 * the cartridge (gba_take_jump_while_away). Translated code, overlays, the
 * runtime's own jumps and the console's bus for the interpreter all charge
 * jumps with it. */
static inline uint32_t gba_take_jump(struct GbaRuntimeWaits* w, uint32_t target, uint32_t thumb) {
    if (w->away_head != 0u) return gba_take_jump_while_away(w, target, thumb);
    const uint32_t wait = gba_prefetch_restart(w, target);
    return wait + gba_jump_waits(w, target, thumb);
}

/* gba_take_jump into the cartridge (0x08000000-0x0DFFFFFF) with the buffer
 * in a state that counts nothing (steady or reading: no bit outside
 * GBA_PREFETCH_COUNTED_MASK): none left away, gba_prefetch_restart's wait
 * is the reading buffer's s16 or none, and the jump's waits are found by
 * region alone. */
static inline uint32_t gba_take_counted_jump_into_cartridge(struct GbaRuntimeWaits* w,
                                                            uint32_t target, uint32_t thumb) {
    if (w->away_head != 0u) return gba_take_jump_while_away(w, target, thumb);
    const uint32_t st = w->prefetch_state;
    const uint32_t r = target >> 24;
    w->prefetch_state = GBA_PREFETCH_STEADY;
    const uint32_t wait = (st & GBA_PREFETCH_READING)
                              ? w->s16[8u + 2u * ((st & GBA_PREFETCH_READING_AREA) >>
                                                  GBA_PREFETCH_READING_AREA_SHIFT)]
                              : 0u;
    if (thumb) return wait + w->n16[r] + 2u * w->s16[r];
    return wait + w->n32[r] + 2u * w->s32[r];
}

/* A branch taken by the instruction at pc (state from_thumb) to `target`.
 * Its first cycle's fetch (pc + 2 widths) is the closing fetch the
 * instruction before it was charged, so the buffer now holds, or reads, the
 * halfwords from pc + 3 widths on. The branch is charged the target's two
 * fetches and the fetch after them, which the hardware makes in the first
 * cycle of the instruction at the target, before that instruction's data
 * access. When the target, in the same state, is among the halfwords the
 * buffer holds, the buffer keeps them: the halfwords before the target are
 * dropped and the three fetches are answered from it. Otherwise the jump
 * empties it (gba_take_jump), whose three fetches read the bus at the
 * target. A BX (exchange 1) may change the state: the target's fetches
 * take its width. Where it refills, it waits as any jump other than a B or
 * BL does for the read a running empty buffer has begun
 * (gba_prefetch_restart). Returns the wait states of the three fetches. */
static inline uint32_t gba_take_branch_as(struct GbaRuntimeWaits* w, uint32_t pc,
                                          uint32_t from_thumb, uint32_t target, uint32_t thumb,
                                          uint32_t exchange) {
    if ((target >> 24) - 8u >= 6u) gba_prefetch_leave(w, pc, from_thumb);
    const uint32_t st = w->prefetch_state;
    /* the first halfword the buffer holds or reads */
    const uint32_t next = pc + (from_thumb ? 6u : 12u);
    const uint32_t width = thumb ? 2u : 4u;
    const uint32_t need = width / 2u;
    /* Running empty, the buffer holds nothing: only a branch to its next
     * read is answered along with it (the most common state at a branch). */
    if ((st & ~GBA_PREFETCH_READING_AREA) == GBA_PREFETCH_READING && target - next > 1u) {
        if (!exchange) w->prefetch_state = GBA_PREFETCH_STEADY; /* without the reading wait */
        return gba_take_jump(w, target, thumb);
    }
    if (st != GBA_PREFETCH_STEADY && !(st & GBA_PREFETCH_STOPPED) && gba_prefetch_applies(w, pc) &&
        target >= next && (target >> 17) == (pc >> 17)) {
        const uint32_t skip = (target - next) / 2u;
        if (need + skip <= (st & GBA_PREFETCH_HELD)) {
            /* The buffer holds the target: the halfwords before it go, and
             * the three fetches come from it. */
            w->prefetch_state -= skip;
            uint32_t waits = gba_prefetch_fetch(w, target - 2u * width, thumb, 1u);
            waits += gba_prefetch_fetch(w, target - width, thumb, 1u);
            waits += gba_prefetch_fetch(w, target, thumb, 1u);
            return waits;
        }
        if (skip == 0u && !(st & GBA_PREFETCH_PAUSED)) {
            /* The target is the opcode the buffer reads now, with nothing
             * held before it: the CPU fetches it non-sequentially while the
             * buffer reads on sequentially, and the buffer answers the
             * fetches after it. */
            const uint32_t r = target >> 24;
            const uint32_t fetch = thumb ? w->n16[r] : w->n32[r];
            const uint32_t along =
                gba_prefetch_run(w, r, st & ~GBA_PREFETCH_READING_AREA, 1u + fetch);
            const uint32_t held = along & GBA_PREFETCH_HELD;
            /* The target's own halfwords go; a buffer slower than the
             * fetch restarts behind it. */
            if (held < need)
                w->prefetch_state = GBA_PREFETCH_STEADY;
            else if (held == need && (along & GBA_PREFETCH_PAUSED))
                w->prefetch_state = GBA_PREFETCH_STOPPED;
            else
                w->prefetch_state = along - need;
            uint32_t waits = fetch;
            waits += gba_prefetch_fetch(w, target - width, thumb, 1u);
            waits += gba_prefetch_fetch(w, target, thumb, 1u);
            return waits;
        }
    }
    /* A branch elsewhere refills as a jump; a B or BL without the reading
     * buffer's wait (gba_prefetch_restart). */
    if ((st & GBA_PREFETCH_READING) && !exchange) w->prefetch_state = GBA_PREFETCH_STEADY;
    return gba_take_jump(w, target, thumb);
}

/* A B or BL taken by the instruction at pc (gba_take_branch_as). */
static inline uint32_t gba_take_branch(struct GbaRuntimeWaits* w, uint32_t pc, uint32_t from_thumb,
                                       uint32_t target, uint32_t thumb) {
    return gba_take_branch_as(w, pc, from_thumb, target, thumb, 0u);
}

/* A BX taken by the instruction at pc (gba_take_branch_as). */
static inline uint32_t gba_take_exchange(struct GbaRuntimeWaits* w, uint32_t pc,
                                         uint32_t from_thumb, uint32_t target, uint32_t thumb) {
    return gba_take_branch_as(w, pc, from_thumb, target, thumb, 1u);
}

/* Whether a B or BL at pc to `target` leaves the buffer's rule nothing to
 * do: in the steady and the reading state (no bit outside
 * GBA_PREFETCH_COUNTED_MASK), a branch to any target but the halfwords the
 * running buffer reads next refills as a jump with no wait for the buffer
 * and leaves the buffer steady, so gba_take_branch's answer is
 * gba_jump_waits's. A constant target folds the first test. */
static inline int gba_branch_is_plain_jump(const struct GbaRuntimeWaits* w, uint32_t pc,
                                           uint32_t from_thumb, uint32_t target) {
    const uint32_t next = pc + (from_thumb ? 6u : 12u);
    return (target - next > 1u) & ((w->prefetch_state & GBA_PREFETCH_COUNTED_MASK) == 0u);
}

/* The second half of a Thumb BL at pc, which jumps to `target` (Thumb).
 * Its target is most often far away and refills as any jump does
 * (gba_take_jump). Only a target that is the buffer's head (pc + 6, the
 * halfword after the closing fetch) is answered as a B or BL is
 * (gba_take_branch): one halfword further, with the buffer holding it, the
 * second half still refills. Translated code, overlays and the console's
 * bus for the interpreter all charge the second half with it. */
static inline uint32_t gba_take_bl_second_half(struct GbaRuntimeWaits* w, uint32_t pc,
                                               uint32_t target) {
    if (target == pc + 6u) return gba_take_branch(w, pc, 1u, target, 1u);
    return gba_take_jump(w, target, 1u);
}

#ifndef __cplusplus
/* C sees the data; C++ sees the same object as gba::GbaWaitStates
 * (gba/bus/wait_states.h), which adds only member functions. */
extern struct GbaRuntimeWaits g_runtime_waits;
#endif

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && !defined(GBAOSTREL_OVERLAY_RUNTIME_ARM_H) /* overlays: data only */
#include "gba/bus/wait_states.h"
#endif

#endif
