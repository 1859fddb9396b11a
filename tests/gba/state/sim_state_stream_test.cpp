// The simulation state stream: byte forms, and every failure with its text
// and what it leaves behind.
#include "gba/state/sim_state_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs f and returns the text of its invalid_argument, or an empty string when nothing is thrown.
// An exception of another type passes through and fails the test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(SimStateStream, ValuesAreLittleEndianAndReadBack) {
    SimStateWriter w;
    w.write_u64(0x0102030405060708ull);
    w.write_u16(0xBEEF);
    w.write_bool(true);
    w.write_header("GBSV", 2);
    w.write_vector(std::vector<uint8_t>{}, 4);
    // The header is its four letters followed by the version as a 32-bit value. The empty vector
    // adds just a 32-bit length of zero; its bound of 4 is not stored. That makes 8 + 2 + 1 + 8 +
    // 4 = 23 bytes.
    const std::vector<uint8_t> want = {8,   7,   6,   5, 4, 3, 2, 1, 0xEF, 0xBE, 1, 'G',
                                       'B', 'S', 'V', 2, 0, 0, 0, 0, 0,    0,    0};
    EXPECT_EQ(w.bytes, want);
    SimStateReader r(w.bytes.data(), w.size());
    EXPECT_EQ(r.read_u64(), 0x0102030405060708ull);
    EXPECT_EQ(r.read_u16(), 0xBEEF);
    EXPECT_TRUE(r.read_bool());
    r.expect_header("GBSV", 2);
    EXPECT_TRUE(r.read_vector(4).empty());
    EXPECT_TRUE(r.at_end());
}

TEST(SimStateStream, ShortInputAndBadValuesThrowTheirTexts) {
    const uint8_t three[3] = {1, 2, 3};
    SimStateReader r(three, 3);
    EXPECT_EQ(refusal([&] { r.read_u32(); }), "truncated simulation state");
    EXPECT_EQ(r.position(), 0u) << "a failed scalar consumes nothing";
    SimStateReader empty(nullptr, 0);
    EXPECT_TRUE(empty.at_end());
    EXPECT_EQ(refusal([&] { empty.read_u8(); }), "truncated simulation state");

    const uint8_t two = 2;
    SimStateReader b(&two, 1);
    EXPECT_EQ(refusal([&] { b.read_bool(); }), "invalid state boolean");

    uint8_t region[4];
    SimStateReader short_region(three, 3);
    EXPECT_EQ(refusal([&] { short_region.read_region(region, 4); }), "truncated state region");

    // Length 1,025 with bound 1,024: the bound is checked before the input.
    std::vector<uint8_t> big = {0x01, 0x04, 0, 0};
    // There are no bytes after the length, so checking the input first would have given the
    // truncated text instead.
    SimStateReader over(big.data(), big.size());
    EXPECT_EQ(refusal([&] { over.read_vector(1024); }), "state vector exceeds bound");
    // The length says 10 and nine bytes follow. The bound of 100 lets it through, so the missing
    // byte is what stops it.
    std::vector<uint8_t> ten = {10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    SimStateReader cut(ten.data(), ten.size());
    EXPECT_EQ(refusal([&] { cut.read_vector(100); }), "truncated state vector");

    SimStateWriter w;
    w.write_u8(7);
    // One element more than the bound used below.
    const std::vector<uint8_t> large(131073);
    EXPECT_EQ(refusal([&] { w.write_vector(large, 131072); }), "state vector exceeds bound");
    // The two sizes, 10 and 11, disagree, which is refused before anything is copied.
    EXPECT_EQ(refusal([&] { w.write_region(large.data(), 10, 11); }), "invalid state region");
    // The bound has to be checked before the length is written, or a refused vector would leave
    // four stray bytes here.
    EXPECT_EQ(w.bytes, std::vector<uint8_t>{7}) << "nothing appended by a refusal";
}

TEST(SimStateStream, IdentitiesAndHeadersMustMatch) {
    SimStateWriter w;
    // An identity is stored as an ordinary length-prefixed vector. This one has the expected
    // length, so the contents have to be compared to find the difference.
    w.write_vector("abd", 3, 1024);
    SimStateReader r(w.bytes.data(), w.size());
    EXPECT_EQ(refusal([&] { r.expect_identity("abc"); }), "program identity mismatch");

    SimStateWriter ok;
    ok.write_vector("abc", 3, 1024);
    ok.write_u8(9);
    SimStateReader good(ok.bytes.data(), ok.size());
    good.expect_identity("abc");
    // 4 length bytes + 3 characters = 7; the trailing 9 is left for the next read.
    EXPECT_EQ(good.position(), 7u);

    SimStateWriter h;
    h.write_header("GBSV", 3);
    SimStateReader v(h.bytes.data(), h.size());
    EXPECT_EQ(refusal([&] { v.expect_header("GBSV", 2); }), "simulation state identity mismatch");
    // Two bytes cannot hold the header, so this counts as truncation and not as a mismatch.
    SimStateReader m(h.bytes.data(), 2);
    EXPECT_EQ(refusal([&] { m.expect_header("GBSV", 3); }), "truncated simulation state");
}

}  // namespace
