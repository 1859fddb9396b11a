// BitUnPack (narrow units widened, with an offset) and the three difference
// unfilters (running sums of bytes or halfwords).
#include <cstdint>

#include "runtime/bios/hle_calls.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"

namespace gbaostrel::hle {

namespace {

bool valid_source_width(uint32_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }
bool valid_destination_width(uint32_t w) { return valid_source_width(w) || w == 16 || w == 32; }

enum class UnfilterForm { kBytes, kBytesToHalfwords, kHalfwords };

// A running sum over the data after the header at R0 (low bits cleared),
// written to R1. The halfword forms round an odd size up to whole halfwords,
// so they read one byte beyond it.
uint32_t unfilter(UnfilterForm form) {
    const uint32_t base = g_cpu.R[0] & ~3u;
    const uint32_t size = bus_read_u32(base) >> 8;
    const uint32_t data = base + 4;
    const uint32_t dst = g_cpu.R[1];
    const uint32_t unit = form == UnfilterForm::kBytes ? 1 : 2;
    const uint32_t count = unit == 1 ? size : size / 2 + (size & 1);
    uint32_t sum = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t from = data + unit * k;
        const uint32_t to = dst + unit * k;
        switch (form) {
            case UnfilterForm::kBytes:
                sum = (sum + bus_read_u8(from)) & 0xFF;
                bus_write_u8(to, sum);
                break;
            case UnfilterForm::kBytesToHalfwords: {
                sum = (sum + bus_read_u8(from)) & 0xFF;
                const uint32_t low = sum;
                sum = (sum + bus_read_u8(from + 1)) & 0xFF;
                bus_write_u16(to, low | sum << 8);
                break;
            }
            case UnfilterForm::kHalfwords:
                sum = (sum + bus_read_u16(from)) & 0xFFFF;
                bus_write_u16(to, sum);
                break;
        }
    }
    g_cpu.R[0] = data + unit * count;
    g_cpu.R[1] = dst + unit * count;
    return 45;
}

}  // namespace

uint32_t bit_unpack() {
    const uint32_t info = g_cpu.R[2];
    const uint32_t length = bus_read_u16(info);
    const uint32_t src_width = bus_read_u8(info + 2);
    const uint32_t dst_width = bus_read_u8(info + 3);
    if (!valid_source_width(src_width) || !valid_destination_width(dst_width)) {
        report_rejection(Rejection::kBitUnpackWidths,
                         "runtime_arm: HLE BitUnPack: unit widths %u -> %u (info at 0x%08X) are "
                         "not supported; nothing unpacked\n",
                         src_width, dst_width, info);
        return 45;
    }
    const uint32_t offset_word = bus_read_u32(info + 4);
    if (length == 0) return 45;
    const uint32_t offset = offset_word & 0x7FFFFFFF;
    const bool offset_zero_units = (offset_word & 0x80000000u) != 0;
    const uint32_t unit_mask = (1u << src_width) - 1;
    uint32_t src = g_cpu.R[0];
    uint32_t dst = g_cpu.R[1];
    uint32_t acc = 0;
    uint32_t pos = 0;
    for (uint32_t n = 0; n < length; ++n) {
        const uint32_t byte = bus_read_u8(src++);
        for (uint32_t bit = 0; bit < 8; bit += src_width) {
            uint32_t unit = (byte >> bit) & unit_mask;
            if (unit != 0 || offset_zero_units) unit += offset;
            // Not masked to the destination width: a carry spills into the
            // next field, as on the console.
            acc |= unit << pos;
            pos += dst_width;
            if (pos == 32) {
                bus_write_u32(dst, acc);
                dst += 4;
                acc = 0;
                pos = 0;
            }
        }
    }
    g_cpu.R[0] = src;
    g_cpu.R[1] = dst;
    return 45;
}

uint32_t diff_unfilter_8() { return unfilter(UnfilterForm::kBytes); }
uint32_t diff_unfilter_8_to_16() { return unfilter(UnfilterForm::kBytesToHalfwords); }
uint32_t diff_unfilter_16() { return unfilter(UnfilterForm::kHalfwords); }

}  // namespace gbaostrel::hle
