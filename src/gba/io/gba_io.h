// The console's I/O register block (guest 0x04000000-0x040003FF).
//
// A 1 KiB register image, most of it plain bytes that the picture renderer
// reads directly, with behaviour on the registers that have it: live display
// status and VCOUNT from the picture unit, sound registers forwarded to the
// sound unit, interrupt request and acknowledge, halt, the keypad with its
// interrupt, and the DMA channels, timers and serial port whose state lives in
// this object too (gba/dma, gba/timers, gba/serial implement those parts).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "armv4t/bus.h"
#include "gba/dma/dma_controller.h"
#include "gba/io/io_register_offsets.h"
#include "gba/state/snapshot_stream.h"

namespace gba {

class GbaApu;
class GbaPpu;
class GbaSerialDevice;

// Interrupt request bits of IE and IF.
enum GbaIrq : uint16_t {
    kIrqVBlank = 1 << 0,
    kIrqHBlank = 1 << 1,
    kIrqVCount = 1 << 2,
    kIrqTimer0 = 1 << 3,
    kIrqSerial = 1 << 7,
    kIrqDma0 = 1 << 8,
    kIrqKeypad = 1 << 12,
};

// Which stores the device walk commutes with, so that they may be made
// with the devices still behind their cycle and the walk made after them
// (GbaIo::store_ahead): the state is then the one that catching up first leaves.
enum class IoStoreAhead : uint8_t {
    // The devices catch up first.
    kNever,
    // While no device event falls in the lag (no line event, timer
    // request, serial or timed sound event: the devices' next CPU event
    // lies beyond it). Such a walk raises no request; it moves the
    // timers, the sound unit and the picture unit's dot.
    kEventFreeLag,
    // While moreover no timer overflows in the lag; the store may move
    // the timers' next request, which is asked again after it.
    kOverflowFreeLag,
};

class GbaIo {
public:
    static constexpr size_t kRegisterBytes = 0x400;
    // Bytes of the IO_0 payload the writer writes, summed from its field list
    // (io_state.cpp), and of its first form, which the reader also accepts.
    static const size_t kStateSize;
    static const size_t kFirstFormStateSize;

    GbaIo();
    GbaIo(const GbaIo&) = delete;
    GbaIo& operator=(const GbaIo&) = delete;
    ~GbaIo();

    // Offsets are guest address - 0x04000000. Reads return what the read
    // rules of io_read_rules.h let through.
    uint8_t read8(uint32_t o);
    uint16_t read16(uint32_t o);
    uint32_t read32(uint32_t o);
    void write8(uint32_t o, uint8_t v);
    void write16(uint32_t o, uint16_t v, bool capture);
    void write32(uint32_t o, uint32_t v);
    // write32 of a word to FIFO A (o 0xA0) or B (0xA4) of a present sound
    // unit; a FIFO DMA's write that no bus observer hears comes here at once.
    void write_sound_fifo(uint32_t o, uint32_t v);
    // The four words of a sound FIFO transfer written to FIFO A or B (0xA0 /
    // 0xA4) one after another, with no MMIO capture to record each at its
    // cycle, where the FIFO takes all four without filling and the timers'
    // request is kept: what four write_sound_fifo calls leave, the kept
    // request moved once by the pops the words add. Returns false, writing
    // nothing, otherwise.
    bool write_sound_fifo_words(uint32_t o, const uint32_t (&words)[4]);

    // How a store of `width` bytes at `o`, the CPU's, may go ahead of
    // lagging devices (IoStoreAhead):
    // - IE, IF and IME (0x200-0x203, 0x208-0x20B), aligned to the store's
    //   width: they change the register image and the interrupt line alone,
    //   which an event-free walk neither reads nor writes, and nothing in
    //   their store reads what it moves. The line's move is dated at the
    //   store's own cycle. WAITCNT (0x204) is not among them: it changes the
    //   waits the prefetch buffer counts by.
    // - A word to FIFO A or B (0xA0, 0xA4) of a present sound unit: it queues
    //   the word (and the register image keeps it). Only a timer overflow's
    //   pop reads the queue (a sample event reads the samples popped before),
    //   so an overflow-free walk commutes with it. A fuller FIFO wants its DMA
    //   later, which moves the timers' next request.
    IoStoreAhead store_may_go_ahead(uint32_t o, uint32_t width) const {
        if (width == 4 && (o == 0xA0 || o == 0xA4) && apu != nullptr)
            return IoStoreAhead::kOverflowFreeLag;
        constexpr uint32_t kBytes = 0x0F0F;  // bit i: the byte at 0x200 + i
        const uint32_t at = o - io_reg::kIe;
        if (at >= 12 || (o & (width - 1)) != 0) return IoStoreAhead::kNever;
        return ((((1u << width) - 1) << at) & ~kBytes) == 0 ? IoStoreAhead::kEventFreeLag
                                                            : IoStoreAhead::kNever;
    }
    // Makes `store` (a store that store_may_go_ahead lets through) with the
    // devices `ahead` cycles behind it: the device clock reads the store's
    // own cycle for its length, which only the line's move reads there.
    template <typename Store>
    void store_ahead(uint64_t ahead, Store&& store) {
        device_cycles += ahead;
        store();
        device_cycles -= ahead;
    }

    // Interrupts.
    void raise_irq(uint16_t bits) {
        store16(io_reg::kIf, static_cast<uint16_t>(load16(io_reg::kIf) | bits));
        if (irq_notice != nullptr) irq_notice();
        const bool was_up = irq_line != 0;
        note_irq_line();
        if (irq_line == 0) return;
        // The picture unit's requests (VBlank, HBlank, VCount) reach the line
        // one cycle after their flag; any other request raises it at once.
        if ((bits & ~kPictureUnitIrqs) != 0) {
            if (irq_line_rise > device_cycles) irq_line_rise = device_cycles;
        } else if (!was_up) {
            irq_line_rise = device_cycles + kPictureUnitIrqLineDelay;
        }
    }
    static constexpr uint16_t kPictureUnitIrqs = kIrqVBlank | kIrqHBlank | kIrqVCount;
    static constexpr uint64_t kPictureUnitIrqLineDelay = 1;
    // The interrupt line (an enabled request with IME set) moves at the
    // device clock's cycle; the CPU sees it as it stood a few cycles before.
    void note_irq_line() {
        const uint8_t level = irq_pending() ? 1 : 0;
        if (level == irq_line) return;
        irq_line = level;
        (level ? irq_line_rise : irq_line_fall) = device_cycles;
    }
    // Cycles before an instruction's end at which the CPU samples the line.
    static constexpr uint64_t kIrqSampleDelay = 5;
    // The line as it stood at device cycle `at` (not before its last two
    // changes).
    bool irq_line_at(uint64_t at) const {
        if (irq_line) return at >= irq_line_rise;
        return at >= irq_line_rise && at < irq_line_fall;
    }
    bool irq_pending() const {
        return (interrupt_enable() & interrupt_flags()) != 0 && master_enable() != 0;
    }
    uint16_t interrupt_enable() const { return load16(io_reg::kIe); }
    uint16_t interrupt_flags() const { return load16(io_reg::kIf); }
    uint32_t master_enable() const { return load16(io_reg::kIme) & 1u; }
    uint16_t dispstat() const { return load16(io_reg::kDispstat); }

    // Keypad: two active-low 10-bit sources, KEYINPUT is their AND.
    void set_keyinput(uint16_t mask);
    void set_touch_keyinput(uint16_t mask);

    void warn_unhandled(uint32_t o, uint32_t value, bool is_write, uint8_t width);

    void save_state(SnapshotWriter& w) const;
    // Reads exactly one IO_0 payload of either form. Returns false and changes
    // nothing when the payload has neither length or holds an impossible value.
    bool load_state(SnapshotReader& r);
    // The same checks without applying (for a container's check phase).
    static bool check_state(SnapshotReader r);
    uint64_t state_hash() const;
    int dump_state(char* buffer, int size) const;

    // The DMA controller (gba/dma) over this block's channels. Its requests
    // start transfers by occasion; the transfers' state is the dma_* fields.
    DmaController dma() { return DmaController(*this); }

    // Timers (gba/timers).
    // log2 of the prescalers 1, 64, 256 and 1024 that TMxCNT_H bits 0-1 pick.
    static constexpr uint32_t kTimerPrescalerShifts[4] = {0, 6, 8, 10};
    // Inline: most of the device walk's steps end short of every overflow,
    // where only the timers counting cycles move.
    [[gnu::always_inline]] void advance_timers(uint32_t cycles) {
        if (timer_next_ <= cycles) {
            advance_timers_reaching(cycles);
            return;
        }
        // Each counting timer's distance to its own overflow shrinks by
        // exactly `cycles`, so the kept answers do too.
        if (timer_next_ != 0xFFFFFFFFu) timer_next_ -= cycles;
        if (timer_request_ != 0 && timer_request_ != 0xFFFFFFFFu) timer_request_ -= cycles;
        // A step short of every counting timer's next tick only gathers its
        // cycles in the prescalers.
        if (cycles < timer_quiet_) {
            timer_quiet_ -= cycles;
            // All four at once, each by `cycles` masked by its lane: a
            // timer that does not count cycles moves by 0.
            for (int i = 0; i < 4; ++i) {
                const uint32_t moved = cycles & timer_counting_lanes_[i];
                timer_due_[i] -= moved;
                timer_accum[i] += moved;
            }
            return;
        }
        uint32_t quiet = 0xFFFFFFFFu;
        for (uint32_t m = timer_counting_; m != 0; m &= m - 1) {
            const int i = std::countr_zero(m);
            const uint32_t shift = kTimerPrescalerShifts[timer_control[i] & 3];
            // A timer just started lets its start delay pass first.
            uint32_t counted = cycles;
            if (timer_start_wait[i] != 0) [[unlikely]] {
                const uint32_t waited = timer_start_wait[i] < cycles ? timer_start_wait[i] : cycles;
                timer_start_wait[i] = static_cast<uint8_t>(timer_start_wait[i] - waited);
                counted -= waited;
                if (timer_start_wait[i] != 0) quiet = 0;
            }
            timer_due_[i] -= cycles;
            const uint64_t gathered = static_cast<uint64_t>(timer_accum[i]) + counted;
            const uint32_t ticks = static_cast<uint32_t>(gathered >> shift);
            // The register image keeps a reload value written since until
            // the count moves. Most steps end short of a prescaler tick,
            // where the whole sum stays behind.
            if (ticks == 0) {
                timer_accum[i] = static_cast<uint32_t>(gathered);
            } else {
                timer_accum[i] = static_cast<uint32_t>(gathered & ((uint64_t{1} << shift) - 1));
                timer_counter[i] = static_cast<uint16_t>(timer_counter[i] + ticks);
                store16(io_reg::kTimer0 + 4 * static_cast<uint32_t>(i), timer_counter[i]);
            }
            const uint32_t to_tick = (1u << shift) - timer_accum[i];
            quiet = to_tick < quiet ? to_tick : quiet;
        }
        timer_quiet_ = quiet;
    }
    // Walks the sound unit and the timers together through the overflows
    // that fall strictly inside `cycles` when they are a single timer's (0 or
    // 1, counting cycles, no interrupt) and raise no request: each only
    // reloads the timer, carries into a count-up timer above without
    // overflowing it and pops the FIFOs it drives, none of which wants a DMA
    // that answers. Such a run's overflows come one period apart, so they
    // are counted arithmetically and the sound unit pops at each in turn.
    // Returns the cycles walked, which end at the last overflow taken (0
    // when it takes none); the state is the one that walking to each
    // overflow with the sound unit's and the timers' advances leaves.
    // Inline: most steps hold no overflow, or hold another timer's too.
    uint32_t advance_quiet_overflows(uint32_t cycles) {
        if (cycles_to_next_timer_event() >= cycles ||
            (timer_counting_ != 1u && timer_counting_ != 2u))
            return 0;
        return advance_one_timers_quiet_overflows(cycles);
    }
    // Cycles until the first overflow of a timer counting cycles (at least
    // 1), 0xFFFFFFFF when none counts. The answer is kept: the bulk advance
    // moves it while it ends short of the overflow, and whatever else moves
    // a timer (an advance reaching an overflow, a timer register write, a
    // state load) drops it, so the next query works it out again.
    uint32_t cycles_to_next_timer_event() const {
        return timer_next_ != 0 ? timer_next_ : find_next_timer_event();
    }
    // Cycles until the first overflow that raises a request: it interrupts,
    // arms a sound DMA channel, or carries into a count-up timer that
    // overflows; 0xFFFFFFFF when none comes. The overflows before it only
    // move the counts and pop the sound FIFOs, so the device walk lets them
    // pass inside a step. Kept like the next overflow, and also dropped by
    // sound register writes; the sound DMA channels' controls are compared.
    uint32_t cycles_to_next_timer_request() const {
        return timer_request_ != 0 && sound_dma_controls() == timer_request_key_
                   ? timer_request_
                   : find_next_timer_request();
    }
    // Drops the kept answers: for a writer of the timer fields or of the
    // sound FIFOs other than the register writes, the bulk advance and
    // load_state.
    void forget_timer_event() {
        timer_next_ = 0;
        timer_quiet_ = 0;
        timer_request_ = 0;
    }
    // Whether any timer's enable bit is set: the four controls read as one word.
    bool any_timer_on() const {
        uint64_t controls;
        static_assert(sizeof controls == sizeof timer_control);
        std::memcpy(&controls, timer_control, sizeof controls);
        return (controls & 0x0080'0080'0080'0080u) != 0;
    }

    // Serial port (gba/serial).
    void advance_serial(uint32_t cycles);
    uint32_t cycles_to_next_serial_event() const;
    // No transfer runs and no device is attached: the serial port has no
    // event and its advance does nothing.
    bool serial_quiet() const { return serial_device == nullptr && sio_busy == 0; }
    void attach_serial_device(GbaSerialDevice* device);

    uint16_t load16(uint32_t o) const {
        return static_cast<uint16_t>(regs[o] | (regs[o + 1] << 8));
    }
    uint32_t load32(uint32_t o) const {
        return load16(o) | (static_cast<uint32_t>(load16(o + 2)) << 16);
    }
    void store16(uint32_t o, uint16_t v) {
        regs[o] = static_cast<uint8_t>(v);
        regs[o + 1] = static_cast<uint8_t>(v >> 8);
    }
    void store32(uint32_t o, uint32_t v) {
        store16(o, static_cast<uint16_t>(v));
        store16(o + 2, static_cast<uint16_t>(v >> 16));
    }

    GbaSerialDevice* serial_device = nullptr;
    GbaPpu* ppu = nullptr;
    armv4t::Bus* bus = nullptr;
    GbaApu* apu = nullptr;
    // R15 of the instruction making the access, for warnings and captures;
    // the owning bus points it at its exec_pc.
    const uint32_t* guest_pc = nullptr;
    // Called at every interrupt request when not null: the runtime points it
    // at its tick's notice once the machine is active.
    void (*irq_notice)() = nullptr;
    uint8_t regs[kRegisterBytes] = {};
    uint8_t halted = 0;
    uint16_t key_player = 0x03FF;
    uint16_t key_touch = 0x03FF;
    uint64_t unhandled_count = 0;
    uint64_t dma_runs[4] = {};
    uint64_t dma_units[4] = {};
    uint16_t timer_reload[4] = {};
    uint16_t timer_counter[4] = {};
    uint16_t timer_control[4] = {};
    uint32_t timer_accum[4] = {};
    // Cycles between the write that starts a timer and its first counted
    // cycle, and the cycles each started timer still waits.
    static constexpr uint8_t kTimerStartDelay = 2;
    // The prescalers share one divider that runs with the device clock from
    // power-on; its count at device cycle 0 (timers.cpp says how it is known).
    static constexpr uint64_t kTimerDividerAtPowerOn = 47;
    uint8_t timer_start_wait[4] = {};
    // Set by the CPU's side for the length of one I/O store whose data cycle
    // reaches the register a cycle after the cycle the clock counts for it
    // (its opcode was the non-sequential fetch after a data access, and that
    // fetch waited for the prefetch buffer running empty). A timer stopped
    // by such a store counts that cycle too. Not saved: it holds only during
    // the store.
    uint8_t cpu_store_late = 0;
    // Cycles the device clock has run, and when the interrupt line last rose
    // and fell on it.
    uint64_t device_cycles = 0;
    uint64_t irq_line_rise = 0;
    uint64_t irq_line_fall = 0;
    uint8_t irq_line = 0;
    // Timer interrupt flags raised by overflows at device cycle
    // timer_irq_cycle: IF reads show them from the next cycle on.
    uint64_t timer_irq_cycle = 0;
    uint16_t timer_irq_fresh = 0;
    // IF as a read at the current device cycle sees it.
    uint16_t visible_interrupt_flags() const {
        const uint16_t hidden = timer_irq_cycle == device_cycles ? timer_irq_fresh : 0;
        return static_cast<uint16_t>(interrupt_flags() & ~hidden);
    }
    uint32_t dma_src[4] = {};
    uint32_t dma_dst[4] = {};
    // Each channel's data latch: the last unit it read, a halfword in both
    // halves. A read of a source where no memory answers gives it again.
    uint32_t dma_latch[4] = {};
    // A transfer on the internal clock: 0 idle, 1 shifting, 2 ended with its
    // interrupt still to come; sio_countdown the cycles to the next of these.
    uint8_t sio_busy = 0;
    uint32_t sio_countdown = 0;
    uint32_t dma_stolen_cycles = 0;
    // Bit per channel: a transfer was requested and has not ended.
    uint32_t dma_armed = 0;
    // The sound FIFO transfers of channels 1 and 2 armed and not yet on the
    // bus: the device cycle of the request plus one, 0 for none. They can
    // wait past an instruction's end, so a savestate keeps them.
    uint64_t dma_fifo_wait[2] = {};
    // The transfers asked for at the very cycle an instruction ended, which
    // take the bus at the next instruction's end (gba/dma): that cycle plus
    // one, 0 for none, and their channels. They wait past an instruction's
    // end, so a savestate keeps them.
    uint64_t dma_deferred_at = 0;
    uint8_t dma_deferred = 0;
    // Device cycle of the request that armed the first of the armed
    // transfers, all ones for an enabling write, a sound FIFO's lead less its
    // starting cycles after its request (gba/dma: a transfer can start beside
    // the CPU's internal cycles). Not saved: a load makes it again from the
    // waiting sound FIFO transfers and the put-off ones, and other armed
    // transfers end before the next instruction.
    uint64_t dma_request_cycle = 0;

private:
    // The DMA controller's transfers in progress (gba/dma).
    friend class DmaController;
    DmaTransfer dma_xfer[4];
    // The timers' kept next event (cycles_to_next_timer_event); 0 when not
    // known. While it is known, `timer_counting_` has a bit for each enabled
    // timer counting cycles (not counting up).
    mutable uint32_t timer_next_ = 0;
    mutable uint32_t timer_counting_ = 0;
    // While timer_next_ is known: each counting timer's own distance to its
    // overflow, and whether an advance onto the next overflow may take the
    // short road (advance_timers_reaching): no prescaler holds more than its
    // count has room for.
    mutable uint32_t timer_due_[4] = {};
    // While timer_next_ is known: timer_counting_ as one word per timer, all
    // ones for a timer counting cycles, else 0.
    mutable uint32_t timer_counting_lanes_[4] = {};
    mutable uint8_t timer_exact_ = 0;
    // While timer_next_ is known: the cycles a step may take short of every
    // counting timer's next prescaler tick, each having passed its start
    // delay (0 when not known, or when one is still waiting).
    mutable uint32_t timer_quiet_ = 0;
    uint32_t find_next_timer_event() const;
    // The kept cycles_to_next_timer_request (0 when not known; never below
    // timer_next_ when both are) and the sound DMA channels' controls it was
    // worked out with.
    mutable uint32_t timer_request_ = 0;
    mutable uint32_t timer_request_key_ = 0;
    uint32_t find_next_timer_request() const;
    // While the kept answer is exact (timer_request_parts_), how far past it
    // each of its parts falls: the timers' own requests (interrupts, the
    // carries that overflow a count-up timer), and each FIFO's want of a DMA
    // that answers, with the cycles one more pop before the want adds to it
    // (its timer's period, 0 when the next overflows come at once). All ones
    // for a part that brings no request. A FIFO push moves its FIFO's part
    // alone, so the answer is updated in place (push_sound_fifo).
    mutable uint64_t timer_request_rest_ = 0;
    // The timers' own part split by timer: how far past timer_request_rest_
    // each timer's own first request falls (all ones for none), and the
    // cycles from it to the same timer's next one where that is its next
    // overflow (an interrupting timer's period), else 0. A bit per timer
    // whose own part brings a request.
    mutable uint64_t timer_request_own_[4] = {};
    mutable uint32_t timer_request_own_step_[4] = {};
    mutable uint32_t timer_request_own_timers_ = 0;
    mutable uint64_t timer_request_fifo_[2] = {};
    mutable uint32_t timer_request_fifo_step_[2] = {};
    mutable bool timer_request_parts_ = false;
    // A word written to FIFO A (0) or B (1) at 0xA0 / 0xA4.
    void push_sound_fifo(int fifo, uint32_t word);
    // The request's part for `fifo` moved from `before` to `after` pops
    // before its want (push_sound_fifo's update of the kept answer).
    void move_fifo_want(int fifo, uint32_t before, uint32_t after);
    // CNT_H of DMA 1 and DMA 2, the channels that can answer the FIFOs.
    uint32_t sound_dma_controls() const { return load16(0x0C6) | uint32_t{load16(0x0D2)} << 16; }
    // The bulk advance of a stretch that reaches the kept next overflow (or
    // with none kept): it drops that answer, and the first request's too
    // when the stretch reaches it.
    void advance_timers_through(uint32_t cycles);
    // The advance of a stretch that reaches the kept next overflow or has
    // none kept: a stretch that ends exactly at the overflow of one counting
    // timer alone takes that overflow alone, one that ends at several
    // timers' overflows at once goes through advance_timers_together, every
    // other one goes through advance_timers_through. All leave the same state.
    void advance_timers_reaching(uint32_t cycles);
    // advance_timers_through for a stretch that ends exactly at the overflows
    // of the counting timers in `overs` (two or more) and short of the
    // others', whose distances to their overflows are already moved on by the
    // stretch (`next` the least of them): it keeps the next overflow.
    void advance_timers_together(uint32_t cycles, uint32_t overs, uint32_t next);
    void advance_timers_from(int first, uint32_t cycles, uint32_t below);
    // advance_quiet_overflows past its inline tests.
    uint32_t advance_one_timers_quiet_overflows(uint32_t cycles);
    // Whether sound FIFO `fifo` (0 = A) is clocked by timer `timer`
    // (SOUNDCNT_H bit 10 or 14) and its DMA channel answers its wants.
    bool fifo_dma_on_timer(int fifo, uint32_t timer, uint16_t soundcnt_h) const;
    void count_on(int i, uint32_t cycles);
    int8_t dma_last_channel = -1;
    int8_t dma_pending_channel = -1;
    uint8_t dma_in_run = 0;

    bool serial_register(uint32_t o) const {
        return serial_device != nullptr && ((o >= 0x120 && o <= 0x12B) || o == 0x134 || o == 0x135);
    }
    uint8_t live_dispstat_bits(uint8_t dispstat_high) const;
    // The halfword at o (even) before its read mask.
    uint16_t register_value(uint32_t o);
    void note_affine_write(uint32_t o);
    void update_keyinput();
    void check_keypad_irq();
    void write_interrupt_control(uint32_t o, uint16_t v);
    void write_timer(uint32_t o, uint16_t value);
    void run_timer_cycle(int i, uint16_t control);
    uint32_t count_ticks(int i, uint16_t control, uint64_t ticks);
    uint32_t count_one_tick(int i, uint16_t control);
    void write_siocnt(uint16_t value);
    void service_sound_fifos(int timer);
    // What an overflow of timer i under `control` raises: its interrupt and
    // the sound FIFOs of timers 0 and 1.
    void timer_overflowed(int i, uint16_t control);
    void lower_timer_request(uint32_t cycles);
    void reach_timer_request(uint32_t cycles);
    void capture_write(uint32_t o, uint32_t value, uint32_t size) const;
    uint32_t current_pc() const { return guest_pc != nullptr ? *guest_pc : 0; }
};

// Process-wide source of the guest cycle count used in warnings and MMIO
// captures; the runtime installs its clock. Null reads as 0.
void set_io_cycle_source(const uint64_t* cycles);
uint64_t io_cycle_now();

const char* dma_backend_name();

inline uint32_t DmaController::pending_address() const {
    if (io_.dma_pending_channel < 0) return 0;
    const DmaTransfer& t = io_.dma_xfer[io_.dma_pending_channel];
    if (t.phase == DmaTransfer::kReadNext) return t.src;
    if (t.phase == DmaTransfer::kWriteNext) return t.dst;
    return 0;
}

inline void DmaController::request_sound_fifo(int ch) {
    if ((ch != 1 && ch != 2) || (io_.dma_armed & (1u << ch)) != 0 ||
        !answers_sound_fifo(ch, io_.load16(control_offset(ch))))
        return;
    arm(ch, DmaOccasion::kSoundFifo);
}

// begin_step's choices for this transfer: a halted CPU leaves a sound FIFO
// transfer ready at once, the only armed channel is the one in charge, and
// work RAM and the I/O block are neither the cartridge nor object memory.
inline bool DmaController::begin_lone_fifo_step(uint64_t now, uint32_t& cycles, bool& touches_io) {
    const uint32_t armed = io_.dma_armed;
    if ((armed != 1u << 1 && armed != 1u << 2) || io_.halted == 0 || now == kNowUnknown ||
        io_.bus == nullptr)
        return false;
    const int ch = armed == 1u << 1 ? 1 : 2;
    DmaTransfer& t = io_.dma_xfer[ch];
    if (t.occasion != DmaOccasion::kSoundFifo || t.unit != 4) return false;
    switch (t.phase) {
        case DmaTransfer::kStartNext: {
            if ((io_.load16(control_offset(ch)) & kEnableBit) == 0) return false;
            io_.dma_fifo_wait[ch - 1] = 0;
            io_.dma_last_channel = static_cast<int8_t>(ch);
            t.src_seq = 0;
            t.dst_seq = 0;
            cycles = fifo_lead_left(ch, now);
            touches_io = false;
            break;
        }
        case DmaTransfer::kReadNext:
            if ((io_.load16(control_offset(ch)) & kEnableBit) == 0 || io_.dma_last_channel != ch ||
                !in_work_ram(t.src))
                return false;
            cycles = io_.bus->mem_cycles(t.src, 4, t.src_seq != 0);
            touches_io = false;
            break;
        case DmaTransfer::kWriteNext:
            if (!in_io_block(t.dst)) return false;
            cycles = io_.bus->mem_cycles(t.dst, 4, t.dst_seq != 0);
            touches_io = true;
            break;
        default:
            cycles = kClosingCycles;
            touches_io = false;
            break;
    }
    io_.dma_pending_channel = static_cast<int8_t>(ch);
    return true;
}

inline bool DmaController::pending_writes_sound_fifo() const {
    const int ch = io_.dma_pending_channel;
    if (ch < 0) return false;
    const DmaTransfer& t = io_.dma_xfer[ch];
    return t.phase == DmaTransfer::kWriteNext && (t.dst == 0x040000A0u || t.dst == 0x040000A4u);
}

// finish_step's unit for an address in work RAM or the I/O block: no
// cartridge bus to move, a read that always answers, a FIFO register that
// stays fixed and no watch message (the watch leaves sound FIFO writes out).
// Anything the devices' catch-up between the two changed goes the general way.
template <typename ReadWorkRam>
inline void DmaController::finish_lone_fifo_step(bool bus_unobserved, ReadWorkRam read_work_ram) {
    const int ch = io_.dma_pending_channel;
    if (ch < 0) return;
    DmaTransfer& t = io_.dma_xfer[ch];
    const bool lone = t.occasion == DmaOccasion::kSoundFifo && t.unit == 4;
    if (lone && t.phase == DmaTransfer::kReadNext && in_work_ram(t.src)) {
        io_.dma_pending_channel = -1;
        read_lone_fifo_word(ch, read_work_ram);
        t.phase = DmaTransfer::kWriteNext;
        return;
    }
    if (lone && t.phase == DmaTransfer::kWriteNext && in_io_block(t.dst)) {
        io_.dma_pending_channel = -1;
        // The bus hands a FIFO register's word to write_sound_fifo when no
        // observer hears it.
        if (bus_unobserved && io_.apu != nullptr && (t.dst == 0x040000A0u || t.dst == 0x040000A4u))
            io_.write_sound_fifo(t.dst - 0x04000000u, t.value);
        else
            io_.bus->write32(t.dst, t.value);
        t.dst_seq = 1;
        ++t.done;
        t.phase = t.done < t.count ? DmaTransfer::kReadNext : DmaTransfer::kClosingNext;
        return;
    }
    finish_step();
}

inline int DmaController::lone_fifo_transfer_ahead(uint64_t now, uint32_t& source,
                                                   uint32_t& destination) const {
    const uint32_t armed = io_.dma_armed;
    if ((armed != 1u << 1 && armed != 1u << 2) || io_.halted == 0 || now == kNowUnknown ||
        io_.bus == nullptr || io_.apu == nullptr)
        return -1;
    const int ch = armed == 1u << 1 ? 1 : 2;
    const DmaTransfer& t = io_.dma_xfer[ch];
    if (t.occasion != DmaOccasion::kSoundFifo || t.unit != 4 || t.count != 4 ||
        t.phase != DmaTransfer::kStartNext || (io_.load16(control_offset(ch)) & kEnableBit) == 0 ||
        (t.dst != 0x040000A0u && t.dst != 0x040000A4u))
        return -1;
    // The source moves one way (or stays), so its first and last words
    // bound the region.
    const uint32_t last = t.src + 3 * fifo_source_stride(t.cnt_h);
    if (!in_work_ram(t.src) || (last >> 24) != (t.src >> 24)) return -1;
    source = t.src;
    destination = t.dst;
    return ch;
}

inline uint32_t DmaController::fifo_lead_left(int ch, uint64_t now) const {
    const uint64_t at = io_.dma_xfer[ch].requested_at + kSoundFifoLead;
    return at > now ? static_cast<uint32_t>(at - now) : 0;
}

// begin_lone_fifo_step's start, then finish_step's for it.
inline void DmaController::begin_lone_fifo_transfer(int ch) {
    DmaTransfer& t = io_.dma_xfer[ch];
    io_.dma_fifo_wait[ch - 1] = 0;
    io_.dma_last_channel = static_cast<int8_t>(ch);
    io_.dma_pending_channel = -1;
    t.src_seq = 0;
    t.dst_seq = 0;
    t.phase = DmaTransfer::kReadNext;
}

// A lone sound FIFO transfer's read of its next word from work RAM: the
// latch and the transfer's source move on. Returns the word.
template <typename ReadWorkRam>
inline uint32_t DmaController::read_lone_fifo_word(int ch, ReadWorkRam read_work_ram) {
    DmaTransfer& t = io_.dma_xfer[ch];
    const uint32_t value = read_work_ram(t.src);
    io_.dma_latch[ch] = value;
    t.value = value;
    t.read_from = t.src;
    t.src_seq = 1;
    t.src = step_address(t.src, source_control(t.cnt_h), 4, true);
    return value;
}

// finish_lone_fifo_step's read, then its write to a FIFO register.
template <typename ReadWorkRam>
inline void DmaController::move_lone_fifo_word(int ch, ReadWorkRam read_work_ram) {
    DmaTransfer& t = io_.dma_xfer[ch];
    const uint32_t value = read_lone_fifo_word(ch, read_work_ram);
    io_.write_sound_fifo(t.dst - 0x04000000u, value);
    t.dst_seq = 1;
    ++t.done;
    t.phase = t.done < t.count ? DmaTransfer::kReadNext : DmaTransfer::kClosingNext;
}

// The four moves at once, where the FIFO takes the words so
// (GbaIo::write_sound_fifo_words); false, moving nothing, otherwise.
template <typename ReadWorkRam>
inline bool DmaController::move_lone_fifo_words(int ch, ReadWorkRam read_work_ram) {
    DmaTransfer& t = io_.dma_xfer[ch];
    const uint32_t stride = fifo_source_stride(t.cnt_h);
    uint32_t words[4];
    uint32_t src = t.src;
    uint32_t from = src;
    for (uint32_t& word : words) {
        from = src;
        word = read_work_ram(src);
        src += stride;
    }
    if (!io_.write_sound_fifo_words(t.dst - 0x04000000u, words)) return false;
    io_.dma_latch[ch] = words[3];
    t.value = words[3];
    t.read_from = from;
    t.src_seq = 1;
    t.src = src;
    t.dst_seq = 1;
    t.done = 4;
    t.phase = DmaTransfer::kClosingNext;
    return true;
}

// finish_step's for the closing step.
inline void DmaController::close_lone_fifo_transfer(int ch) {
    io_.dma_pending_channel = -1;
    io_.dma_xfer[ch].phase = DmaTransfer::kReadNext;
    finish(ch);
}

}  // namespace gba
