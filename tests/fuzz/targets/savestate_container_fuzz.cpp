// The whole savestate load: the GBAS container, every section's check and,
// for a state that passes, the restore of the machine. A load that passed
// its checks and then fails to apply aborts, which counts as a finding.
#include <string>

#include "fuzz_target.h"
#include "savestate_machine.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() { return {savestate_machine().save()}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SavestateMachine& machine = fuzz::savestate_machine();
    std::string error;
    read_snapshot(data, size, machine.context(), &error);
    return 0;
}
