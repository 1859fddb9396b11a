// The datagram table: every type round-trips through its builder and the
// parser; damaged, short, unknown and malformed datagrams are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/net/ostrel_net_wire.h"

namespace {
constexpr uint32_t kKey = 0x514E4554u;
constexpr uint32_t kMatch = 0x0A0B0C0Du;
using Bytes = std::vector<uint8_t>;

Bytes built(const std::function<int(uint8_t*, size_t)>& build) {
    Bytes b(kOstrelNetMaxDatagram);
    const int n = build(b.data(), b.size());
    EXPECT_GT(n, 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

Bytes with_generation(Bytes b, uint16_t generation) {
    b.resize(b.size() + 2);
    const int n = ostrel_net_append_generation(b.data(), b.size() - 2, b.size(), generation);
    EXPECT_EQ(n, static_cast<int>(b.size()));
    return b;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void reseal(Bytes& b) { put32(b.data() + b.size() - 4, ostrel_net_fnv1a(b.data(), b.size() - 4)); }

OstrelNetInputSample sample(uint32_t frame, uint16_t size) {
    OstrelNetInputSample s{};
    s.frame = frame;
    s.size = size;
    for (int i = 0; i < size; ++i) s.payload[i] = static_cast<uint8_t>(frame + i);
    return s;
}

struct TypeCase {
    const char* name;
    Bytes bytes;
    size_t total;
    std::function<void(const OstrelNetMessage&)> check;
};

std::vector<TypeCase> type_cases() {
    std::vector<TypeCase> cases;
    const OstrelNetInputSample entries[3] = {sample(10, 4), sample(11, 0), sample(12, 32)};
    const uint32_t table[3] = {9, 0xFFFFFFFFu, 12};
    const uint32_t parts[3] = {7, 8, 9};
    uint8_t rows[2][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    cases.push_back({"HELLO", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_hello(b, c, kKey, kMatch, 1, 2, 3, 2);
                     }),
                     18, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.seat, 1);
                         EXPECT_EQ(m.seat_count, 2);
                         EXPECT_EQ(m.delay, 3);
                         EXPECT_EQ(m.version, 2);
                     }});
    cases.push_back({"READY", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_ready(b, c, kKey, kMatch, 5);
                     }),
                     18, [](const OstrelNetMessage& m) { EXPECT_EQ(m.seat, 5); }});
    cases.push_back({"START", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_start(b, c, kKey, kMatch, 77);
                     }),
                     18, [](const OstrelNetMessage& m) { EXPECT_EQ(m.frame, 77u); }});
    cases.push_back({"GOODBYE", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_goodbye(b, c, kKey, kMatch, 3);
                     }),
                     18, [](const OstrelNetMessage& m) { EXPECT_EQ(m.seat, 3); }});
    cases.push_back({"INPUT two seats", built([&](uint8_t* b, size_t c) {
                         return ostrel_net_build_input(b, c, kKey, kMatch, 1, 6, 40, entries, 3,
                                                       nullptr, 0);
                     }),
                     22 + 6 * 3 + 36, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.seat, 1);
                         EXPECT_EQ(m.generation, 6);
                         EXPECT_EQ(m.ack, 40u);
                         ASSERT_EQ(m.entry_count, 3);
                         EXPECT_EQ(m.ack_table_count, 0);
                         EXPECT_EQ(m.entries[2].frame, 12u);
                         EXPECT_EQ(m.entries[2].size, 32);
                         EXPECT_EQ(m.entries[2].payload[31], 12 + 31);
                         EXPECT_EQ(m.entries[1].size, 0);
                     }});
    cases.push_back({"INPUT with ack table", built([&](uint8_t* b, size_t c) {
                         return ostrel_net_build_input(b, c, kKey, kMatch, 2, 1, 3, entries, 1,
                                                       table, 3);
                     }),
                     22 + 10 + 13, [](const OstrelNetMessage& m) {
                         ASSERT_EQ(m.ack_table_count, 3);
                         EXPECT_EQ(m.ack_table[1], 0xFFFFFFFFu);
                         EXPECT_EQ(m.ack_table[2], 12u);
                     }});
    cases.push_back({"DELAY", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_delay(b, c, kKey, kMatch, 6, 116);
                     }),
                     22, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.delay, 6);
                         EXPECT_EQ(m.frame, 116u);
                     }});
    cases.push_back({"CONFIRM", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_confirm(b, c, kKey, kMatch, 1, 9, 55, 0xABCDEF01u);
                     }),
                     26, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.generation, 9);
                         EXPECT_EQ(m.frame, 55u);
                         EXPECT_EQ(m.digest, 0xABCDEF01u);
                     }});
    cases.push_back({"XFER_BEGIN", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_xfer_begin(b, c, kKey, kMatch, 0, 3, 4, 99, 5000,
                                                            0x1234u);
                     }),
                     30, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.kind, 3);
                         EXPECT_EQ(m.value, 4);
                         EXPECT_EQ(m.id, 99u);
                         EXPECT_EQ(m.length, 5000u);
                         EXPECT_EQ(m.checksum, 0x1234u);
                     }});
    static const uint8_t chunk[1120] = {1, 2, 3};
    cases.push_back({"XFER_CHUNK", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_xfer_chunk(b, c, kKey, kMatch, 0, 99, 2240, chunk,
                                                            1120);
                     }),
                     1150, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.offset, 2240u);
                         EXPECT_EQ(m.chunk_length, 1120);
                         EXPECT_EQ(m.chunk[2], 3);
                     }});
    cases.push_back({"XFER_ACK", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_xfer_ack(b, c, kKey, kMatch, 2, 99, 3360);
                     }),
                     26, [](const OstrelNetMessage& m) { EXPECT_EQ(m.length, 3360u); }});
    for (uint16_t type : {OSTREL_NET_OFFER, OSTREL_NET_OFFER_ANSWER, OSTREL_NET_OFFER_GO})
        cases.push_back({"OFFER*", built([type](uint8_t* b, size_t c) {
                             return ostrel_net_build_offer(b, c, kKey, kMatch, type, 0, 2, 7, 1,
                                                           4096, 0xFEEDu);
                         }),
                         26, [type](const OstrelNetMessage& m) {
                             EXPECT_EQ(m.type, type);
                             EXPECT_EQ(m.kind, 2);
                             EXPECT_EQ(m.flag, type == OSTREL_NET_OFFER_GO ? 0 : 1);
                             EXPECT_EQ(m.length, 4096u);
                             EXPECT_EQ(m.tag, 0xFEEDu);
                         }});
    cases.push_back({"NOTICE", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_notice(b, c, kKey, kMatch, 1, 4, 0x11223344u, 5,
                                                        6);
                     }),
                     24, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.code, 4);
                         EXPECT_EQ(m.notice_value, 0x11223344u);
                         EXPECT_EQ(m.arg2, 6);
                     }});
    cases.push_back({"RB_SYNC",
                     with_generation(built([](uint8_t* b, size_t c) {
                                         return ostrel_net_build_rb_sync(b, c, kKey, kMatch, 1, 2,
                                                                         3, 4, 5, 6, 7, 8);
                                     }),
                                     11),
                     36, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.seat_field, 2);
                         EXPECT_EQ(m.sync_kind, 3);
                         EXPECT_EQ(m.sync_flags, 4);
                         EXPECT_EQ(m.c, 8u);
                         EXPECT_EQ(m.generation, 11);
                     }});
    cases.push_back({"RB_SEAL_ROWS",
                     with_generation(built([&](uint8_t* b, size_t c) {
                                         return ostrel_net_build_rb_seal_rows(
                                             b, c, kKey, kMatch, 1, 0, 5, 6, 7, 8, rows, 2);
                                     }),
                                     2),
                     36 + 18, [](const OstrelNetMessage& m) {
                         ASSERT_EQ(m.row_count, 2);
                         EXPECT_EQ(m.rows[1][0], 9);
                         EXPECT_EQ(m.rows[1][8], 1);
                         EXPECT_EQ(m.rows[1][9], 0);
                         EXPECT_EQ(m.first_row, 8u);
                     }});
    cases.push_back({"RB_BASELINE",
                     with_generation(built([&](uint8_t* b, size_t c) {
                                         return ostrel_net_build_rb_baseline(b, c, kKey, kMatch, 1,
                                                                             2, 3, 4, parts);
                                     }),
                                     3),
                     42, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.master_digest, 4u);
                         EXPECT_EQ(m.part_digests[2], 9u);
                     }});
    cases.push_back({"RB_POST",
                     with_generation(built([](uint8_t* b, size_t c) {
                                         return ostrel_net_build_rb_post(b, c, kKey, kMatch, 1, 1,
                                                                         2, 3, 4, 0);
                                     }),
                                     5),
                     34, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.flag, 1);
                         EXPECT_EQ(m.target_tick, 3u);
                         EXPECT_EQ(m.generation, 5);
                     }});
    cases.push_back({"RB_TICK_DIGEST",
                     with_generation(built([](uint8_t* b, size_t c) {
                                         return ostrel_net_build_rb_tick_digest(b, c, kKey, kMatch,
                                                                                1, 300, 0xD1u);
                                     }),
                                     1),
                     26, [](const OstrelNetMessage& m) {
                         EXPECT_EQ(m.tick, 300u);
                         EXPECT_EQ(m.digest, 0xD1u);
                     }});
    cases.push_back({"RB_RESOLVED",
                     with_generation(built([](uint8_t* b, size_t c) {
                                         return ostrel_net_build_rb_resolved(b, c, kKey, kMatch, 1,
                                                                             41);
                                     }),
                                     1),
                     22, [](const OstrelNetMessage& m) { EXPECT_EQ(m.tick, 41u); }});
    cases.push_back({"RB_MOD_SET", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_rb_mod(b, c, kKey, kMatch, OSTREL_NET_RB_MOD_SET,
                                                        0, 9, "mods", 4);
                     }),
                     22, [](const OstrelNetMessage& m) {
                         EXPECT_STREQ(m.text, "mods");
                         EXPECT_EQ(m.flag, 0);
                     }});
    cases.push_back({"RB_MOD_REPLY", built([](uint8_t* b, size_t c) {
                         return ostrel_net_build_rb_mod(b, c, kKey, kMatch, OSTREL_NET_RB_MOD_REPLY,
                                                        1, 9, "ok", 2);
                     }),
                     20, [](const OstrelNetMessage& m) {
                         EXPECT_STREQ(m.text, "ok");
                         EXPECT_EQ(m.flag, 9);
                     }});
    return cases;
}

bool parses(const Bytes& b) {
    OstrelNetMessage m;
    return ostrel_net_parse(b.data(), b.size(), kKey, &m) == 0;
}
}  // namespace

TEST(Datagrams, EveryTypeRoundTripsAndEverySingleByteFlipIsRefused) {
    for (TypeCase& c : type_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.bytes.size(), c.total);
        OstrelNetMessage m;
        ASSERT_EQ(ostrel_net_parse(c.bytes.data(), c.bytes.size(), kKey, &m), 0);
        EXPECT_EQ(m.match_id, kMatch);
        c.check(m);
        EXPECT_EQ(ostrel_net_parse(c.bytes.data(), c.bytes.size(), kKey + 1, &m), -1);
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            Bytes flipped = c.bytes;
            flipped[i] ^= 0x01;
            EXPECT_FALSE(parses(flipped)) << "byte " << i;
        }
    }
}

TEST(Datagrams, HelloTrailerIsTheChecksumOfItsFirstFourteenBytes) {
    Bytes b = built([](uint8_t* p, size_t c) {
        return ostrel_net_build_hello(p, c, kKey, kMatch, 1, 2, 3, 2);
    });
    ASSERT_EQ(b.size(), 18u);
    const uint32_t trailer =
        b[14] | (b[15] << 8) | (b[16] << 16) | (static_cast<uint32_t>(b[17]) << 24);
    EXPECT_EQ(trailer, ostrel_net_fnv1a(b.data(), 14));
    EXPECT_EQ(ostrel_net_fnv1a("", 0), 0x811C9DC5u);
}

TEST(Datagrams, ShortAndUnknownDatagramsAreRefused) {
    Bytes hello = built([](uint8_t* p, size_t c) {
        return ostrel_net_build_hello(p, c, kKey, kMatch, 1, 2, 3, 2);
    });
    for (size_t n = 0; n <= 13; ++n) {
        Bytes cut(hello.begin(), hello.begin() + static_cast<long>(n));
        if (n >= 4) reseal(cut);
        OstrelNetMessage m;
        EXPECT_EQ(ostrel_net_parse(n == 0 ? nullptr : cut.data(), n, kKey, &m), -1) << n;
    }
    for (uint16_t type : {0, 15, 16, 19, 28, 0xFFFF}) {
        Bytes b = hello;
        b[4] = static_cast<uint8_t>(type);
        b[5] = static_cast<uint8_t>(type >> 8);
        reseal(b);
        EXPECT_FALSE(parses(b)) << type;
    }
    OstrelNetMessage m;
    EXPECT_EQ(ostrel_net_parse(hello.data(), hello.size(), kKey, nullptr), -1);
    EXPECT_EQ(ostrel_net_parse(hello.data(), hello.size(), kKey, &m), 0);
}

TEST(Datagrams, MalformedInputsAreRefused) {
    OstrelNetInputSample many[22];
    for (int i = 0; i < 22; ++i) many[i] = sample(static_cast<uint32_t>(i), 2);
    uint8_t buf[kOstrelNetMaxDatagram];
    EXPECT_EQ(ostrel_net_build_input(buf, sizeof buf, kKey, kMatch, 1, 0, 0, many, 0, nullptr, 0),
              -1);
    EXPECT_EQ(ostrel_net_build_input(buf, sizeof buf, kKey, kMatch, 1, 0, 0, many, 22, nullptr, 0),
              -1);
    const uint32_t table[8] = {};
    EXPECT_EQ(ostrel_net_build_input(buf, sizeof buf, kKey, kMatch, 1, 0, 0, many, 1, table, 2),
              -1);
    // The biggest INPUT: 21 entries of 32 bytes and an 8-seat table.
    OstrelNetInputSample full[21];
    for (int i = 0; i < 21; ++i) full[i] = sample(static_cast<uint32_t>(i), 32);
    EXPECT_EQ(ostrel_net_build_input(buf, sizeof buf, kKey, kMatch, 1, 0, 0, full, 21, table, 8),
              853);

    const Bytes one = built([&](uint8_t* p, size_t c) {
        return ostrel_net_build_input(p, c, kKey, kMatch, 1, 0, 0, many, 1, nullptr, 0);
    });
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
    };
    const Case cases[] = {
        {"0 entries", [](Bytes& b) { b[11] = 0; }},
        {"22 entries", [](Bytes& b) { b[11] = 22; }},
        {"33-byte entry",
         [](Bytes& b) {
             b[22] = 33;
             b.insert(b.end() - 4, 31, 0);
         }},
        {"entry past the end", [](Bytes& b) { b[22] = 20; }},
        {"two entries announced, one present", [](Bytes& b) { b[11] = 2; }},
        {"table count 2",
         [](Bytes& b) {
             b.insert(b.end() - 4, {2, 0, 0, 0, 0, 0, 0, 0, 0});
         }},
        {"table count 9",
         [](Bytes& b) {
             Bytes t(1 + 36, 0);
             t[0] = 9;
             b.insert(b.end() - 4, t.begin(), t.end());
         }},
        {"table of 3 one value short",
         [](Bytes& b) {
             Bytes t(1 + 8, 0);
             t[0] = 3;
             b.insert(b.end() - 4, t.begin(), t.end());
         }},
        {"table of 3 with a stray byte",
         [](Bytes& b) {
             Bytes t(1 + 13, 0);
             t[0] = 3;
             b.insert(b.end() - 4, t.begin(), t.end());
         }},
    };
    ASSERT_TRUE(parses(one));
    for (const Case& c : cases) {
        Bytes b = one;
        c.edit(b);
        reseal(b);
        EXPECT_FALSE(parses(b)) << c.name;
    }
    Bytes table3 = one;
    Bytes t(1 + 12, 0);
    t[0] = 3;
    table3.insert(table3.end() - 4, t.begin(), t.end());
    reseal(table3);
    EXPECT_TRUE(parses(table3));
}

TEST(Datagrams, RollbackMessagesTakeTheirGenerationOrNothing) {
    for (TypeCase& c : type_cases()) {
        const uint16_t type = static_cast<uint16_t>(c.bytes[4] | (c.bytes[5] << 8));
        if (type < OSTREL_NET_RB_SYNC || type > OSTREL_NET_RB_RESOLVED) continue;
        SCOPED_TRACE(c.name);
        // Without the generation (2 bytes shorter) it parses with generation 0.
        Bytes bare(c.bytes.begin(), c.bytes.end() - 2);
        reseal(bare);
        OstrelNetMessage m;
        ASSERT_EQ(ostrel_net_parse(bare.data(), bare.size(), kKey, &m), 0);
        EXPECT_EQ(m.generation, 0);
        for (int extra : {-1, 1, 3}) {
            Bytes b = c.bytes;
            if (extra < 0)
                b.erase(b.end() - 5);
            else
                b.insert(b.end() - 4, static_cast<size_t>(extra), 0);
            reseal(b);
            EXPECT_FALSE(parses(b)) << extra;
        }
    }
    // RB_POST: 32 bytes bare, 34 with the generation.
    Bytes post = built([](uint8_t* p, size_t c) {
        return ostrel_net_build_rb_post(p, c, kKey, kMatch, 1, 1, 2, 3, 4, 0);
    });
    EXPECT_EQ(post.size(), 32u);
    EXPECT_EQ(with_generation(post, 5).size(), 34u);
    // Too many seal rows.
    Bytes seal = built([](uint8_t* p, size_t c) {
        return ostrel_net_build_rb_seal_rows(p, c, kKey, kMatch, 1, 0, 1, 2, 3, 0, nullptr, 0);
    });
    seal[12] = 25;
    seal.insert(seal.end() - 4, 25 * 9, 0);
    reseal(seal);
    EXPECT_FALSE(parses(seal));
    uint8_t buf[64];
    EXPECT_EQ(
        ostrel_net_build_rb_seal_rows(buf, sizeof buf, kKey, kMatch, 1, 0, 1, 2, 3, 0, nullptr, 2),
        -1);
}

TEST(Datagrams, ModTextsAreBoundedAndMustLieInsideTheDatagram) {
    const std::string long_text(1500, 'm');
    Bytes set = built([&](uint8_t* p, size_t c) {
        return ostrel_net_build_rb_mod(p, c, kKey, kMatch, OSTREL_NET_RB_MOD_SET, 0, 0,
                                       long_text.data(), long_text.size());
    });
    EXPECT_EQ(set.size(), 18u + 1023u);
    OstrelNetMessage m;
    ASSERT_EQ(ostrel_net_parse(set.data(), set.size(), kKey, &m), 0);
    EXPECT_EQ(std::strlen(m.text), 1023u);
    Bytes reply = built([&](uint8_t* p, size_t c) {
        return ostrel_net_build_rb_mod(p, c, kKey, kMatch, OSTREL_NET_RB_MOD_REPLY, 1, 0,
                                       long_text.data(), long_text.size());
    });
    EXPECT_EQ(reply.size(), 18u + 95u);
    for (Bytes b : {set, reply}) {
        const uint16_t length = static_cast<uint16_t>(b[12] | (b[13] << 8)) + 1;
        b[12] = static_cast<uint8_t>(length);
        b[13] = static_cast<uint8_t>(length >> 8);
        reseal(b);
        EXPECT_FALSE(parses(b));
    }
    Bytes over = reply;  // a 96-byte reply text is refused even when present
    over[12] = 96;
    over.insert(over.end() - 4, 1, 'x');
    reseal(over);
    EXPECT_FALSE(parses(over));
}

TEST(Datagrams, ChunksOutOfRangeAreRefused) {
    static const uint8_t data[1121] = {};
    uint8_t buf[kOstrelNetMaxDatagram];
    EXPECT_EQ(ostrel_net_build_xfer_chunk(buf, sizeof buf, kKey, kMatch, 0, 1, 0, data, 0), -1);
    EXPECT_EQ(ostrel_net_build_xfer_chunk(buf, sizeof buf, kKey, kMatch, 0, 1, 0, data, 1121), -1);
    Bytes chunk = built([](uint8_t* p, size_t c) {
        return ostrel_net_build_xfer_chunk(p, c, kKey, kMatch, 0, 1, 0, data, 8);
    });
    chunk[22] = 9;  // claims one byte more than it carries
    reseal(chunk);
    EXPECT_FALSE(parses(chunk));
}
