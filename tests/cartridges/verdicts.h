// How each family of test cartridges reports its result, read from the
// machine after a run.
#pragma once

#include <cstdint>
#include <string>

#include "cartridge_machine.h"

namespace cartridge_test {

struct Verdict {
    bool passed;
    std::string detail;  // one or more lines for the log
};

// Cartridges that end in a branch to itself with the failing test's number
// in a register (0 when every test passed).
Verdict register_verdict(CartridgeMachine& machine, const RunOutcome& outcome, uint32_t reg);

// Random-instruction cartridges that leave an 'AAAA' or 'TTTT' record at the
// start of EWRAM when a test fails; the record is decoded into the detail.
Verdict fuzz_record_verdict(CartridgeMachine& machine, const RunOutcome& outcome);

// Our own cartridges: the mailbox at the end of EWRAM.
Verdict mailbox_verdict(CartridgeMachine& machine, const RunOutcome& outcome);

}  // namespace cartridge_test
