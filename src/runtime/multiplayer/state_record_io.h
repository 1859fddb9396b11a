// The two directions of a state record's field list. A record is written
// once, as a template over its direction: RecordWrite appends each field to
// a SimStateWriter, RecordRead reads each field from a SimStateReader and
// stores it straight into its member. Checks sit in the list too and are
// made at the same point in both directions, on the values written or just
// stored, so a record the writer completes is one the reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "gba/state/sim_state_stream.h"

namespace gbaostrel {

struct RecordWrite {
    static constexpr bool kReading = false;
    SimStateWriter& w;

    template <typename T>
    void u8(const T& v) {
        w.write_u8(static_cast<uint8_t>(v));
    }
    template <typename T>
    void u16(const T& v) {
        w.write_u16(static_cast<uint16_t>(v));
    }
    template <typename T>
    void u32(const T& v) {
        w.write_u32(static_cast<uint32_t>(v));
    }
    template <typename T>
    void u64(const T& v) {
        w.write_u64(static_cast<uint64_t>(v));
    }
    template <typename T>
    void flag(const T& v) {
        w.write_bool(v != 0);
    }
    // `length` raw bytes of a buffer that holds `available`.
    void region(const uint8_t* p, size_t available, size_t length) {
        w.write_region(p, available, length);
    }
    // A run of u8 values: the same bytes as a region.
    void u8_run(const uint8_t* p, size_t length) { w.write_region(p, length, length); }
    void vector(const std::vector<uint8_t>& v, size_t bound) { w.write_vector(v, bound); }
    void check(bool ok, const char* text) {
        if (!ok) throw std::invalid_argument(text);
    }
};

struct RecordRead {
    static constexpr bool kReading = true;
    SimStateReader& r;

    template <typename T>
    void u8(T& v) {
        v = static_cast<T>(r.read_u8());
    }
    template <typename T>
    void u16(T& v) {
        v = static_cast<T>(r.read_u16());
    }
    template <typename T>
    void u32(T& v) {
        v = static_cast<T>(r.read_u32());
    }
    template <typename T>
    void u64(T& v) {
        v = static_cast<T>(r.read_u64());
    }
    template <typename T>
    void flag(T& v) {
        v = static_cast<T>(r.read_bool());
    }
    void region(uint8_t* p, size_t available, size_t length) {
        if (available < length) throw std::invalid_argument("invalid state region");
        r.read_region(p, length);
    }
    void u8_run(uint8_t* p, size_t length) { r.read_u8_run(p, length); }
    // Replaces the member's contents and length.
    void vector(std::vector<uint8_t>& v, size_t bound) {
        const auto bytes = r.view_vector(bound);
        v.assign(bytes.begin(), bytes.end());
    }
    void check(bool ok, const char* text) {
        if (!ok) throw std::invalid_argument(text);
    }
};

}  // namespace gbaostrel
