// How each family of test cartridges reports its result, read from a
// machine after a run: the test bus or the whole console.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cartridge_machine.h"

namespace cartridge_test {

struct Verdict {
    bool passed;
    std::string detail;  // one or more lines for the log
};

// What a verdict reads after a run, whichever machine ran it.
struct RunSummary {
    bool self_branch = false;  // ended in a branch to itself
    bool fault = false;        // stopped by something the machine could not run
    std::string where;         // how and where the run stopped, for the log
    uint32_t regs[16] = {};
    std::function<uint32_t(uint32_t)> peek32;  // a word of guest memory
};

RunSummary summarize(CartridgeMachine& machine, const RunOutcome& outcome);

// Cartridges that end in a branch to itself with the failing test's number
// in a register: passes when it holds `expected` (0: every test passed).
Verdict register_verdict(const RunSummary& run, uint32_t reg, uint32_t expected = 0);

// Random-instruction cartridges that leave an 'AAAA' or 'TTTT' record at the
// start of EWRAM when a test fails; the record is decoded into the detail.
Verdict fuzz_record_verdict(const RunSummary& run);

// Our own cartridges: the mailbox at the end of EWRAM.
Verdict mailbox_verdict(const RunSummary& run);

// The timing cartridge (testroms/timing): a finished run whose table word
// `index` holds `expected`.
Verdict timing_table_verdict(const RunSummary& run, uint32_t index, uint32_t expected);

// The timing cartridge's read-back of the I/O block: every halfword it wrote
// reads the written bits the I/O read rules let through. Halfwords that read
// as open bus, and registers whose bits a device produces (status, counters,
// the serial block, IF), are not judged.
Verdict timing_io_reads_verdict(const RunSummary& run);

}  // namespace cartridge_test
