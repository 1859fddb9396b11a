#include "runtime/bridge/cpu_exchange.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

// Both records hold R0-R15 before the status word and the banks after it at
// the same offsets and in the same order and meaning, so everything but the
// status word moves as two blocks.
constexpr size_t kBanksBegin = offsetof(GuestCpuState, banked_sp);
constexpr size_t kBanksEnd =
    offsetof(GuestCpuState, fiq_r8_r12) + sizeof(GuestCpuState::fiq_r8_r12);
static_assert(offsetof(GuestCpuState, R) == offsetof(armv4t::CpuState, R) &&
                  sizeof(GuestCpuState::R) == sizeof(armv4t::CpuState::R),
              "R0-R15 lie at the same place in both register files");
static_assert(offsetof(GuestCpuState, banked_sp) == offsetof(armv4t::CpuState, banked_sp) &&
                  offsetof(GuestCpuState, banked_lr) == offsetof(armv4t::CpuState, banked_lr) &&
                  offsetof(GuestCpuState, spsr) == offsetof(armv4t::CpuState, spsr) &&
                  offsetof(GuestCpuState, usr_r8_r12) == offsetof(armv4t::CpuState, usr_r8_r12) &&
                  offsetof(GuestCpuState, fiq_r8_r12) == offsetof(armv4t::CpuState, fiq_r8_r12) &&
                  sizeof(GuestCpuState::fiq_r8_r12) == sizeof(armv4t::CpuState::fiq_r8_r12),
              "the banks lie at the same place in both register files");

template <class From, class To>
void copy_register_file(const From& src, To& dst) {
    std::memcpy(dst.R, src.R, sizeof src.R);
    std::memcpy(reinterpret_cast<unsigned char*>(&dst) + kBanksBegin,
                reinterpret_cast<const unsigned char*>(&src) + kBanksBegin,
                kBanksEnd - kBanksBegin);
}

}  // namespace

void runtime_cpu_to_interp(const GuestCpuState& src, armv4t::CpuState& dst) {
    copy_register_file(src, dst);
    dst.load_cpsr(src.cpsr);
}

void runtime_cpu_from_interp(const armv4t::CpuState& src, GuestCpuState& dst) {
    copy_register_file(src, dst);
    dst.cpsr = src.cpsr();
}
