// Pieces of the reports kept ready for the abort-signal handler, which may
// only do async-signal-safe work: it splices the live instruction count into
// the coverage text and writes the files with plain system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gbaostrel::exec {

// The coverage JSON around its interpreted_insns number.
struct CoverageParts {
    std::string head_static;      // up to "interpreted_insns": for FULLY_STATIC
    std::string head_not_static;  // the same for NOT_STATIC
    std::string counts;           // after the number, up to the candidate count's ","
    std::string phase;            // "\"phase\":\"...\"," or empty
    // "\"misses\":[...]}", without the line feed; shared with the other
    // texts built from the same state, never changed once built.
    std::shared_ptr<const std::string> misses;
    size_t distinct = 0;
    uint64_t healed = 0;

    // The phase member for phase (null: none).
    void set_phase(const char* phase_text);
    const std::string& head(uint64_t interpreted) const {
        return distinct == 0 && healed == 0 && interpreted == 0 ? head_static : head_not_static;
    }
    std::string text(uint64_t interpreted) const;
};

CoverageParts coverage_parts(const char* phase);

// Renders the abort-phase texts from the log and publishes them for the
// handler. Called whenever the reports are written and before a fatal abort.
void refresh_abort_snapshot();

}  // namespace gbaostrel::exec
