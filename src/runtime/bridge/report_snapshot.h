// Pieces of the reports kept ready for the abort-signal handler, which may
// only do async-signal-safe work: it splices the live instruction count into
// the coverage text and writes the files with plain system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gbaostrel::exec {

// The coverage JSON around its interpreted_insns number.
struct CoverageParts {
    std::string head_static;      // up to "interpreted_insns": for FULLY_STATIC
    std::string head_not_static;  // the same for NOT_STATIC
    std::string tail;             // after the number, without the line feed
    size_t distinct = 0;
    uint64_t healed = 0;

    std::string text(uint64_t interpreted) const;
};

CoverageParts coverage_parts(const char* phase);

// Renders the abort-phase texts from the log and publishes them for the
// handler. Called whenever the reports are written and before a fatal abort.
void refresh_abort_snapshot();

}  // namespace gbaostrel::exec
