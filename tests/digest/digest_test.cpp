/*
 * Pins the SHA-1, CRC-32 and FNV-1a functions to known results and compares the two SHA-1 block
 * routines with each other. The vector tests go through the byte-level calls, padding included.
 * The comparison works below them, on raw five-word states and whole 64-byte blocks, so both
 * routines run on a CPU whose digest would use just one.
 */
#include "digest/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/sha1_blocks.h"

namespace {

TEST(Sha1, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The million 'a's fill exactly 15625 blocks, so the padding takes a block of its own.
    const std::vector<Case> cases = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha1_hex(sha1_digest(c.input.data(), c.input.size())), c.digest)
            << c.input.size() << " bytes";
    }
}

// The digest runs the extension form where the CPU has it: both forms must
// leave the same state, block count by block count, from the same start.
TEST(Sha1, ExtensionFormMatchesThePortableForm) {
    if (!sha1_extensions_available()) GTEST_SKIP() << "this CPU has no SHA extensions";
    std::vector<uint8_t> bytes(64 * 9);
    uint32_t x = 0x12345678u;
    // A fixed start value gives the same bytes on every run; the top byte is taken because the low
    // bits of such a generator repeat quickly.
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // Counts above 1 check the state carried from block to block; 9 uses the whole buffer.
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{9}}) {
        uint32_t portable[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        uint32_t extensions[5];
        // Copied before either call, since each routine updates its state in place.
        std::memcpy(extensions, portable, sizeof extensions);
        sha1_blocks_portable(portable, bytes.data(), count);
        sha1_blocks_extensions(extensions, bytes.data(), count);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(extensions[i], portable[i]) << count << " blocks, word " << i;
    }
}

TEST(Crc32, KnownVectors) {
    struct Case {
        std::string input;
        uint32_t crc;
    };
    for (const Case& c : {Case{"", 0}, Case{"123456789", 0xCBF43926u},
                          Case{"The quick brown fox jumps over the lazy dog", 0x414FA339u}}) {
        EXPECT_EQ(crc32_update(c.input.data(), c.input.size()), c.crc) << c.input;
    }
    // Every call starts afresh.
    EXPECT_EQ(crc32_update("123456789", 9), crc32_update("123456789", 9));
}

// FNV-1a xors each byte in before multiplying; "a" already tells it from FNV-1, which multiplies
// first.
TEST(Fnv1a32, KnownVectors) {
    struct Case {
        std::string input;
        uint32_t hash;
    };
    for (const Case& c :
         {Case{"", 0x811C9DC5u}, Case{"a", 0xE40C292Cu}, Case{"foobar", 0xBF9CF968u}}) {
        EXPECT_EQ(fnv1a32(c.input.data(), c.input.size()), c.hash) << c.input;
    }
}

}  // namespace
