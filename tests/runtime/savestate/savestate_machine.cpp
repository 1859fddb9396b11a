#include "savestate_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "runtime/bridge/force_interp.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

namespace savestate_test {

namespace {

// ARM code at 0x08000000 (see the header).
constexpr uint32_t kProgram[] = {
    0xe3a00301,  // mov r0, #0x04000000
    0xe3a01b01,  // mov r1, #0x400
    0xe3811003,  // orr r1, r1, #3
    0xe1c010b0,  // strh r1, [r0]            DISPCNT: mode 3, BG2
    0xe3a01080,  // mov r1, #0x80
    0xe1c018b4,  // strh r1, [r0, #0x84]     sound on
    0xe59f1054,  // ldr r1, =0x1177
    0xe1c018b0,  // strh r1, [r0, #0x80]     channel 1 left and right
    0xe3a01002,  // mov r1, #2
    0xe1c018b2,  // strh r1, [r0, #0x82]
    0xe59f1048,  // ldr r1, =0xF780
    0xe1c016b2,  // strh r1, [r0, #0x62]     envelope, duty
    0xe3a01b21,  // mov r1, #0x8400
    0xe1c016b4,  // strh r1, [r0, #0x64]     trigger
    0xe3a01080,  // mov r1, #0x80
    0xe2808c01,  // add r8, r0, #0x100
    0xe1c810b2,  // strh r1, [r8, #2]        timer 0 on
    0xe3a02406,  // mov r2, #0x06000000
    0xe3a03000,  // mov r3, #0
    0xe3a07402,  // mov r7, #0x02000000
    0xe1d840b0,  // loop: ldrh r4, [r8]      timer 0 counter
    0xe0833004,  // add r3, r3, r4
    0xe1a05883,  // lsl r5, r3, #17
    0xe1a05825,  // lsr r5, r5, #16
    0xe18230b5,  // strh r3, [r2, r5]
    0xe1d060b6,  // ldrh r6, [r0, #6]        VCOUNT
    0xe0833006,  // add r3, r3, r6
    0xe7873005,  // str r3, [r7, r5]
    0xeafffff6,  // b loop
    0x00001177,
    0x0000f780,
};

uint32_t get_u32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t{b[o]} | uint32_t{b[o + 1]} << 8 | uint32_t{b[o + 2]} << 16 |
           uint32_t{b[o + 3]} << 24;
}

}  // namespace

Machine::Machine() : rom_(0x400, 0) {
    for (size_t i = 0; i < std::size(kProgram); ++i) {
        for (int b = 0; b < 4; ++b) rom_[i * 4 + b] = static_cast<uint8_t>(kProgram[i] >> (8 * b));
    }
    boot();
}

Machine::~Machine() {
    runtime_set_vblank_hook({});
    g_runtime_force_interp_all = 0;
    runtime_set_active_bus(nullptr);
    runtime_set_active_ppu(nullptr);
}

void Machine::boot() {
    runtime_set_active_bus(nullptr);
    runtime_set_active_ppu(nullptr);
    bus_ = std::make_unique<gba::GbaBus>();
    ppu_ = std::make_unique<gba::GbaPpu>();
    bus_->io.ppu = ppu_.get();
    bus_->io.bus = bus_.get();
    bus_->load_rom(rom_.data(), rom_.size());
    runtime_set_active_bus(bus_.get());
    runtime_set_active_ppu(ppu_.get());
    runtime_reset_stacks();
    RuntimeClockState zero{};
    runtime_clock_restore_and_reset(&zero);
    runtime_set_present_hook({});
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007F00;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000000;
}

void Machine::run_frames(uint32_t frames) {
    uint32_t seen = 0;
    runtime_set_vblank_hook([&seen] { ++seen; });
    g_runtime_force_interp_all = 1;
    while (seen < frames) step();
    g_runtime_force_interp_all = 0;
    runtime_set_vblank_hook({});
}

void Machine::run_steps(uint32_t steps) {
    g_runtime_force_interp_all = 1;
    for (uint32_t i = 0; i < steps; ++i) step();
    g_runtime_force_interp_all = 0;
}

void Machine::step() {
    if (bus_->io.halted) {
        gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
    } else {
        runtime_force_interp_step();
    }
}

SnapshotContext Machine::context() {
    SnapshotContext c;
    c.bus = bus_.get();
    c.ppu = ppu_.get();
    c.rom_sha1 = rom_sha1;
    for (int i = 0; i < 3; ++i) c.meta_counters[i] = &counters[i];
    return c;
}

std::vector<uint8_t> Machine::save() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(write_snapshot(&bytes, context(), &error)) << error;
    return bytes;
}

Container Container::parse(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kSnapshotHeaderBytes) throw std::runtime_error("short container");
    Container c;
    c.version = get_u32(bytes, 4);
    c.identity.assign(bytes.begin() + 8, bytes.begin() + 48);
    const uint32_t count = get_u32(bytes, 48);
    size_t at = kSnapshotHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = get_u32(bytes, at);
        const uint32_t length = get_u32(bytes, at + 4);
        c.sections.push_back({id, {bytes.begin() + at + 8, bytes.begin() + at + 8 + length}});
        at += 8 + length;
    }
    return c;
}

std::vector<uint8_t> Container::build(int64_t count) const {
    SnapshotWriter w;
    snapshot_put_bytes(w, "GBAS", 4);
    snapshot_put_u32(w, version);
    snapshot_put_bytes(w, identity.data(), identity.size());
    snapshot_put_u32(w, count < 0 ? static_cast<uint32_t>(sections.size())
                                  : static_cast<uint32_t>(count));
    for (const Section& s : sections) {
        snapshot_put_u32(w, s.id);
        snapshot_put_u32(w, static_cast<uint32_t>(s.payload.size()));
        snapshot_put_bytes(w, s.payload.data(), s.payload.size());
    }
    return w;
}

Section& Container::find(uint32_t id) {
    for (Section& s : sections) {
        if (s.id == id) return s;
    }
    throw std::runtime_error("no such section");
}

void put_u32_at(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int b = 0; b < 4; ++b) bytes[offset + b] = static_cast<uint8_t>(value >> (8 * b));
}

}  // namespace savestate_test
