// The texts of the miss reports: jump-table regions of the miss list, the
// TOML proposal and the coverage JSON, built from kept pieces.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "runtime/bridge/miss_reports.h"
#include "runtime/bridge/report_pieces.h"
#include "runtime/bridge/report_snapshot.h"
#include "runtime/core/pending_services.h"

namespace {

const char* mode_word(uint8_t thumb) { return thumb ? "thumb" : "arm"; }

void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* format, ...) {
    // One pass into a buffer on the stack; only a longer text is measured
    // and formatted a second time straight into the string.
    char buffer[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    // Formatting uses up an argument list, so the first attempt works on a copy and the original
    // remains for the second.
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    // The result excludes the terminator: 511 characters still fit in the buffer, 512 take the
    // second path. An empty result or a formatting error appends nothing.
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
    } else if (n > 0) {
        const size_t at = out.size();
        // One extra character makes room for the terminator that vsnprintf writes; the last resize
        // removes it again.
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, args);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(args);
}

// The placeholder is used in the proposal's heading only; in the coverage JSON an empty value
// stays an empty string.
std::string identity_or_unknown(const std::string& text) {
    return text.empty() ? "(unknown)" : gbaostrel::exec::escape_report_text(text);
}

// Every line needs its own "#" and line feed, or the generated file stops being valid TOML.
constexpr const char* kProposalHeader =
    "# ostrel_master_misses.toml.frag \u2014 AUTO-GENERATED proposal.\n"
    "# These guest PCs were reached by runtime_dispatch with no generated\n"
    "# function and were bridged through the interpreter this session.\n"
    "# A HUMAN reviews these and merges the genuine ones into the binary's\n"
    "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never\n"
    "# auto-write game.toml\").\n"
    "#\n"
    "# Proposal shapes:\n"
    "#   [[extra_func]]  \u2014 a standalone missed function entry.\n"
    "#   [[jump_table]]  \u2014 flagged in a comment when a tight run of\n"
    "#       consecutive same-mode misses looks like a computed-jump\n"
    "#       switch's case targets. Sizing the table covers the whole\n"
    "#       switch in ONE entry; prefer it over the per-case [[extra_func]].\n"
    "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the\n"
    "# game's game.toml.\n";

struct HealStats {
    uint64_t healed = 0, native_calls = 0, inflight = 0, failed = 0;
};

// One call fills all four counters, so a build uses the same values throughout.
HealStats heal_stats() {
    HealStats s;
    self_heal_stats(&s.healed, &s.native_calls, &s.inflight, &s.failed);
    return s;
}

}  // namespace

namespace gbaostrel::exec {

std::string escape_report_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the unsigned type, bytes from 0x80 up could count as negative and be dropped as
        // control characters; this way UTF-8 text passes through. A quote becomes a backslash and
        // a quote, and a line feed disappears, so a name cannot start a new TOML line.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

namespace {

// The two texts of one entry, formatted from its kept fields.
template <typename Entry>
void format_entry(Entry& k) {
    // Both texts depend on nothing but the fields of k. A field newly used here must also join the
    // comparison in ReportPieces::build, or an old text would be kept after that field changed.
    k.proposal.clear();
    append_format(k.proposal,
                  "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from "
                  "self-heal miss-log; bridged x%" PRIu64 "%s\"\n\n",
                  k.pc, mode_word(k.thumb), k.count,
                  k.candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized "
                                "[[jump_table]])"
                              : "");
    k.coverage.clear();
    append_format(k.coverage,
                  "{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%" PRIu64
                  ",\"healed\":%s,\"native_calls\":%" PRIu64 ",\"jump_table_candidate\":%s}",
                  k.pc, mode_word(k.thumb), k.count, k.healed ? "true" : "false", k.native_calls,
                  k.candidate ? "true" : "false");
}

// A template because KeptComment is private to ReportPieces: the type is deduced from the argument
// and never named here.
template <typename Comment>
void format_comment(Comment& k) {
    k.text.clear();
    const size_t run = static_cast<size_t>(k.run);
    append_format(k.text,
                  "# \u2500\u2500 JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, "
                  "0x%08X] "
                  "\u2500\u2500\n# Likely the case targets of a computed-jump switch the finder\n# "
                  "could not size. PREFER one sized [[jump_table]] over the %zu\n# [[extra_func]] "
                  "below: find the abs32 table base (the\n# `ldr rT,[pc,#..]; add rT,index<<2; "
                  "ldr/mov pc` dispatcher) and\n# add `[[jump_table]] addr=<base> stride=4 "
                  "count=<CMP bound> format=\"abs32\" entries_mode=\"auto\"`.\n",
                  run, mode_word(k.thumb), k.first_pc, k.last_pc, run);
}

}  // namespace

// Merges the log's current list with the pieces kept from the previous build. The log and the heal
// counters are read before the lock is taken; the lock covers the kept pieces. Texts whose fields
// are unchanged are moved over, the rest formatted, and then everything is joined. The regions
// cover the list without gaps and in order, so entries[i] belongs to list[i].
ReportTexts ReportPieces::build() {
    const MissLogIdentity id = dispatch_miss_log().identity();
    const std::vector<MissListEntry> list = dispatch_miss_log().entries();
    const std::vector<JumpTableRegion> regions = miss_log_jump_table_regions(list, 128, 3);
    const HealStats heal = heal_stats();

    std::lock_guard<std::mutex> lock(mutex_);
    // The previous pieces are taken out first: should a build stop half-way,
    // the next starts from nothing instead of from half-moved texts.
    std::vector<KeptEntry> previous = std::move(entries_);
    std::vector<KeptComment> previous_comments = std::move(comments_);
    entries_.clear();
    comments_.clear();
    std::vector<KeptEntry> entries;
    entries.reserve(list.size());
    std::vector<KeptComment> comments;
    // Both cursors only move forward, which makes the merge linear. It relies on both lists being
    // in ascending pc order; out of order, an entry would merely be formatted again.
    size_t old = 0, old_comment = 0;
    for (const JumpTableRegion& r : regions) {
        if (r.candidate) {
            KeptComment c;
            c.first_pc = list[r.first].pc;
            c.last_pc = list[r.end - 1].pc;
            c.thumb = list[r.first].thumb;
            // The end is exclusive: a run from entry 4 to end 7 has 3 entries, and its last pc is
            // that of entry 6.
            c.run = r.end - r.first;
            while (old_comment < previous_comments.size() &&
                   previous_comments[old_comment].first_pc < c.first_pc)
                ++old_comment;
            KeptComment* was =
                old_comment < previous_comments.size() ? &previous_comments[old_comment] : nullptr;
            // The text names the bounds, the mode and the length of the run, so a run that gained
            // one entry gets a new comment.
            if (was != nullptr && was->first_pc == c.first_pc && was->last_pc == c.last_pc &&
                was->thumb == c.thumb && was->run == c.run) {
                c.text = std::move(was->text);
            } else {
                format_comment(c);
            }
            comments.push_back(std::move(c));
        }
        for (uint64_t i = r.first; i < r.end; ++i) {
            const MissListEntry& e = list[i];
            KeptEntry k;
            k.pc = e.pc;
            k.thumb = e.thumb;
            k.candidate = r.candidate;
            k.count = e.count;
            uint64_t calls = 0;
            k.healed = self_heal_lookup(e.pc, e.thumb, &calls) ? 1 : 0;
            // The call count is taken only for healed entries; for others it is reported as 0.
            k.native_calls = k.healed ? calls : 0;
            while (old < previous.size() && previous[old].pc < k.pc) ++old;
            KeptEntry* was = old < previous.size() ? &previous[old] : nullptr;
            // The bridge count is compared as well, so an entry bridged again since the last build
            // is formatted anew. If one pc is listed in both modes, the cursor stays on the first
            // of the two and the second is formatted again; that costs time but gives the same
            // text.
            if (was != nullptr && was->pc == k.pc && was->thumb == k.thumb &&
                was->candidate == k.candidate && was->healed == k.healed && was->count == k.count &&
                was->native_calls == k.native_calls) {
                k.proposal = std::move(was->proposal);
                k.coverage = std::move(was->coverage);
            } else {
                format_entry(k);
            }
            entries.push_back(std::move(k));
        }
    }

    auto proposal = std::make_shared<std::string>(kProposalHeader);
    append_format(*proposal, "#\n# game:  %s\n# code:  %s\n# sha1:  %s\n\n",
                  identity_or_unknown(id.game).c_str(), identity_or_unknown(id.code).c_str(),
                  identity_or_unknown(id.sha1).c_str());
    auto misses = std::make_shared<std::string>("\"misses\":[");
    // The 2 is for the closing "]}", and each item below adds 1 for its comma. Both texts can then
    // be joined without growing.
    size_t proposal_size = proposal->size(), misses_size = misses->size() + 2;
    for (const KeptComment& c : comments) proposal_size += c.text.size();
    for (const KeptEntry& k : entries) {
        proposal_size += k.proposal.size();
        misses_size += k.coverage.size() + 1;
    }
    proposal->reserve(proposal_size);
    misses->reserve(misses_size);
    size_t comment = 0;
    for (const JumpTableRegion& r : regions) {
        // Comments were collected in region order for candidates only, so this counter advances
        // with candidates only. Each comment stands directly before the blocks of its run.
        if (r.candidate) *proposal += comments[comment++].text;
        for (uint64_t i = r.first; i < r.end; ++i) *proposal += entries[i].proposal;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) misses->push_back(',');
        *misses += entries[i].coverage;
    }
    *misses += "]}";
    // Kept only after both texts are joined. If an allocation throws before this point, the
    // members stay empty and the next build formats everything.
    entries_ = std::move(entries);
    comments_ = std::move(comments);

    ReportTexts texts;
    texts.proposal = std::move(proposal);
    CoverageParts& parts = texts.coverage;
    parts.distinct = list.size();
    parts.healed = heal.healed;
    const std::string program = escape_report_text(id.game);
    const std::string code = escape_report_text(id.code);
    const std::string sha1 = escape_report_text(id.sha1);
    // Both heads are prepared because the verdict also depends on the instruction count, which is
    // known only when the text is written. CoverageParts::head then picks one without formatting,
    // which the abort handler could not do.
    for (int fully_static = 0; fully_static < 2; ++fully_static) {
        std::string& head = fully_static ? parts.head_static : parts.head_not_static;
        append_format(head,
                      "{\"ok\":true,\"program\":\"%s\",\"code\":\"%s\",\"sha1\":\"%s\","
                      "\"coverage\":\"%s\",\"enabled\":%s,\"distinct_misses\":%zu,"
                      "\"interpreted_insns\":",
                      program.c_str(), code.c_str(), sha1.c_str(),
                      fully_static ? "FULLY_STATIC" : "NOT_STATIC",
                      self_heal_recompile_enabled() ? "true" : "false", list.size());
    }
    // Begins with a comma to follow the number and ends with one, so the phase member or, without
    // a phase, the misses can follow directly. One comment is kept per candidate region, so their
    // number is the region count.
    append_format(parts.counts,
                  ",\"healed_native\":%" PRIu64 ",\"native_calls\":%" PRIu64
                  ",\"inflight\":%" PRIu64 ",\"failed\":%" PRIu64
                  ",\"jump_table_candidate_regions\":%zu,",
                  heal.healed, heal.native_calls, heal.inflight, heal.failed, comments_.size());
    parts.misses = std::move(misses);
    return texts;
}

// Created on first use; the language makes that initialization happen once even if two threads
// arrive together.
ReportPieces& report_pieces() {
    static ReportPieces pieces;
    return pieces;
}

void CoverageParts::set_phase(const char* phase_text) {
    // Cleared first, so a second call replaces the member instead of adding another, and null
    // removes it.
    phase.clear();
    if (phase_text != nullptr)
        append_format(phase, "\"phase\":\"%s\",", escape_report_text(phase_text).c_str());
}

CoverageParts coverage_parts(const char* phase) {
    // Runs a whole build, proposal included, and uses only its coverage half. The kept pieces it
    // refreshes serve the next build too.
    CoverageParts parts = report_pieces().build().coverage;
    parts.set_phase(phase);
    return parts;
}

// The order must match coverage_pieces, which lays out the same parts for the file writers. Misses
// must be set, as it is in parts that come from a build.
std::string CoverageParts::text(uint64_t interpreted) const {
    std::string out = head(interpreted);
    out += std::to_string(interpreted);
    out += counts;
    out += phase;
    out += *misses;
    return out;
}

}  // namespace gbaostrel::exec

// Splits the list into runs that cover it completely; short runs are returned as well, with
// candidate 0. With a gap of 128 and a minimum of 3, Thumb entries at 0x100, 0x110, 0x190 and
// 0x300 give {0, 3, 1} and {3, 4, 0}: the step of 0x80 is just allowed, the step of 0x170 is not.
std::vector<JumpTableRegion> miss_log_jump_table_regions(const std::vector<MissListEntry>& list,
                                                         uint32_t max_gap, uint64_t min_run) {
    std::vector<JumpTableRegion> regions;
    size_t s = 0;
    while (s < list.size()) {
        size_t e = s + 1;
        // Neighbours are compared, not the ends of the run, so its total span has no limit. The
        // order test comes before the subtraction, which would wrap for a smaller pc.
        while (e < list.size() && list[e].thumb == list[e - 1].thumb &&
               list[e].pc >= list[e - 1].pc && list[e].pc - list[e - 1].pc <= max_gap) {
            ++e;
        }
        regions.push_back({s, e, static_cast<uint8_t>((e - s) >= min_run ? 1 : 0)});
        s = e;
    }
    return regions;
}

// The string is copied out before the temporary texts release their share of it.
std::string miss_log_proposal_text() { return *gbaostrel::exec::report_pieces().build().proposal; }

std::string miss_log_coverage_text(const char* phase) {
    return gbaostrel::exec::coverage_parts(phase).text(dispatch_miss_log().interpreted());
}

// Null leaves the phase member out altogether, so this text differs from the report file's.
std::string miss_log_coverage_json() { return miss_log_coverage_text(nullptr); }
