// DEFLATE decoding one bit at a time, tables rebuilt for every block. The
// output vector is reserved at the expected size and never grows past it.
#include "runtime/mods/inflate.h"

namespace gbaostrel {

namespace {

// Decompresses a DEFLATE stream into a vector capped at an expected size. inflate_entry walks the
// blocks and hands each to copy_stored or to decode_block, the latter with the fixed tables or
// with ones read from the block header. They all draw on one InflateBitReader, so bits buffered by
// one step are picked up by the next, across block boundaries too. Matches copy from the output
// vector itself, so a distance may reach back into earlier blocks. A false from any step ends the
// decode and leaves the bytes produced so far in the vector.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
// Indexed like kLengthBase by symbol - 257: symbol 265 is entry 8, base 11 with 1 extra bit, so it
// covers lengths 11 and 12.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Output {
    std::vector<uint8_t>& bytes;
    uint32_t limit;
};

bool copy_stored(InflateBitReader& r, Output& out) {
    // Drop to the byte boundary, then LEN and NLEN.
    const uint32_t drop = r.count % 8;
    uint32_t ignored = 0;
    uint32_t len = 0;
    uint32_t nlen = 0;
    // Whole bytes already pulled into the buffer survive the drop, so LEN, NLEN and the data must
    // come through inflate_bits, not straight from r.next. NLEN is the complement of LEN: 0x0005
    // pairs with 0xFFFA.
    if (!inflate_bits(r, drop, &ignored) || !inflate_bits(r, 16, &len) ||
        !inflate_bits(r, 16, &nlen) || (len ^ 0xFFFFu) != nlen)
        return false;
    // One test covers the whole run, so the loop below needs no limit check.
    if (out.bytes.size() + len > out.limit) return false;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t byte = 0;
        if (!inflate_bits(r, 8, &byte)) return false;
        out.bytes.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

bool read_dynamic_tables(InflateBitReader& r, InflateTable* lit, InflateTable* dist) {
    uint32_t hlit = 0;
    uint32_t hdist = 0;
    uint32_t hclen = 0;
    if (!inflate_bits(r, 5, &hlit) || !inflate_bits(r, 5, &hdist) || !inflate_bits(r, 4, &hclen))
        return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v = 0;
        if (!inflate_bits(r, 3, &v)) return false;
        // Lengths past hclen stay 0, which marks those symbols as unused.
        cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    InflateTable cl;
    if (!inflate_build_table(cl_lengths, 19, &cl)) return false;
    // Unchecked HLIT and HDIST reach 288 + 32 = 320 lengths.
    uint8_t lengths[320] = {};
    const uint32_t total = hlit + hdist;
    uint32_t n = 0;
    // Literal and distance lengths form one sequence, since a repeat may start in the first group
    // and run on into the second.
    while (n < total) {
        uint32_t sym = 0;
        if (!inflate_decode(r, cl, &sym)) return false;
        uint32_t repeat = 0;
        uint8_t value = 0;
        uint32_t extra = 0;
        if (sym < 16) {
            lengths[n++] = static_cast<uint8_t>(sym);
            continue;
        } else if (sym == 16) {
            // Symbol 16 copies the previous length, so it cannot come first.
            if (n == 0 || !inflate_bits(r, 2, &extra)) return false;
            value = lengths[n - 1];
            repeat = 3 + extra;
        } else if (sym == 17) {
            if (!inflate_bits(r, 3, &extra)) return false;
            repeat = 3 + extra;
        } else if (sym == 18) {
            if (!inflate_bits(r, 7, &extra)) return false;
            repeat = 11 + extra;
        } else {
            return false;
        }
        if (n + repeat > total) return false;
        for (uint32_t i = 0; i < repeat; ++i) lengths[n++] = value;
    }
    // A block made only of literals may have no distance codes; decode_block then refuses a match
    // if one turns up.
    return inflate_build_table(lengths, hlit, lit) &&
           inflate_build_table(lengths + hlit, hdist, dist, true);
}

// Symbols 286-287 and distances 30-31 get codes only to keep the codes complete; decode_block
// rejects them when decoded.
void fixed_tables(InflateTable* lit, InflateTable* dist) {
    uint8_t lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    inflate_build_table(lengths, 288, lit);
    uint8_t dist_lengths[32];
    for (uint8_t& l : dist_lengths) l = 5;
    inflate_build_table(dist_lengths, 32, dist);
}

bool decode_block(InflateBitReader& r, const InflateTable& lit, const InflateTable& dist,
                  Output& out) {
    for (;;) {
        uint32_t sym = 0;
        if (!inflate_decode(r, lit, &sym)) return false;
        if (sym < 256) {
            if (out.bytes.size() >= out.limit) return false;
            out.bytes.push_back(static_cast<uint8_t>(sym));
            continue;
        }
        if (sym == 256) return true;
        if (sym > 285) return false;
        uint32_t extra = 0;
        if (!inflate_bits(r, kLengthExtra[sym - 257], &extra)) return false;
        const uint32_t length = kLengthBase[sym - 257] + extra;
        uint32_t dsym = 0;
        if (dist.symbol_count == 0 || !inflate_decode(r, dist, &dsym) || dsym > 29) return false;
        if (!inflate_bits(r, kDistExtra[dsym], &extra)) return false;
        const uint32_t distance = kDistBase[dsym] + extra;
        const size_t have = out.bytes.size();
        // Checked before copying, so a match never reads ahead of the first output byte or writes
        // past the limit.
        if (distance > have || have + length > out.limit) return false;
        // Copying byte by byte lets a match overlap its own output: distance 1 with length 4
        // repeats the last byte four times.
        for (uint32_t i = 0; i < length; ++i) out.bytes.push_back(out.bytes[have - distance + i]);
    }
}

}  // namespace

// Takes bits from the low end of the buffer. A refill happens only while fewer than 32 bits are
// held, so at most 39 are ever buffered and the 64-bit buffer cannot overflow.
bool inflate_bits(InflateBitReader& r, uint32_t count, uint32_t* out) {
    if (count > 32) return false;
    while (r.count < count) {
        if (r.next == r.end) return false;
        r.buffer |= uint64_t{*r.next++} << r.count;
        r.count += 8;
    }
    *out = count == 0 ? 0 : static_cast<uint32_t>(r.buffer & ((uint64_t{1} << count) - 1));
    r.buffer >>= count;
    r.count -= count;
    return true;
}

// Walks the canonical code one length at a time: `first` is the lowest code of this length and
// `index` the number of symbols with shorter codes. For lengths A=1, B=2, C=2, the bits 1,0 miss
// at length 1, then give code 2, first 2, index 1, so position 1, which is B.
bool inflate_decode(InflateBitReader& r, const InflateTable& table, uint32_t* symbol) {
    int32_t code = 0;
    int32_t first = 0;
    int32_t index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit = 0;
        if (!inflate_bits(r, 1, &bit)) return false;
        code |= static_cast<int32_t>(bit);
        const int32_t count = table.counts[len];
        if (code - first < count) {
            const int32_t pos = index + (code - first);
            if (pos < 0 || static_cast<uint32_t>(pos) >= table.symbol_count) return false;
            *symbol = table.symbols[pos];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

bool inflate_build_table(const uint8_t* lengths, size_t count, InflateTable* table,
                         bool allow_empty) {
    *table = InflateTable{};
    if (count > 320) return false;
    for (size_t i = 0; i < count; ++i) {
        if (lengths[i] > 15) return false;
        ++table->counts[lengths[i]];
    }
    if (table->counts[0] == count && !allow_empty) return false;
    int32_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        // Free codes double with each length, less those used: three codes of length 1 give 2 - 3
        // = -1 and fail.
        left = (left << 1) - table->counts[len];
        if (left < 0) return false;  // over-subscribed; incomplete codes are accepted
    }
    uint16_t offsets[16] = {};
    // Each length starts where the shorter ones end, so symbols land ordered by length, then by
    // value, as inflate_decode expects.
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + table->counts[len];
    for (size_t i = 0; i < count; ++i)
        if (lengths[i] != 0) table->symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    table->symbol_count = static_cast<uint32_t>(count - table->counts[0]);
    table->counts[0] = 0;
    return true;
}

bool inflate_entry(const uint8_t* data, size_t size, uint32_t expected, std::vector<uint8_t>* out) {
    out->clear();
    out->reserve(expected);
    InflateBitReader r{data, data + size, 0, 0};
    Output o{*out, expected};
    InflateTable lit;
    InflateTable dist;
    for (;;) {
        uint32_t final_block = 0;
        uint32_t type = 0;
        if (!inflate_bits(r, 1, &final_block) || !inflate_bits(r, 2, &type)) return false;
        bool ok = false;
        // The reserved type 3 matches no branch, so `ok` stays false and the decode fails.
        if (type == 0) {
            ok = copy_stored(r, o);
        } else if (type == 1) {
            fixed_tables(&lit, &dist);
            ok = decode_block(r, lit, dist, o);
        } else if (type == 2) {
            ok = read_dynamic_tables(r, &lit, &dist) && decode_block(r, lit, dist, o);
        }
        if (!ok) return false;
        if (final_block) break;
    }
    // The limit stops output that is too long; this catches output that is too short.
    return out->size() == expected;
}

}  // namespace gbaostrel
