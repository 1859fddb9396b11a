#include "digest/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Sha1, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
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
