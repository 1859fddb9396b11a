/*
 * Turns integers, raw regions and length-prefixed vectors into little-endian bytes and back. The
 * writer appends to one growing vector, while the reader moves a position through memory it does
 * not own, so that memory must outlive the reader and the views taken from it. The vector and
 * identity reads go through view_vector, which keeps the bound and truncation checks in one place.
 */
#include "gba/state/sim_state_stream.h"

#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* text) { throw std::invalid_argument(text); }

// Shifting makes the result independent of the host's byte order: a 16-bit 0x1234 appends 0x34,
// then 0x12.
template <typename T>
void append_le(std::vector<uint8_t>& out, T v) {
    for (unsigned i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void SimStateWriter::write_u16(uint16_t v) { append_le(bytes, v); }
void SimStateWriter::write_u32(uint32_t v) { append_le(bytes, v); }
void SimStateWriter::write_u64(uint64_t v) { append_le(bytes, v); }

void SimStateWriter::write_header(const char magic[4], uint32_t version) {
    bytes.insert(bytes.end(), magic, magic + 4);
    write_u32(version);
}

void SimStateWriter::write_region(const void* source, size_t available, size_t length) {
    if (available < length) fail("invalid state region");
    const auto* p = static_cast<const uint8_t*>(source);
    bytes.insert(bytes.end(), p, p + length);
}

void SimStateWriter::write_vector(const void* source, size_t length, size_t bound) {
    if (length > bound) fail("state vector exceeds bound");
    // The prefix holds 32 bits, so a bound must not exceed 0xFFFFFFFF.
    write_u32(static_cast<uint32_t>(length));
    const auto* p = static_cast<const uint8_t*>(source);
    bytes.insert(bytes.end(), p, p + length);
}

void SimStateWriter::patch_u32(size_t offset, uint32_t v) {
    // Same byte order as append_le, so the patched value reads back through read_u32.
    for (unsigned i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t SimStateReader::read_scalar(unsigned width) {
    // Comparing against what remains avoids the overflow that adding a large length to the
    // position could cause.
    if (remaining() < width) fail("truncated simulation state");
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
}

uint8_t SimStateReader::read_u8() { return static_cast<uint8_t>(read_scalar(1)); }
uint16_t SimStateReader::read_u16() { return static_cast<uint16_t>(read_scalar(2)); }
uint32_t SimStateReader::read_u32() { return static_cast<uint32_t>(read_scalar(4)); }
uint64_t SimStateReader::read_u64() { return read_scalar(8); }

bool SimStateReader::read_bool() {
    if (remaining() < 1) fail("truncated simulation state");
    const uint8_t b = data_[pos_];
    if (b > 1) fail("invalid state boolean");
    // The position moves only once the value is accepted, so a rejected byte stays unread.
    pos_ += 1;
    return b != 0;
}

void SimStateReader::read_region(void* destination, size_t length) {
    if (remaining() < length) fail("truncated state region");
    std::memcpy(destination, data_ + pos_, length);
    pos_ += length;
}

void SimStateReader::read_u8_run(void* destination, size_t length) {
    if (remaining() < length) fail("truncated simulation state");
    std::memcpy(destination, data_ + pos_, length);
    pos_ += length;
}

std::basic_string_view<uint8_t> SimStateReader::view_vector(size_t bound) {
    // The prefix is already consumed when either check below throws.
    const uint32_t length = read_u32();
    if (length > bound) fail("state vector exceeds bound");
    if (remaining() < length) fail("truncated state vector");
    const uint8_t* start = data_ + pos_;
    pos_ += length;
    return {start, length};
}

std::vector<uint8_t> SimStateReader::read_vector(size_t bound) {
    // Copies out of the view, so the result no longer depends on the input buffer.
    const auto v = view_vector(bound);
    return {v.begin(), v.end()};
}

void SimStateReader::expect_identity(std::string_view expected) {
    const auto v = view_vector(kSimStateIdentityBound);
    // Sizes are compared first, since memcmp over v.size() bytes would overrun a shorter
    // `expected`.
    if (v.size() != expected.size() || std::memcmp(v.data(), expected.data(), v.size()) != 0) {
        fail("program identity mismatch");
    }
}

void SimStateReader::expect_header(const char magic[4], uint32_t version) {
    // Input ending inside the magic or the version reports truncation, not a mismatch.
    if (remaining() < 4) fail("truncated simulation state");
    if (std::memcmp(data_ + pos_, magic, 4) != 0) fail("simulation state identity mismatch");
    pos_ += 4;
    if (read_u32() != version) fail("simulation state identity mismatch");
}
