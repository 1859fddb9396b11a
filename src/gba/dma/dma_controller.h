// The DMA controller: the four channels of the I/O block and the occasions
// that start them.
//
// A unit asks for a transfer by its occasion: the enabling write to a
// channel's control (immediate), the start of VBlank, the HBlank of a visible
// line, or a sound FIFO wanting data. A request arms the channels it concerns;
// an armed channel owns the bus until its transfer ends, a higher-priority
// channel (lower number) taking over between units.
//
// The controller keeps no state of its own: it is a view over the `dma_*`
// fields of the gba::GbaIo it is made for (the internal address registers and
// statistics saved in IO_0, the armed mask and the transfers in progress), so
// making one costs nothing and any number of them see the same channels.
//
// When the I/O block is the one whose owner steps its transfers
// (set_dma_stepped_io), the owner steps them between CPU instructions while
// `dma_armed` is nonzero, letting each access's cycles pass before the access
// takes effect; otherwise the transfers run at once and their cycles go to
// `dma_stolen_cycles`.
#pragma once

#include <cstdint>

#include "gba/io/io_register_offsets.h"

namespace gba {

class GbaIo;

// What starts a transfer. The values of VBlank, HBlank and the sound FIFO are
// the start timing a channel's CNT_H holds in bits 12-13 for them.
enum class DmaOccasion : uint8_t { kImmediate = 0, kVBlank = 1, kHBlank = 2, kSoundFifo = 3 };

// The transfer of one armed channel. Not part of the saved state: the owner
// runs every armed transfer to its end before the next instruction, except a
// sound FIFO transfer still waiting for the bus, which GbaIo::dma_fifo_wait
// keeps (restore_fifo_waits makes it again after a load), and transfers put
// off to the next instruction's end, which GbaIo::dma_deferred keeps
// (restore_deferred).
struct DmaTransfer {
    enum Phase : uint8_t { kReadNext = 0, kWriteNext = 1, kClosingNext = 2, kStartNext = 3 };

    uint32_t src = 0;
    uint32_t dst = 0;
    uint32_t start_dst = 0;
    uint32_t count = 0;
    uint32_t done = 0;
    uint32_t value = 0;
    uint32_t read_from = 0;
    uint64_t requested_at = 0;  // the device cycle of the request
    uint16_t cnt_h = 0;
    uint8_t unit = 2;
    DmaOccasion occasion = DmaOccasion::kImmediate;
    Phase phase = kReadNext;
    uint8_t src_seq = 0;  // the next read is sequential
    uint8_t dst_seq = 0;  // the next write is sequential
};

class DmaController {
public:
    // Each channel's registers, 12 bytes apart from DMA0SAD: source,
    // destination, count (CNT_L) and control (CNT_H).
    static constexpr uint32_t kChannelStride = 12;
    static constexpr uint32_t kCountOffset = 8;
    static constexpr uint32_t kControlOffset = 10;
    static constexpr uint32_t channel_base(int ch) {
        return io_reg::kDma0Sad + kChannelStride * static_cast<uint32_t>(ch);
    }
    static constexpr uint32_t control_offset(int ch) { return channel_base(ch) + kControlOffset; }

    // CNT_H's enable bit, and the internal cycles that end a transfer.
    static constexpr uint16_t kEnableBit = 0x8000;
    static constexpr uint32_t kClosingCycles = 2;

    explicit DmaController(GbaIo& io) : io_(io) {}

    // Requests, one per occasion.
    // A channel's CNT_H was enabled with immediate timing.
    void request_immediate(int channel);
    // VBlank begins: every enabled channel with VBlank timing.
    void request_vblank();
    // A visible line's HBlank: every enabled channel with HBlank timing.
    void request_hblank();
    // Whether request_hblank would arm anything: a channel's CNT_H in the
    // I/O registers `regs` enabled with HBlank timing. The four controls'
    // high bytes are tested as one word, so a line with no such channel costs
    // one test, and the answer comes from the registers themselves (whatever
    // wrote them: a control write, a byte write, a state load or copy).
    static bool hblank_channel_enabled(const uint8_t* regs) {
        // CNT_H bits 15 (enable) and 12-13 (timing) are bits 7 and 4-5 of
        // the high byte; HBlank timing is 2.
        const auto high = [regs](int ch) { return uint32_t{regs[control_offset(ch) + 1]}; };
        const uint32_t word = high(0) | high(1) << 8 | high(2) << 16 | high(3) << 24;
        // A byte of `miss` is zero where that channel is enabled for HBlank.
        const uint32_t miss = (word & 0xB0B0B0B0u) ^ 0xA0A0A0A0u;
        return ((miss - 0x01010101u) & ~miss & 0x80808080u) != 0;
    }
    // Sound FIFO A (channel 1) or B (channel 2) wants data; only a channel
    // enabled with sound timing and 32-bit units answers, and one still armed
    // loses the request (arm). In line: every FIFO timer overflow that finds
    // its FIFO wanting asks it, and most find nothing to arm.
    void request_sound_fifo(int channel);
    // Whether a sound FIFO request arms `channel` whose CNT_H is `cnt_h`:
    // channel 1 or 2, enabled (bit 15), with sound timing (bits 12-13 = 3)
    // and 32-bit units (bit 10). In line: the timers' request search asks it
    // for both FIFOs.
    static bool answers_sound_fifo(int channel, uint16_t cnt_h) {
        constexpr uint16_t kAnswering = kEnableBit | 0x3000 | 0x0400;
        return (channel == 1 || channel == 2) && (cnt_h & kAnswering) == kAnswering;
    }

    // A halfword write of CNT_H: stores it, and an enabling write latches the
    // internal addresses and, with immediate timing, requests the transfer.
    void write_control(int channel, uint16_t value);

    // Cycles of a whole transfer of `count` units, as the bus times them.
    uint32_t cycle_cost(uint32_t source, uint32_t destination, bool words, uint32_t count) const;

    // One bus access (a unit's read or write) or the closing internal
    // cycles of the armed channel in charge: begin_step chooses it and
    // returns its cycles (0 when nothing is armed), finish_step makes it,
    // once its cycles have passed. step does both at once. `now` is the
    // device cycle the bus is free at (the owner's clock); a sound FIFO
    // transfer takes the bus only kSoundFifoLead cycles after its request.
    // `beside_cpu`: the step's first cycles pass beside the CPU's internal
    // cycles (dma_beside_cpu, dma_beside_next_cpu), which count a sound
    // FIFO's lead from GbaIo::dma_request_cycle: it pays its starting cycles.
    static constexpr uint64_t kNowUnknown = ~uint64_t{0};
    static constexpr uint64_t kSoundFifoLead = 3;
    uint32_t begin_step(uint64_t now = kNowUnknown, bool beside_cpu = false);
    // Whether an armed transfer takes the bus at `now` (one that does not
    // waits for a later instruction boundary).
    bool wants_bus(uint64_t now) const;
    void finish_step();
    uint32_t step();
    // Whether the access chosen by begin_step reads or writes the I/O
    // block, so that the devices can be brought up to date first.
    bool pending_touches_io() const;
    // Whether that access reads or writes the cartridge.
    bool pending_touches_cartridge() const;
    // The address that access reads or writes; 0 for none (starting or
    // closing cycles, no access chosen). Asked before every step of the
    // active machine's transfers, so defined in place (gba_io.h).
    inline uint32_t pending_address() const;
    // Whether it is a transfer's closing cycles, which leave the bus free.
    bool pending_closes() const;
    // Whether the armed run was asked for by the store that enabled a
    // channel with immediate timing, at that store's end.
    bool asked_by_enabling_store() const;
    // Runs every armed transfer to its end; the cycles go to dma_stolen_cycles.
    void run_armed();

    // The step of a halted CPU's sound FIFO transfer that is the only one
    // armed, reading work RAM and writing the I/O block: begin_step's choice
    // and cycles without its general search for the channel in charge, and
    // finish_step's unit without its general tests. A sound FIFO's four words
    // come every few samples while the CPU sleeps, the commonest DMA work.
    // begin_lone_fifo_step returns false and changes nothing where begin_step
    // would choose otherwise or do more (another channel armed, the CPU
    // running, a channel switched off, a unit resumed after another
    // channel's, an address outside work RAM and the I/O block, no known
    // `now`): the caller takes begin_step then. `touches_io`: the step is a
    // word's write (pending_touches_io). finish_lone_fifo_step makes the
    // step it chose, as finish_step does; `bus_unobserved`: no observer is
    // installed on the bus; `read_work_ram(address)` answers the bus's read32
    // of a word in work RAM. Both in place (gba_io.h), in the runtime's step
    // loop: four words make ten steps.
    [[gnu::always_inline]] inline bool begin_lone_fifo_step(uint64_t now, uint32_t& cycles,
                                                            bool& touches_io);
    template <typename ReadWorkRam>
    [[gnu::always_inline]] inline void finish_lone_fifo_step(bool bus_unobserved,
                                                             ReadWorkRam read_work_ram);
    // The same transfer taken whole from its start, for a caller that knows
    // no step of it would catch the devices up: lone_fifo_transfer_ahead
    // answers the channel whose transfer begin_lone_fifo_step would take
    // through every step, a sound FIFO transfer not yet begun whose four
    // words come from one work RAM region and go to FIFO A or B (0x040000A0,
    // 0x040000A4) with a sound unit to take them, or -1; `source` and
    // `destination` are its first word's addresses.
    // begin_lone_fifo_transfer makes its start's step, and
    // move_lone_fifo_word a word's read and write steps (in order, the four
    // of them), as finish_lone_fifo_step makes them on an unobserved bus,
    // and close_lone_fifo_transfer its closing step once its cycles have
    // passed. `now` as for begin_step; `read_work_ram` as for
    // finish_lone_fifo_step.
    // fifo_lead_left: a sound FIFO transfer's starting cycles at `now`,
    // what is left of its lead.
    [[gnu::always_inline]] inline int lone_fifo_transfer_ahead(uint64_t now, uint32_t& source,
                                                               uint32_t& destination) const;
    [[gnu::always_inline]] inline uint32_t fifo_lead_left(int channel, uint64_t now) const;
    [[gnu::always_inline]] inline void begin_lone_fifo_transfer(int channel);
    template <typename ReadWorkRam>
    [[gnu::always_inline]] inline void move_lone_fifo_word(int channel, ReadWorkRam read_work_ram);
    [[gnu::always_inline]] inline void close_lone_fifo_transfer(int channel);
    // The four moves in one, where the FIFO takes the words at once
    // (GbaIo::write_sound_fifo_words); false, moving nothing, otherwise.
    template <typename ReadWorkRam>
    [[gnu::always_inline]] inline bool move_lone_fifo_words(int channel, ReadWorkRam read_work_ram);
    // Whether the step begun writes a word to a sound FIFO register
    // (0x040000A0, 0x040000A4): such a write reads no device's state but the
    // FIFO's own.
    [[gnu::always_inline]] inline bool pending_writes_sound_fifo() const;

    // The I/O block is going away: it stops being the stepped one.
    void release_stepping();

    // After a state load: arms again the sound FIFO transfers the state
    // holds as waiting for the bus (GbaIo::dma_fifo_wait), the channels that
    // no longer answer a FIFO dropping theirs.
    void restore_fifo_waits();
    // After a run that left sound FIFO transfers waiting for the bus: the
    // next run counts from the earliest of their requests
    // (GbaIo::dma_request_cycle).
    void rebase_request();
    // Whether GbaIo::dma_request_cycle is a waiting sound FIFO transfer's.
    bool sound_fifo_requested_first() const;

    // A run of transfers asked for at the very cycle `cpu_end` the CPU's
    // instruction ends came with the next instruction's first cycle: that
    // instruction runs first, and the run takes the bus at its end as one
    // asked for during it (its starting cycles and the internal cycles
    // beside it as dma_beside_cpu and dma_beside_next_cpu count them). A
    // halted CPU's bus is free at once, and a sound FIFO keeps its own lead.
    // Returns whether the run waits so; its channels are kept
    // (GbaIo::dma_deferred, saved) until the next run, which ends the wait
    // whatever it does.
    bool put_off_to_next_instruction(uint64_t cpu_end);
    // A sound FIFO's request that came more than kClosingFetchGrace cycles
    // into the closing opcode fetch of the CPU's instruction (ending at
    // device cycle `cpu_end`, `fetch` cycles counted for that fetch, 0 when
    // unknown) reaches the bus too late for that instruction's end: its
    // transfer, still waiting, takes the bus at the next instruction's end.
    static constexpr uint64_t kClosingFetchGrace = 2;
    bool misses_closing_fetch(uint64_t cpu_end, uint32_t fetch) const;
    // After a state load: arms again the transfers the state holds as put
    // off to the next instruction, the channels no longer set for VBlank or
    // HBlank dropping theirs.
    void restore_deferred();

private:
    template <typename ReadWorkRam>
    [[gnu::always_inline]] inline uint32_t read_lone_fifo_word(int channel,
                                                               ReadWorkRam read_work_ram);
    static uint32_t source_control(uint16_t cnt_h) { return (cnt_h >> 7) & 3; }
    // The address a unit later: control 0 (and 3 where it counts up)
    // increments, 1 decrements, 2 (and 3 where it is fixed) stays.
    static uint32_t step_address(uint32_t address, uint32_t control, uint32_t unit,
                                 bool control3_counts) {
        switch (control) {
            case 0:
                return address + unit;
            case 1:
                return address - unit;
            case 3:
                return control3_counts ? address + unit : address;
            default:
                return address;
        }
    }
    // A sound FIFO transfer's source step per word (step_address's for
    // words, control 3 counting up), added modulo 2^32: 4, -4 or 0. Read
    // from a table: each refill asks it twice.
    static uint32_t fifo_source_stride(uint16_t cnt_h) {
        static constexpr uint32_t kStrides[4] = {4, 0u - 4, 0, 4};
        return kStrides[source_control(cnt_h)];
    }
    static bool in_io_block(uint32_t address) { return (address >> 24) == 0x04; }
    static bool in_work_ram(uint32_t address) { return (address >> 24) - 0x02u < 2u; }

    void request_timed(DmaOccasion occasion);
    void arm(int channel, DmaOccasion occasion);
    void set_up(int channel, DmaOccasion occasion);
    void finish(int channel);
    int channel_in_charge(uint64_t now) const;
    bool ready(int channel, uint64_t now) const;
    bool is_stepped() const;
    void size_eeprom(int channel, uint32_t destination, uint32_t count);

    GbaIo& io_;
};

// A run of transfers that the CPU's internal cycles let start early.
struct DmaBesideCpu {
    uint32_t cycles = 0;          // the run's first cycles, already passed with the CPU's
    uint64_t cpu_waits_from = 0;  // device cycle from which the CPU waits for the bus
    // Where the run stands on the bus against the clock: the clock counts it
    // from the CPU's instruction end, the bus has it this many cycles earlier
    // when negative (the accesses of the CPU's instruction that wait behind
    // it, already on the clock).
    int64_t bus_offset = 0;
};

// The CPU's internal cycles leave the bus free: a run of transfers whose
// first request came at device cycle `request`, during or before the
// internal cycles that end the CPU's instruction (counted as `cycles` in
// all, ending at device cycle `cpu_end`, its tail word `tail` as
// armv4t::internal_tail_word makes it), takes the bus from the later of the
// two, so its cycles up to the end of those internal cycles pass beside
// them. The CPU then waits for the bus from the end of its internal cycles
// (its closing fetch waits). No tail, or a request after the internal
// cycles: nothing passes beside, and the CPU waits from `cpu_end`. The
// starting cycles need no bus: those between the request and the cycle the
// transfer can have the bus pass beside whatever the CPU does then.
// A sound FIFO's run (`sound_fifo`, request as GbaIo::dma_request_cycle
// counts it) uses the internal cycles only when its lead is over before they
// begin; else it takes the bus at the instruction's end.
DmaBesideCpu dma_beside_cpu(uint64_t request, uint64_t cpu_end, uint32_t cycles, uint32_t tail,
                            bool sound_fifo = false);
// A run of transfers asked for at device cycle `request`, at the latest in
// the CPU's instruction that ends at device cycle `cpu_end`, when the next
// instruction begins with `next_internal` internal cycles and no bus access
// of its own (a multiply's, a register shift's): the transfers take the bus at `cpu_end` and
// their cycles pass beside those internal cycles, which the next
// instruction's own count holds (so the units made beside them take effect
// before those cycles have passed on the clock).
// A request at `cpu_end` itself waits for the next instruction's end
// (DmaController::put_off_to_next_instruction) and gets nothing here.
DmaBesideCpu dma_beside_next_cpu(uint64_t request, uint64_t cpu_end, uint32_t next_internal);

// A run of transfers asked for by the store that enabled it (its end at
// device cycle `cpu_end`), when the prefetch buffer answered the opcode
// fetch after the store (`fetch_from_buffer`), which needs no bus: the run's
// starting cycles pass beside the store's write and that fetch. A fetch from
// the bus leaves them after the store (nothing passes beside).
DmaBesideCpu dma_beside_enabling_store(uint64_t cpu_end, bool fetch_from_buffer);

// A run of transfers asked for at device cycle `request` during a CPU
// instruction that ends at `cpu_end` (`cycles` in all) with a jump's refill:
// its non-sequential fetch at the new R15 (`first` cycles) and the two
// sequential ones after it (`next` cycles each). The transfers take the bus
// at the end of the CPU's access under way at their request, so the CPU's
// accesses after it wait: the clock has counted them already, and the bus
// has the transfers that many cycles earlier.
DmaBesideCpu dma_beside_refill(uint64_t request, uint64_t cpu_end, uint32_t cycles, uint32_t first,
                               uint32_t next);

// The I/O block whose owner steps its DMA transfers (the runtime's active
// machine), or null. A block that stops being it runs its armed transfers at
// once; a block clears it when destroyed.
void set_dma_stepped_io(GbaIo* io);

}  // namespace gba
