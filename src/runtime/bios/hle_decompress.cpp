// LZ77, Huffman and run-length decompression from guest memory into guest
// memory. Every loop is bounded by the size in the stream's header: each
// step of LZ77 and run-length produces at least one byte, and the Huffman
// decoder gives up on a tree walk longer than any tree table can hold.
#include <cstdint>

#include "runtime/bios/hle_bios.h"
#include "runtime/bios/hle_calls.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"

namespace gbaostrel::hle {

namespace {

constexpr int kHalfwordOutput = 2;

// Output of the byte and halfword forms. The halfword form holds a byte
// meant for an even address until its odd neighbour comes and writes the
// pair at once; a byte still held at the end is never written.
class ByteSink {
public:
    explicit ByteSink(int mode) : halfwords_(mode == kHalfwordOutput) {}

    void put(uint32_t addr, uint32_t byte) {
        byte &= 0xFF;
        if (!halfwords_) {
            bus_write_u8(addr, byte);
        } else if ((addr & 1) == 0) {
            held_ = byte;
        } else {
            // An odd first address has nothing held: its low byte is zero.
            bus_write_u16(addr - 1, held_ | (byte << 8));
            held_ = 0;
        }
    }

private:
    bool halfwords_;
    uint32_t held_ = 0;
};

// Walks from one data leaf to the next longer than this have left the tree
// table: the table holds at most 512 bytes and every step moves at least one
// byte further on.
constexpr uint32_t kMaxHuffmanWalk = 512;

}  // namespace

uint32_t huffman_uncomp() {
    const uint32_t base = g_cpu.R[0] & ~3u;
    const uint32_t header = bus_read_u32(base);
    uint32_t bits = header & 0x0F;
    if (bits == 0) bits = 8;
    if (32 % bits != 0 || bits == 1) {
        report_rejection(Rejection::kHuffmanDataSize,
                         "runtime_arm: HLE Huffman: data size %u bits in the header at 0x%08X "
                         "(word 0x%08X) is not 2, 4 or 8; nothing decoded\n",
                         bits, base, header);
        return 45;
    }
    int64_t size = header >> 8;
    const uint32_t table_size = bus_read_u8(base + 4);
    const uint32_t root = base + 5;
    uint32_t stream = base + 6 + 2 * table_size;
    if (size == 0) {
        g_cpu.R[0] = stream;
        return 45;
    }
    const uint32_t mask = (1u << bits) - 1;
    uint32_t dst = g_cpu.R[1];
    uint32_t out = 0;
    uint32_t pos = 0;
    uint32_t node_addr = root;
    uint32_t node = bus_read_u8(root);
    uint32_t walk = 0;
    bool done = false;
    while (!done) {
        const uint32_t word = bus_read_u32(stream);
        stream += 4;
        for (int bit = 31; bit >= 0 && !done; --bit) {
            const uint32_t one = (word >> bit) & 1;
            const uint32_t child = (node_addr & ~1u) + (node & 0x3F) * 2 + 2 + one;
            const bool is_data = (node & (one ? 0x40u : 0x80u)) != 0;
            if (!is_data) {
                node_addr = child;
                node = bus_read_u8(child);
                if (++walk > kMaxHuffmanWalk) {
                    report_rejection(
                        Rejection::kHuffmanTree,
                        "runtime_arm: HLE Huffman: tree walk reached 0x%08X beyond the "
                        "table of the header at 0x%08X (%u bytes); decoding stopped\n",
                        child, base, (table_size + 1) * 2);
                    done = true;
                }
                continue;
            }
            out |= (bus_read_u8(child) & mask) << pos;
            pos += bits;
            node_addr = root;
            node = bus_read_u8(root);
            walk = 0;
            if (pos == 32) {
                bus_write_u32(dst, out);
                dst += 4;
                size -= 4;
                out = 0;
                pos = 0;
                done = size <= 0;
            }
        }
    }
    g_cpu.R[0] = stream;
    g_cpu.R[1] = dst;
    return 45;
}

}  // namespace gbaostrel::hle

extern "C" {

uint32_t hle_lz77_uncomp(int mode) {
    using gbaostrel::hle::ByteSink;
    const bool halfwords = mode == gbaostrel::hle::kHalfwordOutput;
    uint32_t size = bus_read_u32(g_cpu.R[0]) >> 8;
    uint32_t src = g_cpu.R[0] + 4;
    uint32_t dst = g_cpu.R[1];
    uint32_t cost = 20;
    uint32_t flags = 0;
    uint32_t flags_left = 0;
    ByteSink sink(mode);
    while (size != 0) {
        if (flags_left == 0) {
            flags = bus_read_u8(src++);
            flags_left = 8;
            cost += 14;
        }
        if (flags & 0x80) {
            const uint32_t b0 = bus_read_u8(src);
            const uint32_t b1 = bus_read_u8(src + 1);
            src += 2;
            const uint32_t length = (b0 >> 4) + 3;
            const uint32_t distance = ((b0 & 0x0F) << 8 | b1) + 1;
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t from = dst + i - distance;
                if (halfwords) {
                    // Reads see memory only: a held byte is not there yet.
                    const uint32_t pair = bus_read_u16(from & ~1u);
                    sink.put(dst + i, (from & 1) ? pair >> 8 : pair);
                } else {
                    bus_write_u8(dst + i, bus_read_u8(from));
                }
            }
            // The block is copied whole even past the size.
            size = size > length ? size - length : 0;
            cost += halfwords ? 74 + 14 * (b0 >> 4) : 62 + 10 * (b0 >> 4);
            dst += length;
        } else {
            sink.put(dst, bus_read_u8(src++));
            size -= 1;
            cost += 32;
            dst += 1;
        }
        flags <<= 1;
        flags_left -= 1;
    }
    g_cpu.R[0] = src;
    g_cpu.R[1] = dst;
    g_cpu.R[3] = 0;
    return cost;
}

void hle_rl_uncomp(int mode) {
    using gbaostrel::hle::ByteSink;
    const uint32_t size = bus_read_u32(g_cpu.R[0] & ~3u) >> 8;
    const uint32_t pad = (0u - size) & 3;
    uint32_t src = g_cpu.R[0] + 4;
    uint32_t dst = g_cpu.R[1];
    uint32_t left = size;
    ByteSink sink(mode);
    while (left != 0) {
        const uint32_t flag = bus_read_u8(src);
        if (flag & 0x80) {
            const uint32_t value = bus_read_u8(src + 1);
            src += 2;
            for (uint32_t n = (flag & 0x7F) + 3; n != 0 && left != 0; --n, --left) {
                sink.put(dst++, value);
            }
        } else {
            src += 1;
            for (uint32_t n = (flag & 0x7F) + 1; n != 0 && left != 0; --n, --left) {
                sink.put(dst++, bus_read_u8(src++));
            }
        }
    }
    // Zero padding up to the next multiple of four bytes of output.
    if (mode != gbaostrel::hle::kHalfwordOutput) {
        for (uint32_t i = 0; i < pad; ++i) bus_write_u8(dst + i, 0);
        g_cpu.R[1] = dst + pad;
    } else {
        const uint64_t limit = uint64_t{dst} + pad;
        uint64_t at = (uint64_t{dst} + 1) & ~uint64_t{1};
        for (; at < limit; at += 2) bus_write_u16(static_cast<uint32_t>(at), 0);
        g_cpu.R[1] = static_cast<uint32_t>(at);
    }
    g_cpu.R[0] = src;
}

}  // extern "C"
