// Argument lookup, reply builders and the values several commands report.
#include <cstdio>

#include "gba/ppu/gba_ppu.h"
#include "runtime/debug_server/tcp_debug_server.h"
#include "runtime/host/json_reader.h"

// Picks arguments out of a request line by text search, builds fragments of JSON replies and reads
// machine values through the callbacks. The line is not parsed as JSON: value_start finds the
// key's text and the next colon, and the number and string readers scan on from there. The append
// helpers extend the caller's reply, while the error builder replaces it, dropping whatever was
// already collected. No state is kept between calls.
void tcp_debug_error(std::string& reply, std::string_view message) { reply = json_error(message); }

// Bytes go out in memory order, high digit first, inside their own quotes: 3C 0A becomes "3c0a",
// and a count of zero gives an empty pair of quotes.
void tcp_debug_append_hex(std::string& reply, const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    reply.reserve(reply.size() + 2 * count + 2);
    reply += '"';
    for (size_t i = 0; i < count; ++i) {
        reply += kDigits[bytes[i] >> 4];
        reply += kDigits[bytes[i] & 0xF];
    }
    reply += '"';
}

// The leading comma means the object must already hold a field. The name is not escaped, and the
// buffer has room for one of up to 71 characters beside a 20-digit value.
void tcp_debug_append_field(std::string& reply, const char* name, uint64_t value) {
    char text[96];
    std::snprintf(text, sizeof text, ",\"%s\":%llu", name, static_cast<unsigned long long>(value));
    reply += text;
}

namespace {

// Where the value after the key's first occurrence and its colon starts.
bool value_start(std::string_view line, std::string_view key, size_t* at) {
    // This matches text anywhere in the line, so the quotes in the caller's key are what keep it
    // from matching the end of a longer key.
    const size_t found = line.find(key);
    if (found == std::string_view::npos) return false;
    const size_t colon = line.find(':', found);
    if (colon == std::string_view::npos) return false;
    *at = colon + 1;
    return true;
}

int digit_value(char c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool tcp_debug_find_number(std::string_view line, std::string_view key, uint64_t* value) {
    size_t at = 0;
    if (!value_start(line, key, &at)) return false;
    while (at < line.size() && (line[at] == ' ' || line[at] == '"')) ++at;
    if (at >= line.size()) return false;
    unsigned base = 10;
    if (line[at] == '0' && at + 1 < line.size() && (line[at + 1] == 'x' || line[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    // Scanning stops at the first character that is not a digit of the base, so 12ab reads as 12
    // and 0x1F as 31. Values past 64 bits wrap.
    uint64_t accumulated = 0;
    size_t digits = 0;
    for (; at < line.size(); ++at, ++digits) {
        const int d = digit_value(line[at], base);
        if (d < 0) break;
        accumulated = accumulated * base + static_cast<uint64_t>(d);
    }
    // Rejects a bare 0x, a minus sign or a word, leaving *value untouched.
    if (digits == 0) return false;
    if (value != nullptr) *value = accumulated;
    return true;
}

bool tcp_debug_find_string(std::string_view line, std::string_view key, std::string* text) {
    size_t at = 0;
    if (!value_start(line, key, &at)) return false;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] != '"') return false;
    // Collected apart from *text, which changes only once the closing quote is found. An escaped n
    // yields the letter n, not a newline.
    std::string collected;
    for (++at; at < line.size(); ++at) {
        if (line[at] == '\\') {
            if (++at >= line.size()) return false;
            collected += line[at];
        } else if (line[at] == '"') {
            if (text != nullptr) *text = std::move(collected);
            return true;
        } else {
            collected += line[at];
        }
    }
    return false;
}

uint64_t tcp_debug_frame_value(const TcpDebugCallbacks& callbacks) {
    if (callbacks.sync_frames != nullptr) return *callbacks.sync_frames;
    if (callbacks.ppu != nullptr) return callbacks.ppu->frame_count;
    return 0;
}

uint32_t tcp_debug_program_counter(const TcpDebugCallbacks& callbacks) {
    if (callbacks.cpu_regs != nullptr) return callbacks.cpu_regs[15];
    if (callbacks.interp_cpu != nullptr) return callbacks.interp_cpu->r[15];
    return 0;
}

bool tcp_debug_register_set(const TcpDebugCallbacks& callbacks, uint32_t out[17]) {
    if (callbacks.cpu_regs != nullptr) {
        for (int i = 0; i < 17; ++i) out[i] = callbacks.cpu_regs[i];
        return true;
    }
    const TcpDebugInterpCpu* cpu = callbacks.interp_cpu;
    if (cpu == nullptr) return false;
    for (int i = 0; i < 16; ++i) out[i] = cpu->r[i];
    const uint32_t f = cpu->flags;
    // Packs the record's flags into CPSR layout: flags 0x41 (N and T) with mode 0x1F gives
    // 0x8000003F.
    out[16] = (f & 1u) << 31 | (f >> 1 & 1u) << 30 | (f >> 2 & 1u) << 29 | (f >> 3 & 1u) << 28 |
              (f >> 4 & 1u) << 7 | (f >> 5 & 1u) << 6 | (f >> 6 & 1u) << 5 | (cpu->mode & 0x1Fu);
    return true;
}
