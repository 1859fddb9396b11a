// The simulation state stream: the little-endian writer and the
// bounds-checked reader that every record of linked-machine state (session
// snapshots, CPU continuation records, machine state) is built with. No type
// tags, no alignment: a record is its primitives, one after the other.
// Every failure is a std::invalid_argument with a fixed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class SimStateWriter {
public:
    void write_u8(uint8_t v) { bytes.push_back(v); }
    void write_u16(uint16_t v);
    void write_u32(uint32_t v);
    void write_u64(uint64_t v);
    void write_i32(int32_t v) { write_u32(static_cast<uint32_t>(v)); }
    void write_bool(bool v) { bytes.push_back(v ? 1 : 0); }
    // Four magic characters, then the version.
    void write_header(const char magic[4], uint32_t version);
    // Exactly `length` raw bytes from `source`, which holds `available`.
    // Throws "invalid state region" (nothing appended) when it holds fewer.
    void write_region(const void* source, size_t available, size_t length);
    // u32 length, then the bytes. Throws "state vector exceeds bound"
    // before appending anything when the length exceeds the bound.
    void write_vector(const void* source, size_t length, size_t bound);
    void write_vector(const std::vector<uint8_t>& v, size_t bound) {
        write_vector(v.data(), v.size(), bound);
    }

    size_t size() const { return bytes.size(); }
    // Overwrites four bytes at `offset` with `v` (a length patched into its
    // placeholder once the section behind it is written).
    void patch_u32(size_t offset, uint32_t v);

    std::vector<uint8_t> bytes;
};

class SimStateReader {
public:
    SimStateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t read_u8();
    uint16_t read_u16();
    uint32_t read_u32();
    uint64_t read_u64();
    int32_t read_i32() { return static_cast<int32_t>(read_u32()); }
    // 0 or 1; any other byte throws "invalid state boolean".
    bool read_bool();
    // Throws "truncated state region" when fewer than `length` bytes remain.
    void read_region(void* destination, size_t length);
    // `length` consecutive u8 values: the same bytes as a region, but a short
    // input is "truncated simulation state", as for any run of scalars.
    void read_u8_run(void* destination, size_t length);
    // Checks the length against the bound first ("state vector exceeds
    // bound"), then against the input ("truncated state vector").
    std::vector<uint8_t> read_vector(size_t bound);
    // The vector's bytes in place (not copied); the same checks.
    std::basic_string_view<uint8_t> view_vector(size_t bound);
    // An identity vector (bound 1,024) that must equal `expected`, else
    // "program identity mismatch".
    void expect_identity(std::string_view expected);
    // Four magic bytes and a version, else "simulation state identity mismatch".
    void expect_header(const char magic[4], uint32_t version);

    size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ == size_; }
    size_t position() const { return pos_; }

private:
    uint64_t read_scalar(unsigned width);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The bound of an identity vector.
inline constexpr size_t kSimStateIdentityBound = 1024;
