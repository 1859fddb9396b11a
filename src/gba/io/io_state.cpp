// The IO_0 savestate section. One field list (`io_0_fields`) gives the
// payload's layout to the writer, the checker, the reader and the size, so
// they cannot drift apart. Each field is a member of GbaIo, stored as its
// elements in order, each a little-endian scalar of the element's width; the
// list also names the few fields whose values a reader must check or fold.
// A load checks the whole payload first and changes nothing when it fails.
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
};

// The payload, field by field, in stored order. Savestates already written
// hold exactly this layout, so a change here breaks them.
template <typename Visit>
constexpr void io_0_fields(Visit&& visit) {
    visit(&GbaIo::regs, FieldRule::kPlain);
    visit(&GbaIo::halted, FieldRule::kFlag);
    visit(&GbaIo::unhandled_count, FieldRule::kPlain);
    visit(&GbaIo::dma_runs, FieldRule::kPlain);
    visit(&GbaIo::dma_units, FieldRule::kPlain);
    visit(&GbaIo::timer_reload, FieldRule::kPlain);
    visit(&GbaIo::timer_counter, FieldRule::kPlain);
    visit(&GbaIo::timer_control, FieldRule::kPlain);
    visit(&GbaIo::timer_accum, FieldRule::kPrescalerRemainder);
    visit(&GbaIo::dma_src, FieldRule::kPlain);
    visit(&GbaIo::dma_dst, FieldRule::kPlain);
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

constexpr size_t payload_size() {
    size_t n = 0;
    io_0_fields(
        [&n](auto field, FieldRule) { n += sizeof(typename MemberType<decltype(field)>::type); });
    return n;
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
    return rule != FieldRule::kPrescalerRemainder || v < kMaxPrescaler;
}

}  // namespace

const size_t GbaIo::kStateSize = payload_size();

void GbaIo::save_state(SnapshotWriter& w) const {
    w.reserve(w.size() + kStateSize);
    io_0_fields([&](auto field, FieldRule) {
        for (auto v : elements(this->*field)) {
            const uint64_t u = v;
            for (size_t i = 0; i < sizeof v; ++i) w.push_back(static_cast<uint8_t>(u >> (8 * i)));
        }
    });
}

bool GbaIo::check_state(SnapshotReader r) {
    if (!r.ok || r.remaining() != kStateSize) {
        return false;
    }
    bool values_ok = true;
    io_0_fields([&](auto field, FieldRule rule) {
        using Field = typename MemberType<decltype(field)>::type;
        using E = std::remove_extent_t<Field>;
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
    io_0_fields([&](auto field, FieldRule rule) {
        for (auto& v : elements(this->*field)) read_element(r, rule, &v);
    });
    // A transfer still waiting belongs to the timeline being left.
    dma_armed = 0;
    dma_pending_channel = -1;
    dma_last_channel = -1;
    return true;
}

}  // namespace gba
