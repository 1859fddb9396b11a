// The texts of the miss reports: jump-table regions of the miss list, the
// TOML proposal and the coverage JSON.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "runtime/bridge/miss_reports.h"
#include "runtime/bridge/report_snapshot.h"
#include "runtime/core/pending_services.h"

namespace {

const char* mode_word(uint8_t thumb) { return thumb ? "thumb" : "arm"; }

void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, args);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(args);
}

std::string identity_or_unknown(const std::string& text) {
    return text.empty() ? "(unknown)" : gbaostrel::exec::escape_report_text(text);
}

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

HealStats heal_stats() {
    HealStats s;
    self_heal_stats(&s.healed, &s.native_calls, &s.inflight, &s.failed);
    return s;
}

size_t candidate_count(const std::vector<JumpTableRegion>& regions) {
    size_t n = 0;
    for (const JumpTableRegion& r : regions) n += r.candidate ? 1 : 0;
    return n;
}

}  // namespace

namespace gbaostrel::exec {

std::string escape_report_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

CoverageParts coverage_parts(const char* phase) {
    const MissLogIdentity id = dispatch_miss_log().identity();
    const std::vector<MissListEntry> list = dispatch_miss_log().entries();
    const std::vector<JumpTableRegion> regions = miss_log_jump_table_regions(list, 128, 3);
    const HealStats heal = heal_stats();

    CoverageParts parts;
    parts.distinct = list.size();
    parts.healed = heal.healed;
    const std::string program = escape_report_text(id.game);
    const std::string code = escape_report_text(id.code);
    const std::string sha1 = escape_report_text(id.sha1);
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
    std::string& tail = parts.tail;
    append_format(
        tail,
        ",\"healed_native\":%" PRIu64 ",\"native_calls\":%" PRIu64 ",\"inflight\":%" PRIu64
        ",\"failed\":%" PRIu64 ",\"jump_table_candidate_regions\":%zu,",
        heal.healed, heal.native_calls, heal.inflight, heal.failed, candidate_count(regions));
    if (phase != nullptr)
        append_format(tail, "\"phase\":\"%s\",", escape_report_text(phase).c_str());
    tail += "\"misses\":[";
    size_t region = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        while (region < regions.size() && regions[region].end <= i) ++region;
        const bool candidate = region < regions.size() && regions[region].candidate;
        const MissListEntry& e = list[i];
        uint64_t calls = 0;
        const bool healed = self_heal_lookup(e.pc, e.thumb, &calls);
        append_format(tail,
                      "%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%" PRIu64
                      ",\"healed\":%s,\"native_calls\":%" PRIu64 ",\"jump_table_candidate\":%s}",
                      i == 0 ? "" : ",", e.pc, mode_word(e.thumb), e.count,
                      healed ? "true" : "false", healed ? calls : 0, candidate ? "true" : "false");
    }
    tail += "]}";
    return parts;
}

std::string CoverageParts::text(uint64_t interpreted) const {
    const bool fully_static = distinct == 0 && healed == 0 && interpreted == 0;
    std::string out = fully_static ? head_static : head_not_static;
    out += std::to_string(interpreted);
    out += tail;
    return out;
}

}  // namespace gbaostrel::exec

std::vector<JumpTableRegion> miss_log_jump_table_regions(const std::vector<MissListEntry>& list,
                                                         uint32_t max_gap, uint64_t min_run) {
    std::vector<JumpTableRegion> regions;
    size_t s = 0;
    while (s < list.size()) {
        size_t e = s + 1;
        while (e < list.size() && list[e].thumb == list[e - 1].thumb &&
               list[e].pc >= list[e - 1].pc && list[e].pc - list[e - 1].pc <= max_gap) {
            ++e;
        }
        regions.push_back({s, e, static_cast<uint8_t>((e - s) >= min_run ? 1 : 0)});
        s = e;
    }
    return regions;
}

std::string miss_log_proposal_text() {
    const MissLogIdentity id = dispatch_miss_log().identity();
    const std::vector<MissListEntry> list = dispatch_miss_log().entries();
    std::string out = kProposalHeader;
    append_format(out, "#\n# game:  %s\n# code:  %s\n# sha1:  %s\n\n",
                  identity_or_unknown(id.game).c_str(), identity_or_unknown(id.code).c_str(),
                  identity_or_unknown(id.sha1).c_str());
    for (const JumpTableRegion& r : miss_log_jump_table_regions(list, 128, 3)) {
        const size_t run = static_cast<size_t>(r.end - r.first);
        if (r.candidate) {
            append_format(
                out,
                "# \u2500\u2500 JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, "
                "0x%08X] "
                "\u2500\u2500\n# Likely the case targets of a computed-jump switch the finder\n# "
                "could not size. PREFER one sized [[jump_table]] over the %zu\n# [[extra_func]] "
                "below: find the abs32 table base (the\n# `ldr rT,[pc,#..]; add rT,index<<2; "
                "ldr/mov pc` dispatcher) and\n# add `[[jump_table]] addr=<base> stride=4 "
                "count=<CMP bound> format=\"abs32\" entries_mode=\"auto\"`.\n",
                run, mode_word(list[r.first].thumb), list[r.first].pc, list[r.end - 1].pc, run);
        }
        for (uint64_t i = r.first; i < r.end; ++i) {
            const MissListEntry& e = list[i];
            append_format(out,
                          "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from "
                          "self-heal miss-log; bridged x%" PRIu64 "%s\"\n\n",
                          e.pc, mode_word(e.thumb), e.count,
                          r.candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized "
                                        "[[jump_table]])"
                                      : "");
        }
    }
    return out;
}

std::string miss_log_coverage_text(const char* phase) {
    return gbaostrel::exec::coverage_parts(phase).text(dispatch_miss_log().interpreted());
}

std::string miss_log_coverage_json() { return miss_log_coverage_text(nullptr); }
