// The IO_0 savestate section. One field list (`io_0_fields`) gives the
// payload's layout to the writer, the checker, the reader and the size, so
// they cannot drift apart. Each field is a member of GbaIo, stored as its
// elements in order, each a little-endian scalar of the element's width; the
// list also names the few fields whose values a reader must check or fold.
// A load checks the whole payload first and changes nothing when it fails.
//
// The payload has grown five times: form 2 appends the DMA channels' data
// latches to form 1, form 3 the timers' start waits and the interrupt line's
// history (the device clock's cycle count, the line's level and the cycles it
// last rose and fell at), form 4 the timer interrupt flags raised in the
// current cycle, which IF reads do not show yet, form 5 the sound FIFO
// transfers armed and still waiting for the bus, form 6 the transfers put
// off to the next instruction's end. An older payload (exactly its length) still loads,
// its later fields as after power-on (0) and the interrupt line standing as its registers give it
// since long ago; the writer always writes the newest form.
#include <span>
#include <type_traits>

#include "gba/io/gba_io.h"

namespace gba {

namespace {

// The largest prescaler: a saved remainder at or above it cannot come from a
// running timer.
constexpr uint32_t kMaxPrescaler = 1024;

enum class FieldRule : uint8_t {
    kPlain,
    kFlag,                // any nonzero byte reads back as 1
    kPrescalerRemainder,  // every element below kMaxPrescaler
    kStartWait,           // every element at most GbaIo::kTimerStartDelay
    kTimerIrqBits,        // only the four timers' interrupt flags
};

// The payload, field by field, in stored order, each with the form that
// added it. Savestates already written hold exactly this layout, so a change
// here breaks them; a new field goes at the end with a new form.
constexpr int kNewestForm = 6;

template <typename Visit>
constexpr void io_0_fields(Visit&& visit) {
    visit(&GbaIo::regs, FieldRule::kPlain, 1);
    visit(&GbaIo::halted, FieldRule::kFlag, 1);
    visit(&GbaIo::unhandled_count, FieldRule::kPlain, 1);
    visit(&GbaIo::dma_runs, FieldRule::kPlain, 1);
    visit(&GbaIo::dma_units, FieldRule::kPlain, 1);
    visit(&GbaIo::timer_reload, FieldRule::kPlain, 1);
    visit(&GbaIo::timer_counter, FieldRule::kPlain, 1);
    visit(&GbaIo::timer_control, FieldRule::kPlain, 1);
    visit(&GbaIo::timer_accum, FieldRule::kPrescalerRemainder, 1);
    visit(&GbaIo::dma_src, FieldRule::kPlain, 1);
    visit(&GbaIo::dma_dst, FieldRule::kPlain, 1);
    visit(&GbaIo::dma_latch, FieldRule::kPlain, 2);
    visit(&GbaIo::timer_start_wait, FieldRule::kStartWait, 3);
    visit(&GbaIo::device_cycles, FieldRule::kPlain, 3);
    visit(&GbaIo::irq_line_rise, FieldRule::kPlain, 3);
    visit(&GbaIo::irq_line_fall, FieldRule::kPlain, 3);
    visit(&GbaIo::irq_line, FieldRule::kFlag, 3);
    visit(&GbaIo::timer_irq_cycle, FieldRule::kPlain, 4);
    visit(&GbaIo::timer_irq_fresh, FieldRule::kTimerIrqBits, 4);
    visit(&GbaIo::dma_fifo_wait, FieldRule::kPlain, 5);
    visit(&GbaIo::dma_deferred_at, FieldRule::kPlain, 6);
    visit(&GbaIo::dma_deferred, FieldRule::kPlain, 6);
}

template <typename Member>
struct MemberType;
template <typename T>
struct MemberType<T GbaIo::*> {
    using type = T;
};

// A field's elements: the array itself, or a scalar as one element.
template <typename T>
auto elements(T& field) {
    if constexpr (std::is_array_v<T>) {
        return std::span(field);
    } else {
        return std::span(&field, 1);
    }
}

// Bytes of a payload of the given form.
constexpr size_t payload_size(int form) {
    size_t n = 0;
    io_0_fields([&n, form](auto field, FieldRule, int since) {
        if (since <= form) n += sizeof(typename MemberType<decltype(field)>::type);
    });
    return n;
}

// The form a payload of `bytes` bytes has, 0 when no form is that long.
constexpr int form_of_size(size_t bytes) {
    for (int form = kNewestForm; form >= 1; --form) {
        if (payload_size(form) == bytes) return form;
    }
    return 0;
}

// Reads one element of type E, applying the field's rule; false when the
// value is one the rule refuses.
template <typename E>
bool read_element(SnapshotReader& in, FieldRule rule, E* out) {
    static_assert(std::is_unsigned_v<E>);
    E v = static_cast<E>(in.read_scalar(sizeof(E)));
    if (rule == FieldRule::kFlag) {
        v = v != 0 ? 1 : 0;
    }
    *out = v;
    if (rule == FieldRule::kStartWait) return v <= GbaIo::kTimerStartDelay;
    if (rule == FieldRule::kTimerIrqBits) return (v & ~uint64_t{0x0078}) == 0;
    return rule != FieldRule::kPrescalerRemainder || v < kMaxPrescaler;
}

}  // namespace

const size_t GbaIo::kStateSize = payload_size(kNewestForm);
const size_t GbaIo::kFirstFormStateSize = payload_size(1);

void GbaIo::save_state(SnapshotWriter& w) const {
    w.reserve(w.size() + kStateSize);
    io_0_fields([&](auto field, FieldRule, int) {
        for (auto v : elements(this->*field)) {
            const uint64_t u = v;
            for (size_t i = 0; i < sizeof v; ++i) w.push_back(static_cast<uint8_t>(u >> (8 * i)));
        }
    });
}

bool GbaIo::check_state(SnapshotReader r) {
    const int form = r.ok ? form_of_size(r.remaining()) : 0;
    if (form == 0) {
        return false;
    }
    bool values_ok = true;
    io_0_fields([&](auto field, FieldRule rule, int since) {
        using Field = typename MemberType<decltype(field)>::type;
        using E = std::remove_extent_t<Field>;
        if (since > form) return;
        for (size_t i = 0; i < sizeof(Field) / sizeof(E); ++i) {
            E v{};
            values_ok = read_element(r, rule, &v) && values_ok;
        }
    });
    return values_ok && r.ok && r.remaining() == 0;
}

bool GbaIo::load_state(SnapshotReader& r) {
    if (!check_state(r)) {
        return false;
    }
    const int form = form_of_size(r.remaining());
    io_0_fields([&](auto field, FieldRule rule, int since) {
        for (auto& v : elements(this->*field)) {
            if (since <= form) {
                read_element(r, rule, &v);
            } else {
                v = {};
            }
        }
    });
    // An older form has no line history: the line stands as the registers
    // give it, since long before any cycle the CPU samples.
    if (form < 3) {
        irq_line = irq_pending() ? 1 : 0;
        irq_line_rise = 0;
        irq_line_fall = 0;
    }
    forget_timer_event();
    // A transfer still waiting belongs to the timeline being left; the
    // loaded one's waiting sound FIFO transfers and put-off transfers take
    // their channels again.
    dma_armed = 0;
    dma_pending_channel = -1;
    dma_last_channel = -1;
    dma().restore_fifo_waits();
    dma().restore_deferred();
    return true;
}

}  // namespace gba
