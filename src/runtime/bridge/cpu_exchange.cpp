#include "runtime/bridge/cpu_exchange.h"

#include <algorithm>
#include <iterator>

namespace {

// Everything but the status word: both records hold R0-R15 and the banks in
// the same order and meaning.
template <class From, class To>
void copy_register_file(const From& src, To& dst) {
    static_assert(sizeof(src.R) == sizeof(dst.R) &&
                      sizeof(src.banked_sp) == sizeof(dst.banked_sp) &&
                      sizeof(src.banked_lr) == sizeof(dst.banked_lr) &&
                      sizeof(src.spsr) == sizeof(dst.spsr) &&
                      sizeof(src.usr_r8_r12) == sizeof(dst.usr_r8_r12) &&
                      sizeof(src.fiq_r8_r12) == sizeof(dst.fiq_r8_r12),
                  "the two register files have the same banks");
    std::copy(std::begin(src.R), std::end(src.R), dst.R);
    std::copy(std::begin(src.banked_sp), std::end(src.banked_sp), dst.banked_sp);
    std::copy(std::begin(src.banked_lr), std::end(src.banked_lr), dst.banked_lr);
    std::copy(std::begin(src.spsr), std::end(src.spsr), dst.spsr);
    std::copy(std::begin(src.usr_r8_r12), std::end(src.usr_r8_r12), dst.usr_r8_r12);
    std::copy(std::begin(src.fiq_r8_r12), std::end(src.fiq_r8_r12), dst.fiq_r8_r12);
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
