// The instruments' guest reads and environment knobs, and their records.
#include <cstdlib>

#include "gba/bus/gba_bus.h"
#include "runtime/debug_server/ws_state.h"

namespace {

// The byte at addr when it lies in EWRAM, IWRAM or the first 96 KiB of VRAM.
const uint8_t* byte_at(const gba::GbaBus& bus, uint32_t addr) {
    if (addr >= 0x02000000u && addr - 0x02000000u < gba::GbaBus::kEwramSize)
        return &bus.ewram[addr - 0x02000000u];
    if (addr >= 0x03000000u && addr - 0x03000000u < gba::GbaBus::kIwramSize)
        return &bus.iwram[addr - 0x03000000u];
    if (addr >= 0x06000000u && addr - 0x06000000u < gba::GbaBus::kVramSize)
        return &bus.vram[addr - 0x06000000u];
    return nullptr;
}

}  // namespace

int WsOwnerGrid::valid_count() const {
    int n = 0;
    for (const WsOwnerSlot& s : slots) n += s.valid ? 1 : 0;
    return n;
}

WsProbeState& ws_probe_state() {
    static WsProbeState state;
    return state;
}

WsSidecarState& ws_sidecar_state() {
    static WsSidecarState state;
    return state;
}

uint16_t ws_peek16(const gba::GbaBus& bus, uint32_t addr) {
    // Both bytes in one region, checked apart so a halfword straddling a
    // region's end reads 0.
    const uint8_t* lo = byte_at(bus, addr);
    const uint8_t* hi = addr == 0xFFFFFFFFu ? nullptr : byte_at(bus, addr + 1);
    if (lo == nullptr || hi == nullptr || hi != lo + 1) return 0;
    return static_cast<uint16_t>(lo[0] | (hi[0] << 8));
}

uint32_t ws_peek32(const gba::GbaBus& bus, uint32_t addr) {
    return ws_peek16(bus, addr) | (static_cast<uint32_t>(ws_peek16(bus, addr + 2)) << 16);
}

bool ws_in_iwram(uint32_t addr, uint32_t len) {
    return addr >= 0x03000000u && len <= gba::GbaBus::kIwramSize &&
           addr - 0x03000000u <= gba::GbaBus::kIwramSize - len;
}

uint32_t ws_env_number(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') return 0;
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

bool ws_env_switch(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr && text[0] != '\0' && text[0] != '0';
}

bool ws_env_set(const char* name) { return std::getenv(name) != nullptr; }
