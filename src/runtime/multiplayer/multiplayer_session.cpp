// Assembling a session from its description, finding its machines, and
// tearing it down (the serial medium before the consoles, so no I/O block is
// left holding a destroyed endpoint).
#include "runtime/multiplayer/multiplayer_session.h"

#include <stdexcept>

#include "digest/digest.h"
#include "runtime/bridge/exec_services.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"

namespace gbaostrel {

namespace {

constexpr uint32_t kResetCpsr = 0xD3;  // supervisor, IRQ and FIQ masked, ARM

}  // namespace

GbaMultiplayerSession::Machine::Machine(const MachineSpec& spec)
    : id(spec.id),
      program_identity(spec.program_identity),
      cartridge_identity(spec.cartridge_identity),
      boot_source(spec.boot_source) {
    cpu.cpu.cpsr = kResetCpsr;
    cpu.ram_notification = runtime_lockstep_ram_gate;
    // The clock follows emulated cycles, never the host's.
    bus.rtc.use_cycle_clock(0, 0);
}

GbaMultiplayerSession::GbaMultiplayerSession(Config config) : config_(std::move(config)) {
    std::string error;
    if (!config_.qualify(&error)) throw std::invalid_argument(error);
    const LinkSpec& link = config_.links.front();
    // The SWI and IRQ entries and the exception return must be in the core's
    // slots before guest code runs; a process that ran no console yet has
    // none.
    if (g_runtime_irq_entry == nullptr) runtime_install_exec_services();
    machines_.reserve(config_.machines.size());
    for (const MachineSpec& spec : config_.machines) {
        machines_.push_back(std::make_unique<Machine>(spec));
    }
    // Endpoint i goes to the i-th console of the link, in the link's order.
    const size_t n = link.machine_ids.size();
    if (link.medium == 1) {
        wireless_ = std::make_unique<gba::GbaWirelessDomain>(n);
        for (size_t i = 0; i < n; ++i) {
            machine(link.machine_ids[i]).bus.io.attach_serial_device(&wireless_->endpoint(i));
        }
    } else {
        cable_ = std::make_unique<gba::GbaLinkHub>(n);
        for (size_t i = 0; i < n; ++i) {
            machine(link.machine_ids[i]).bus.io.attach_serial_device(&cable_->endpoint(i));
        }
    }
}

GbaMultiplayerSession::~GbaMultiplayerSession() {
    wireless_.reset();
    cable_.reset();
    machines_.clear();
}

GbaMultiplayerSession::Machine& GbaMultiplayerSession::machine(int32_t id) {
    for (const auto& m : machines_) {
        if (m->id == id) return *m;
    }
    throw std::out_of_range("unknown GBA machine ID");
}

const GbaMultiplayerSession::Machine& GbaMultiplayerSession::machine(int32_t id) const {
    return const_cast<GbaMultiplayerSession*>(this)->machine(id);
}

std::unique_ptr<GbaMultiplayerSession> GbaMultiplayerSession::create_fresh() const {
    return std::make_unique<GbaMultiplayerSession>(config_);
}

gba::GbaLinkHub& GbaMultiplayerSession::require_cable() const {
    if (!cable_) throw std::logic_error("wireless session has no cable");
    return *cable_;
}

void GbaMultiplayerSession::activate(Machine& m) {
    m.cpu.restore();
    runtime_clock_restore_and_reset(&m.clock);
    runtime_set_session_context(&m.cpu);
    runtime_set_active_bus(&m.bus);
    runtime_set_active_ppu(&m.ppu);
}

void GbaMultiplayerSession::park(Machine& m) {
    m.cpu.capture();
    runtime_clock_capture(&m.clock);
}

void GbaMultiplayerSession::discard_audio() {
    int16_t scratch[1024];
    for (const auto& m : machines_) {
        uint32_t rate = 0;
        while (m->bus.apu.drain_output(scratch, std::size(scratch), &rate) != 0) {
        }
    }
}

uint32_t state_digest_fnv1a(const void* data, size_t size) { return fnv1a32(data, size); }

}  // namespace gbaostrel
