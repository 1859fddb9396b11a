// The miss reports' texts built from kept pieces: every entry's proposal and
// coverage items, and every jump-table comment, are formatted when the entry
// (or run) first appears or one of its fields changes, and kept; a build
// formats only those and joins the kept pieces. One builder serves the
// guest thread's rewrites and the debug server's queries, under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/bridge/report_snapshot.h"

namespace gbaostrel::exec {

// Both report texts of one state of the log. The proposal is whole; the
// coverage is in parts, its phase empty.
struct ReportTexts {
    std::shared_ptr<const std::string> proposal;
    CoverageParts coverage;
};

class ReportPieces {
public:
    ReportTexts build();

private:
    struct KeptEntry {
        uint32_t pc = 0;
        uint8_t thumb = 0;
        uint8_t candidate = 0;
        uint8_t healed = 0;
        uint64_t count = 0;
        uint64_t native_calls = 0;
        std::string proposal;  // its [[extra_func]] block
        std::string coverage;  // its item of "misses", without a separator
    };
    struct KeptComment {
        uint32_t first_pc = 0, last_pc = 0;
        uint8_t thumb = 0;
        uint64_t run = 0;
        std::string text;
    };

    std::mutex mutex_;
    std::vector<KeptEntry> entries_;  // ascending pc, as the log's list
    std::vector<KeptComment> comments_;
};

// The builder of the process-wide log's reports.
ReportPieces& report_pieces();

}  // namespace gbaostrel::exec
