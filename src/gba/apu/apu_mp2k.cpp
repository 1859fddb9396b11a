// The sound unit's side of the MP2K sound-driver enhancement. The shadow
// mixer itself is not part of this unit yet: arming stores the driver
// matches, the guest memory views and the default on/off choice, and the
// watch list is kept so the runtime can register the driver's routines, but
// the hardware mix is always used.

#include "gba/apu/gba_apu.h"

namespace gba {

void GbaApu::arm_mp2k_shadow(std::span<const Mp2kDriverMatch> matches, const uint8_t* rom,
                             size_t rom_size, const uint8_t* ewram, size_t ewram_size,
                             const uint8_t* iwram, size_t iwram_size, bool default_on) {
    guest_views_ = GuestMemoryViews{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
    mp2k_matches_.assign(matches.begin(), matches.end());
    watch_count_ = 0;
    for (const Mp2kDriverMatch& m : mp2k_matches_) {
        if (watch_count_ == 4) break;
        const uint32_t pc = m.sound_main_ram;
        watch_pc_[watch_count_++] = (pc & 1) ? pc : (pc & ~3u);
    }
    shadow_default_on_ = default_on;
}

size_t GbaApu::mp2k_watch_pcs(uint32_t* dest, size_t max) const {
    size_t n = 0;
    for (; n < watch_count_ && n < max; ++n) dest[n] = watch_pc_[n] & ~1u;
    return n;
}

void GbaApu::on_mp2k_driver_tick(uint32_t, bool) {}

void GbaApu::set_mp2k_shadow_enabled(bool on) {
    if (watch_count_ == 0) return;
    shadow_default_on_ = on;
}

void GbaApu::report_mp2k_shadow(const char*) const {}

void GbaApu::dump_mp2k(std::string& text) const {
    text += "{\"ok\":false,\"live\":false,\"reason\":\"sound-driver dump not available\"}";
}

}  // namespace gba
