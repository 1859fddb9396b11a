// execute() against the abstract bus: the form for buses whose type the
// caller does not name (test buses, tools).
#include "armv4t/interpreter/execute_on.h"

namespace armv4t {

ExecResult CpuState::execute(Bus& bus, const DecodedInstruction& insn, uint32_t* cycles_out) {
    return execute_on(bus, insn, cycles_out);
}

}  // namespace armv4t
