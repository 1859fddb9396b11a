// Unhandled-access warnings, the register fingerprint and the one-line dump.
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "gba/bus/env_flags.h"
#include "gba/io/gba_io.h"

namespace gba {

namespace {

// Reports on the I/O block without changing the registers it reads. Unhandled accesses are counted
// and, when an environment switch is on, logged to stderr with a cycle stamp read through a
// process-wide pointer. The register and timer/DMA state can also be folded into a 64-bit hash or
// formatted as one line of text.
const uint64_t* g_cycle_source = nullptr;

// The environment is consulted on the first call only; later changes to the variable have no
// effect.
bool verbose_io_warnings() {
    static const bool on = env_switch_on("GBAOSTREL_VERBOSE_IO_WARNINGS");
    return on;
}

constexpr size_t kMaxWarnedKeys = 64;

}  // namespace

// Keeps the pointer, not the value, so the counter must outlive its use here; passing null makes
// the stamp read 0 again.
void set_io_cycle_source(const uint64_t* cycles) { g_cycle_source = cycles; }

uint64_t io_cycle_now() { return g_cycle_source != nullptr ? *g_cycle_source : 0; }

void GbaIo::warn_unhandled(uint32_t o, uint32_t value, bool is_write, uint8_t width) {
    // Counted ahead of the switch and the duplicate check, so silent accesses still show up in the
    // total.
    ++unhandled_count;
    if (!verbose_io_warnings()) {
        return;
    }
    // Shared by every machine of the process; all of them run on the guest
    // thread.
    static std::unordered_set<uint64_t> printed;
    static bool suppressed = false;
    // Offset, width and direction occupy separate bits: a write at offset 0x100 with width 16
    // gives 0x01001001. Value and pc are left out, so a repeat with different data stays quiet.
    const uint64_t key = (static_cast<uint64_t>(o) << 16) | (static_cast<uint64_t>(width) << 8) |
                         (is_write ? 1u : 0u);
    if (suppressed || printed.count(key) != 0) {
        return;
    }
    // The 65th distinct key prints this notice instead of its warning, and nothing is logged
    // afterwards.
    if (printed.size() >= kMaxWarnedKeys) {
        suppressed = true;
        std::fprintf(stderr,
                     "[gba:io] further unhandled-I/O warnings suppressed; the aggregate "
                     "io_unhandled counter remains available\n");
        return;
    }
    printed.insert(key);
    std::fprintf(stderr, "[gba:io] unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n",
                 is_write ? "W" : "R", static_cast<unsigned>(width), 0x04000000u + o, value,
                 current_pc(), static_cast<unsigned long long>(io_cycle_now()));
}

// FNV-1a style: xor a byte, then multiply by the 64-bit FNV prime. The result depends on order, so
// moving or adding a field changes every hash.
uint64_t GbaIo::state_hash() const {
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001B3ull; };
    // Low byte first by shifting, which keeps the hash independent of host byte order.
    auto mix16 = [&](uint16_t v) {
        mix(static_cast<uint8_t>(v));
        mix(static_cast<uint8_t>(v >> 8));
    };
    auto mix32 = [&](uint32_t v) {
        mix16(static_cast<uint16_t>(v));
        mix16(static_cast<uint16_t>(v >> 16));
    };
    for (uint8_t byte : regs) {
        mix(byte);
    }
    mix(halted);
    for (uint16_t v : timer_reload) mix16(v);
    for (uint16_t v : timer_counter) mix16(v);
    for (uint16_t v : timer_control) mix16(v);
    for (uint32_t v : timer_accum) mix32(v);
    for (uint32_t v : dma_src) mix32(v);
    for (uint32_t v : dma_dst) mix32(v);
    for (uint32_t v : dma_latch) mix32(v);
    return h;
}

int GbaIo::dump_state(char* buffer, int size) const {
    int length = 0;
    // The caller supplies the text's length in `counted`, so length advances even when the buffer
    // is null or the output is cut short.
    auto append = [&](int counted, const char* fmt, auto... args) {
        if (buffer != nullptr && length < size) {
            std::snprintf(buffer + length, static_cast<size_t>(size - length), fmt, args...);
        }
        length += counted;
    };
    char head[128];
    const int head_len = std::snprintf(
        head, sizeof head, "ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d",
        interrupt_enable(), interrupt_flags(), static_cast<int>(master_enable()), dispstat(),
        load16(io_reg::kWaitcnt), halted);
    append(head_len, "%s", head);
    for (int i = 0; i < 4 && length < size; ++i) {
        // 52 is the exact width: three 12-character fields plus one of 16. Changing the format
        // means changing this number.
        append(52, " t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", i, timer_counter[i], i,
               timer_reload[i], i, timer_control[i], i, timer_accum[i]);
    }
    for (int i = 0; i < 4 && length < size; ++i) {
        // Two 16-character fields.
        append(32, " d%d_src %08x d%d_dst %08x", i, dma_src[i], i, dma_dst[i]);
    }
    append(1, "\n");
    return length;
}

}  // namespace gba
