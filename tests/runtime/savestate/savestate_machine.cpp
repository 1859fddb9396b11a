#include "savestate_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "runtime/bridge/force_interp.h"
#include "runtime/core/active_console.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/exceptions/exception_state.h"

namespace savestate_test {

namespace {

// A BIOS that only answers interrupts the way the console's does: save
// R0-R3, R12 and LR, call the handler whose address is at 0x03FFFFFC, return.
constexpr uint32_t kBios[] = {
    0xeafffffe, 0xeafffffe, 0xeafffffe, 0xeafffffe,  // vectors 0x00-0x0C: b .
    0xeafffffe, 0xeafffffe,                          // 0x10, 0x14
    0xea000000,                                      // 0x18: b irq
    0xeafffffe,                                      // 0x1C
    0xe92d500f,                                      // irq: push {r0-r3, r12, lr}
    0xe3a00301,                                      // mov r0, #0x04000000
    0xe28fe000,                                      // add lr, pc, #0
    0xe510f004,                                      // ldr pc, [r0, #-4]
    0xe8bd500f,                                      // pop {r0-r3, r12, lr}
    0xe25ef004,                                      // subs pc, lr, #4
};

// ARM code at 0x08000000 (see the header): set-up, then 200 passes of the
// stirring loop and a halt until the next VBlank interrupt, for ever.
constexpr uint32_t kProgram[] = {
    0xe3a00301,  // mov r0, #0x04000000
    0xe3a01b01,  // mov r1, #0x400
    0xe3811003,  // orr r1, r1, #3
    0xe1c010b0,  // strh r1, [r0]            DISPCNT: mode 3, BG2
    0xe3a01080,  // mov r1, #0x80
    0xe1c018b4,  // strh r1, [r0, #0x84]     sound on
    0xe59f10b4,  // ldr r1, =0x1177
    0xe1c018b0,  // strh r1, [r0, #0x80]     channel 1 left and right
    0xe3a01002,  // mov r1, #2
    0xe1c018b2,  // strh r1, [r0, #0x82]
    0xe59f10a8,  // ldr r1, =0xF780
    0xe1c016b2,  // strh r1, [r0, #0x62]     envelope, duty
    0xe3a01b21,  // mov r1, #0x8400
    0xe1c016b4,  // strh r1, [r0, #0x64]     trigger
    0xe3a01080,  // mov r1, #0x80
    0xe2808c01,  // add r8, r0, #0x100
    0xe1c810b2,  // strh r1, [r8, #2]        timer 0 on
    0xe3a09403,  // mov r9, #0x03000000
    0xe2899c7f,  // add r9, r9, #0x7F00
    0xe28f105c,  // adr r1, irq_handler
    0xe58910fc,  // str r1, [r9, #0xFC]      handler address
    0xe3a01008,  // mov r1, #8
    0xe1c010b4,  // strh r1, [r0, #4]        DISPSTAT: VBlank interrupt
    0xe280ac02,  // add r10, r0, #0x200
    0xe3a01001,  // mov r1, #1
    0xe1ca10b0,  // strh r1, [r10]           IE: VBlank
    0xe1ca10b8,  // strh r1, [r10, #8]       IME
    0xe3a02406,  // mov r2, #0x06000000
    0xe3a03000,  // mov r3, #0
    0xe3a07402,  // mov r7, #0x02000000
    0xe3a0b0c8,  // outer: mov r11, #200
    0xe1d840b0,  // loop: ldrh r4, [r8]      timer 0 counter
    0xe0833004,  // add r3, r3, r4
    0xe1a05883,  // lsl r5, r3, #17
    0xe1a05825,  // lsr r5, r5, #16
    0xe18230b5,  // strh r3, [r2, r5]
    0xe1d060b6,  // ldrh r6, [r0, #6]        VCOUNT
    0xe0833006,  // add r3, r3, r6
    0xe7873005,  // str r3, [r7, r5]
    0xe25bb001,  // subs r11, r11, #1
    0x1afffff5,  // bne loop
    0xe3a01000,  // mov r1, #0
    0xe5ca1101,  // strb r1, [r10, #0x101]   HALTCNT: halt
    0xeafffff1,  // b outer
    0xe3a01301,  // irq_handler: mov r1, #0x04000000
    0xe2811c02,  // add r1, r1, #0x200
    0xe1d120b2,  // ldrh r2, [r1, #2]
    0xe1c120b2,  // strh r2, [r1, #2]        acknowledge IF
    0xe3a03403,  // mov r3, #0x03000000
    0xe593c000,  // ldr r12, [r3]
    0xe28cc001,  // add r12, r12, #1
    0xe583c000,  // str r12, [r3]            interrupt count
    0xe12fff1e,  // bx lr
    0x00001177, 0x0000f780,
};

template <size_t N>
void put_words(const uint32_t (&words)[N], uint8_t* out) {
    for (size_t i = 0; i < N; ++i) {
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
}

uint32_t get_u32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t{b[o]} | uint32_t{b[o + 1]} << 8 | uint32_t{b[o + 2]} << 16 |
           uint32_t{b[o + 3]} << 24;
}

}  // namespace

Machine::Machine() : rom_(0x400, 0), bios_(std::make_unique<gba::GbaBiosImage>()) {
    put_words(kProgram, rom_.data());
    put_words(kBios, bios_->bytes);
    bios_->loaded = 1;
    boot();
}

Machine::~Machine() {
    runtime_set_vblank_hook({});
    g_runtime_force_interp_all = 0;
    runtime_set_active_console(nullptr);
}

void Machine::boot() {
    runtime_set_active_console(nullptr);
    console_ = std::make_unique<gba::GbaConsole>();
    console_->set_bios(bios_.get());
    console_->load_cartridge({rom_.data(), rom_.size()});
    // The deterministic clock: the host clock would put wall time into BUS0.
    console_->bus.rtc.use_cycle_clock(0, 0);
    runtime_set_active_console(console_.get());
    runtime_reset_stacks_for_bus(&console_->bus);
    runtime_execution_context_reset();
    runtime_set_present_hook({});
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_sp[0] = 0x03007F00;
    g_cpu.banked_sp[2] = 0x03007FA0;
    g_cpu.banked_sp[3] = 0x03007FE0;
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
    if (console_->bus.io.halted) {
        gbaostrel::exec::idle_while_halted(gbaostrel::exec::kFrameCycles);
    } else {
        runtime_force_interp_step();
    }
}

uint32_t Machine::interrupts() const {
    uint32_t count;
    std::memcpy(&count, console_->bus.iwram, sizeof count);
    return count;
}

SnapshotContext Machine::context() {
    SnapshotContext c;
    c.bus = &console_->bus;
    c.ppu = &console_->ppu;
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
    snapshot_put_u32(
        w, count < 0 ? static_cast<uint32_t>(sections.size()) : static_cast<uint32_t>(count));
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

std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a == b) return "";
    if (a.size() < kSnapshotHeaderBytes || b.size() < kSnapshotHeaderBytes) return "header";
    const Container ca = Container::parse(a);
    const Container cb = Container::parse(b);
    for (size_t i = 0; i < ca.sections.size() && i < cb.sections.size(); ++i) {
        const std::vector<uint8_t>& pa = ca.sections[i].payload;
        const std::vector<uint8_t>& pb = cb.sections[i].payload;
        if (ca.sections[i].id == cb.sections[i].id && pa == pb) continue;
        size_t at = 0;
        while (at < pa.size() && at < pb.size() && pa[at] == pb[at]) ++at;
        const uint32_t id = ca.sections[i].id;
        const char tag[5] = {char(id), char(id >> 8), char(id >> 16), char(id >> 24), 0};
        return std::string(tag) + " differs at offset " + std::to_string(at) + " (sizes " +
               std::to_string(pa.size()) + ", " + std::to_string(pb.size()) + ")";
    }
    return "section list";
}

void put_u32_at(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int b = 0; b < 4; ++b) bytes[offset + b] = static_cast<uint8_t>(value >> (8 * b));
}

}  // namespace savestate_test
