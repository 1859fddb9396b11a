// The instruments' process-wide records and their reads of guest memory.
// Guest memory is read straight from the active machine's arrays (EWRAM,
// IWRAM, the first 96 KiB of VRAM), never through the bus; anything else
// reads 0.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
class GbaIo;
}  // namespace gba

// One slot per entry of a 32 x 32 tile map (index = row * 32 + column).
struct WsOwnerSlot {
    int16_t wx = 0;
    int16_t wy = 0;
    bool valid = false;
};
struct WsOwnerGrid {
    WsOwnerSlot slots[1024];
    int valid_count() const;
};

struct WsProbeState {
    bool armed = false;
    uint32_t draw_pc = 0;
    uint32_t pexlor_addr = 0;
    uint32_t dorvane_addr = 0;
    uint32_t halvise_pc = 0;
    uint64_t draws = 0;
    WsOwnerGrid owners;
};

constexpr int kWsCacheRows = 32;
constexpr int kWsCacheCols = 64;
constexpr uint32_t kWsNoTag = 0xFFFFFFFFu;
constexpr uint32_t kWsScratch[3] = {0x0600C000u, 0x0600C800u, 0x0600D000u};
constexpr uint32_t kWsScratchBytes = 128;
// The return address of a host-made guest call: the guest returning there
// hands control back to the host.
constexpr uint32_t kWsHostReturn = 0xF0000001u;

struct WsSidecarState {
    bool armed = false;
    bool active = false;
    bool log_draws = false;
    bool in_fill = false;
    uint32_t draw_pc = 0;
    uint32_t tilemap_ptrs = 0;
    uint32_t brelloc_addr = 0;
    uint32_t dorvane_addr = 0;
    uint32_t halvise_pc = 0;
    uint32_t zorvet_addr = 0;
    int32_t center_x = 14;
    int32_t center_y = 9;
    int32_t ring_x = 12;
    int32_t ring_y = 14;
    WsOwnerGrid owners;
    uint16_t cache[3][kWsCacheRows][kWsCacheCols] = {};
    bool filled[kWsCacheRows][kWsCacheCols] = {};
    uint32_t tag[kWsCacheRows][kWsCacheCols] = {};
    uint64_t draws = 0;
    uint64_t syncs = 0;
    uint64_t active_calls = 0;
    uint64_t filled_count = 0;
    uint64_t provider_calls = 0;
    uint64_t provider_hits = 0;
    bool origin_valid = false;
    int32_t ref_x = 0;
    int32_t ref_y = 0;
    const gba::GbaIo* io = nullptr;
};

WsProbeState& ws_probe_state();
WsSidecarState& ws_sidecar_state();

// The owner tag of a world tile.
inline uint32_t ws_tile_tag(int32_t wx, int32_t wy) {
    return (static_cast<uint32_t>(wy) << 16) | (static_cast<uint32_t>(wx) & 0xFFFFu);
}

uint16_t ws_peek16(const gba::GbaBus& bus, uint32_t addr);
uint32_t ws_peek32(const gba::GbaBus& bus, uint32_t addr);
// True when all `len` bytes at addr lie in IWRAM.
bool ws_in_iwram(uint32_t addr, uint32_t len);

// A knob holding a number (base 0: decimal, 0x hex, leading 0 octal); unset,
// empty or unparsable reads 0.
uint32_t ws_env_number(const char* name);
// A switch: on when set, not empty and not beginning with "0".
bool ws_env_switch(const char* name);
bool ws_env_set(const char* name);
