// The capture and trace commands: windows of the sound unit's output and
// per-channel capture rings, its clock and FIFO state and FIFO trace, the
// runtime event trace, instruction-trace cycle stamps at one pc, the
// interrupt log and the MMIO write capture. Buffers follow the count asked
// for, never the ring's size.
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "gba/apu/gba_apu.h"
#include "gba/bus/gba_bus.h"
#include "gba/io/mmio_capture.h"
#include "runtime/core/output_readers.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/debug_server/tcp_debug_commands.h"

namespace {

using ull = unsigned long long;

// The first of `keys` found gives the count; `fallback` otherwise; never
// above `cap`.
uint64_t count_of(const std::string& line, std::initializer_list<const char*> keys,
                  uint64_t fallback, uint64_t cap) {
    // The order of the keys is their precedence: a later key is not looked at once an earlier one
    // is found. A count of 0 passes through, so callers must cope with an empty buffer. The cap
    // also bounds the fallback: with a fallback of 128 and a cap of 40 the result is 40.
    uint64_t value = fallback;
    for (const char* key : keys)
        if (tcp_debug_find_number(line, key, &value)) break;
    return value < cap ? value : cap;
}

// Formats into a fixed buffer and adds the result to the reply. Text beyond 255 characters is cut
// without any sign to the caller, which would leave broken JSON, so the longest output of one call
// has to fit and larger objects are built by several calls.
void append(std::string& reply, const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    reply += text;
}

// Divides 16777216 clock cycles per second by the cycles one sample takes: 512 cycles give 32768
// samples per second. A sample length of 0 gives rate 0 instead of a division by zero.
uint32_t output_rate(const gba::GbaApu& apu) {
    const uint32_t cycles = apu.state().cycles_per_sample;
    return cycles ? 16777216u / cycles : 0;
}

// Writes two bytes per sample, low byte first whatever the host's byte order: -2 becomes 0xFFFE
// and goes out as FE, then FF. The cast to unsigned keeps the sign out of the shift.
void append_samples_hex(std::string& reply, const int16_t* values, size_t count) {
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    tcp_debug_append_hex(reply, bytes.data(), bytes.size());
}

// Where a window of a numbered ring starts: "start" when given, else the
// newest n; the first entry held bounds it from below.
uint64_t window_start(const std::string& line, uint64_t n, uint64_t total, uint64_t oldest) {
    // Without "start", a total of 1000 and n of 256 give 744; when n reaches the total, the window
    // begins at the oldest entry. The result may still lie below oldest, for instance when "start"
    // names an entry the ring no longer holds, so callers raise it before they read.
    uint64_t start = 0;
    if (!tcp_debug_find_number(line, "\"start\"", &start)) start = n < total ? total - n : oldest;
    return start;
}

}  // namespace

void tcp_debug_cmd_audio_samples(const std::string& line, const TcpDebugCallbacks& cb,
                                 std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    // The catch-up has to come before the reads below, since the samples and the counters in the
    // reply are taken from the unit's state as it stands then.
    runtime_catch_up_for_reader(cb.bus->apu);
    gba::GbaApu& apu = cb.bus->apu;
    const uint64_t n = count_of(line, {"\"max\"", "\"count\"", "\"samples\""}, 4096, 16384);
    std::vector<int16_t> samples(static_cast<size_t>(n));
    // A count of 0 skips the drain. Otherwise fewer samples than asked for may come back, so the
    // reply's count and the hex data both follow popped, not n.
    const size_t popped = n ? apu.drain_samples(samples.data(), samples.size()) : 0;
    reply.clear();
    append(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"samples_generated\":%llu,\"data\":",
           output_rate(apu), static_cast<ull>(popped),
           static_cast<ull>(apu.state().samples_generated));
    append_samples_hex(reply, samples.data(), popped);
    reply += '}';
}

void tcp_debug_cmd_audio_cap(const std::string& line, const TcpDebugCallbacks& cb,
                             std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    runtime_catch_up_for_reader(cb.bus->apu);
    const gba::GbaApu& apu = cb.bus->apu;
    const uint64_t n = count_of(line, {"\"count\"", "\"max\""}, 8192, gba::kApuCaptureRingSize);
    const uint64_t head = apu.state().samples_generated;
    const uint64_t oldest = head >= gba::kApuCaptureRingSize ? head - gba::kApuCaptureRingSize : 0;
    const uint64_t start = window_start(line, n, head, oldest);
    // For a real read the start is raised to the oldest entry held: a start of 100 with oldest at
    // 500 reads from 500, still up to n entries. With n of 0 nothing is read and the start is
    // reported unchanged.
    uint64_t first = n == 0 ? start : (start > oldest ? start : oldest);
    std::vector<gba::ApuSampleCapture> entries;
    if (n > 0 && first < head) {
        // Sized first to what lies between first and head, so 10 entries when first is head - 10
        // and n is 8192, then cut to the number the read returns. The read also gets the address
        // of first, so the reply must use first after this call. A start at or past head skips the
        // block and leaves the list empty; the guard also keeps head - first from wrapping.
        entries.resize(static_cast<size_t>(n < head - first ? n : head - first));
        entries.resize(apu.read_sample_capture(first, entries.size(), entries.data(), &first));
    }
    reply.clear();
    append(reply,
           "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"first\":%llu,\"head\":%llu,\"oldest\":%llu",
           output_rate(apu), static_cast<ull>(entries.size()), static_cast<ull>(first),
           static_cast<ull>(head), static_cast<ull>(oldest));
    // Member pointers let one loop pick a channel's field out of the interleaved capture entries.
    // The reply carries a separate hex string per channel, all of the same length, so sample i of
    // one lines up with sample i of another.
    static constexpr struct {
        const char* name;
        int16_t gba::ApuSampleCapture::*value;
    } kChannels[] = {
        {"mixed", &gba::ApuSampleCapture::mixed},
        {"ch1", &gba::ApuSampleCapture::ch1},
        {"ch2", &gba::ApuSampleCapture::ch2},
        {"ch3", &gba::ApuSampleCapture::ch3},
        {"ch4", &gba::ApuSampleCapture::ch4},
        {"direct_a", &gba::ApuSampleCapture::direct_a},
        {"direct_b", &gba::ApuSampleCapture::direct_b},
    };
    // One buffer serves all channels: every pass overwrites all its elements before they are
    // encoded.
    std::vector<int16_t> values(entries.size());
    for (const auto& channel : kChannels) {
        for (size_t i = 0; i < entries.size(); ++i) values[i] = entries[i].*channel.value;
        append(reply, ",\"%s\":", channel.name);
        append_samples_hex(reply, values.data(), values.size());
    }
    reply += '}';
}

void tcp_debug_cmd_audio_state(const std::string&, const TcpDebugCallbacks& cb,
                               std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    runtime_catch_up_for_reader(cb.bus->apu);
    const gba::GbaApu& apu = cb.bus->apu;
    const gba::ApuState& state = apu.state();
    const uint32_t rate = output_rate(apu);
    reply.clear();
    // The cycles_per_sample sent here is worked back from the rate, with 0 for a rate of 0: 512
    // cycles give rate 32768, which gives 512 again.
    append(reply,
           "{\"ok\":true,\"rate\":%u,\"samples_generated\":%llu,\"soundbias\":%u,"
           "\"cycles_per_sample\":%u,\"samples_per_event\":%u,\"cycle_accumulator\":%u,"
           "\"cycles_until_event\":%u",
           rate, static_cast<ull>(state.samples_generated),
           static_cast<unsigned>(state.mixer.soundbias), rate ? 16777216u / rate : 0u,
           apu.samples_per_event(), state.cycle_accumulator, apu.cycles_until_event());
    for (int fifo = 0; fifo < 2; ++fifo) {
        const gba::ApuFifoStatus status = apu.fifo_status(fifo);
        append(reply,
               ",\"%s\":{\"write\":%u,\"read\":%u,\"count\":%u,\"shift_word\":%u,"
               "\"bytes_remaining\":%u,\"samples\":[",
               fifo ? "fifo_b" : "fifo_a", status.write, status.read, status.count,
               status.shift_word, status.bytes_remaining);
        // The array has a fixed length whatever samples_per_event is at the moment, so a client
        // needs that field to know how many values one event covers.
        for (size_t i = 0; i < gba::kApuMaxSamplesPerEvent; ++i)
            append(reply, "%s%d", i ? "," : "", status.samples[i]);
        reply += "]}";
    }
    const gba::GbaIo& io = cb.bus->io;
    // DMA channels 1 and 2 are the ones the GBA can use to refill the sound FIFOs, which is why
    // their progress is shown next to the FIFO state.
    for (int channel = 1; channel <= 2; ++channel)
        append(reply,
               ",\"dma%d\":{\"next_source\":%u,\"next_dest\":%u,\"runs\":%llu,\"words\":%llu}",
               channel, io.dma_src[channel], io.dma_dst[channel],
               static_cast<ull>(io.dma_runs[channel]), static_cast<ull>(io.dma_units[channel]));
    reply += '}';
}

void tcp_debug_cmd_audio_trace(const std::string& line, const TcpDebugCallbacks& cb,
                               std::string& reply) {
    if (cb.bus == nullptr) return tcp_debug_error(reply, "bus unavailable");
    runtime_catch_up_for_reader(cb.bus->apu);
    const gba::GbaApu& apu = cb.bus->apu;
    // Held is the number of trace entries that can be indexed, at most 1024. It is also the cap on
    // e, so held - e below cannot wrap: 1000 entries and the default of 128 print indices 872 to
    // 999, while 40 entries print 0 to 39.
    const uint64_t held = apu.fifo_trace_count() < 1024 ? apu.fifo_trace_count() : 1024;
    const uint64_t e = count_of(line, {"\"max\"", "\"count\""}, 128, held);
    // The enabled flag is information for the client; entries already recorded are listed even
    // when the trace is off.
    reply = audio_fifo_trace_enabled() ? "{\"ok\":true,\"enabled\":true,\"entries\":["
                                       : "{\"ok\":true,\"enabled\":false,\"entries\":[";
    for (uint64_t i = held - e; i < held; ++i) {
        const gba::ApuFifoTraceEntry t = apu.fifo_trace_entry(static_cast<uint32_t>(i));
        append(reply,
               "%s{\"base\":%llu,\"fifo\":%u,\"until\":%u,\"start\":%u,\"slots\":%u,\"count\":%u,"
               "\"remaining\":%u,\"sample\":%d}",
               i == held - e ? "" : ",", static_cast<ull>(t.base), t.fifo, t.until, t.start,
               t.slots, t.count, t.remaining, t.sample);
    }
    reply += "]}";
}

void tcp_debug_cmd_runtime_trace(const std::string& line, const TcpDebugCallbacks& cb,
                                 std::string& reply) {
    if (!cb.runtime_trace_query) return tcp_debug_error(reply, "runtime trace unavailable");
    const uint64_t n = count_of(line, {"\"max\"", "\"count\""}, 128, RUNTIME_TRACE_RING_SIZE);
    std::vector<RuntimeTraceEntry> entries(static_cast<size_t>(n), RuntimeTraceEntry{});
    uint32_t count = n ? cb.runtime_trace_query(entries.data(), static_cast<uint32_t>(n)) : 0;
    // The loop below indexes entries by count, so a callback that reports more than the buffer
    // holds must not carry it past the end.
    if (count > n) count = static_cast<uint32_t>(n);
    reply.clear();
    append(reply, "{\"ok\":true,\"enabled\":%s,\"count\":%u,\"entries\":[",
           g_runtime_trace_on ? "true" : "false", count);
    for (uint32_t i = 0; i < count; ++i) {
        const RuntimeTraceEntry& t = entries[i];
        append(reply,
               "%s{\"seq\":%u,\"cycles\":%llu,\"kind\":%u,\"pc\":%u,\"cpsr\":%u,\"addr\":%u,"
               "\"value\":%u,\"aux\":%u,",
               i ? "," : "", t.seq, static_cast<ull>(t.cycles), t.kind, t.pc, t.cpsr, t.addr,
               t.value, t.aux);
        // The registers go in a second call because one whole entry at full number widths takes
        // about 300 characters, more than append can format at once. The first part therefore ends
        // with a comma and leaves the object open.
        append(reply,
               "\"r0\":%u,\"r1\":%u,\"r2\":%u,\"r3\":%u,\"r4\":%u,\"r5\":%u,\"r12\":%u,"
               "\"r13\":%u,\"r14\":%u}",
               t.r0, t.r1, t.r2, t.r3, t.r4, t.r5, t.r12, t.sp, t.lr);
    }
    reply += "]}";
}

void tcp_debug_cmd_cyc_anchor(const std::string& line, const TcpDebugCallbacks&,
                              std::string& reply) {
    uint64_t pc = 0;
    // The pc has no default, so a request without it is refused before any buffer is allocated.
    if (!tcp_debug_find_number(line, "\"pc\"", &pc)) return tcp_debug_error(reply, "missing pc");
    const uint64_t n = count_of(line, {"\"hits\"", "\"count\"", "\"max\""}, 256, 65536);
    std::vector<uint64_t> stamps(static_cast<size_t>(n));
    const uint32_t count = n ? runtime_insn_fp_cycles_at(static_cast<uint32_t>(pc),
                                                         static_cast<uint32_t>(n), stamps.data())
                             : 0;
    reply.clear();
    // Armed and fp_count let a client tell an address that was not hit from a trace that is off or
    // still empty.
    append(reply, "{\"ok\":true,\"pc\":%llu,\"armed\":%u,\"fp_count\":%u,\"count\":%u,\"cyc\":[",
           static_cast<ull>(pc), g_runtime_insn_trace ? 1u : 0u, runtime_insn_fp_count(), count);
    // The second bound keeps the loop inside stamps whatever the lookup returned, while the count
    // field above carries the returned value as it is.
    for (uint32_t i = 0; i < count && i < n; ++i)
        append(reply, "%s%llu", i ? "," : "", static_cast<ull>(stamps[i]));
    reply += "]}";
}

void tcp_debug_cmd_irq_cap(const std::string& line, const TcpDebugCallbacks&, std::string& reply) {
    const uint64_t n = count_of(line, {"\"count\"", "\"max\""}, 256, 65536);
    std::vector<IrqLogEntry> entries(static_cast<size_t>(n));
    uint32_t count = n ? runtime_irq_log_copy(entries.data(), static_cast<uint32_t>(n)) : 0;
    // Total in the reply comes from the log's own counter and is not limited by n; count is held
    // to the buffer's size because the loop indexes by it.
    if (count > n) count = static_cast<uint32_t>(n);
    reply.clear();
    append(reply, "{\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", runtime_irq_log_count(),
           count);
    for (uint32_t i = 0; i < count; ++i)
        append(reply, "%s{\"cycle\":%llu,\"src\":%u,\"ret\":%u,\"cpsr\":%u,\"from_halt\":%u}",
               i ? "," : "", static_cast<ull>(entries[i].cycles), entries[i].src, entries[i].ret,
               entries[i].cpsr, entries[i].from_halt);
    reply += "]}";
}

void tcp_debug_cmd_mmio_cap(const std::string& line, const TcpDebugCallbacks&, std::string& reply) {
    const uint64_t n = count_of(line, {"\"count\"", "\"max\""}, 4096, 65536);
    const uint64_t total = mmio_capture_total();
    const uint64_t oldest = mmio_capture_oldest();
    const uint64_t start = window_start(line, n, total, oldest);
    const bool enabled = mmio_capture_enabled();
    uint64_t first = start;
    std::vector<MmioCaptureEntry> entries;
    // With capture off, or n of 0, no entry is read and first reports the start unchanged.
    // Otherwise the start is raised to the oldest entry: with total 10000, oldest 8000 and n 4096,
    // the start of 5904 becomes 8000 and at most 2000 entries are read.
    if (enabled && n > 0) {
        first = start > oldest ? start : oldest;
        if (first < total) {
            entries.resize(static_cast<size_t>(n < total - first ? n : total - first));
            // The read may return fewer entries than asked for and can move first, so the list is
            // cut to its result and the header is written after it.
            entries.resize(mmio_capture_read(first, entries.size(), entries.data(), &first));
        }
    }
    reply.clear();
    append(reply,
           "{\"ok\":true,\"enabled\":%s,\"total\":%llu,\"oldest\":%llu,\"first\":%llu,"
           "\"count\":%llu,\"entries\":[",
           enabled ? "true" : "false", static_cast<ull>(total), static_cast<ull>(oldest),
           static_cast<ull>(first), static_cast<ull>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        append(reply, "%s{\"cycle\":%llu,\"addr\":%llu,\"value\":%llu,\"size\":%u,\"pc\":%llu}",
               i ? "," : "", static_cast<ull>(entries[i].cycle),
               static_cast<ull>(entries[i].address), static_cast<ull>(entries[i].value),
               entries[i].size, static_cast<ull>(entries[i].pc));
    reply += "]}";
}
