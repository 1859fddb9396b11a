// Writing the report files: atomic replacement through exclusively created
// temporary files, the configuration of the report paths, the exit summary
// and the abort-signal handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/bridge/miss_reports.h"
#include "runtime/bridge/report_pieces.h"
#include "runtime/bridge/report_snapshot.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/pending_services.h"

namespace {

// A borrowed byte range: whatever owns the bytes must outlive the write.
struct Piece {
    const char* data;
    size_t size;
};

enum class WriteStatus { Ok, OpenFailed, WriteFailed, RenameFailed };

// Async-signal-safe: only open, write, fsync, close, rename and unlink. The
// rename makes every replacement atomic; `durable` also flushes the bytes to
// the disk first, which the final reports get and the running rewrites (one
// per newly logged pc, often hundreds a session) skip.
WriteStatus write_replace(const char* path, const char* temp, const Piece* pieces, size_t count,
                          int* error, bool durable = true) {
    // O_EXCL makes the open fail if the name already exists, so a leftover file or a link is never
    // written through. The error number is kept for the caller.
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return WriteStatus::OpenFailed;
    }
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        const char* p = pieces[i].data;
        size_t left = pieces[i].size;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            // A call interrupted before it wrote anything is repeated. Any other result of zero or
            // less ends the loop as a failure, so a write that makes no progress cannot spin
            // forever.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            // A write may take only part of the bytes; the next turn continues after them.
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    // The flush has to come before the close and the rename, so that the new name never refers to
    // contents whose flush failed. A failing close also counts as a failed write, and the old file
    // then stays as it was.
    if (ok && durable && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp);
        return WriteStatus::WriteFailed;
    }
    // Only the open and rename failures fill in the error number; a WriteFailed result leaves it
    // as the caller set it.
    if (::rename(temp, path) != 0) {
        *error = errno;
        ::unlink(temp);
        return WriteStatus::RenameFailed;
    }
    return WriteStatus::Ok;
}

// Shared by ordinary writes and the abort handler, so a handler that interrupts a rewrite picks
// another temporary name than the one in progress.
std::atomic<uint64_t> g_temp_counter{0};

// Appends the decimal digits of v at p (no terminator); returns the count.
size_t put_decimal(char* p, uint64_t v) {
    // A 64-bit value has at most 20 digits. They are produced lowest first and copied out in
    // reverse; the do-while makes 0 come out as "0" and not as an empty text.
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) p[i] = digits[n - 1 - i];
    return n;
}

// path + "." + pid + "." + counter + ".tmp" into out, which holds at least
// path_len + kTempSuffixRoom bytes.
constexpr size_t kTempSuffixRoom = 64;
// The suffix takes at most 1 + 20 + 1 + 20 + 5 = 47 bytes, within the 64 reserved. For "a.toml",
// process 812 and a counter at 2 the name is "a.toml.812.3.tmp". It stays in the target's folder,
// because a rename cannot cross file systems.
void make_temp_name(char* out, const char* path, size_t path_len) {
    std::memcpy(out, path, path_len);
    size_t n = path_len;
    out[n++] = '.';
    n += put_decimal(out + n, static_cast<uint64_t>(::getpid()));
    out[n++] = '.';
    n += put_decimal(out + n, g_temp_counter.fetch_add(1) + 1);
    // Five bytes, so that the terminating zero is copied too.
    std::memcpy(out + n, ".tmp", 5);
}

struct ReportConfig {
    std::string proposal_path;
    std::string coverage_path;
    bool handler_installed = false;
    struct sigaction previous {};
    // Set by the first run of the handler, so that an abort raised while the reports are being
    // written does not start them again.
    std::atomic<int> handler_ran{0};
} g_config;

// What the abort handler writes, rendered in advance.
struct AbortSnapshot {
    std::string proposal_path;
    std::shared_ptr<const std::string> proposal_text;
    // Sized when the snapshot is built, since the handler must not allocate; it only fills in the
    // name.
    std::vector<char> proposal_temp;
    std::string coverage_path;
    gbaostrel::exec::CoverageParts coverage;
    std::vector<char> coverage_temp;
};

std::atomic<AbortSnapshot*> g_abort_snapshot{nullptr};
AbortSnapshot* g_retired_snapshot = nullptr;  // kept alive one round longer

void signal_safe_text(const char* text) {
    const ssize_t n = ::write(2, text, std::strlen(text));
    (void)n;
}

// The counterpart of write_report_file for the handler: the same replacement, but the name goes
// into a buffer prepared earlier and messages go out through plain write calls instead of stdio.
// It flushes to the disk, as durable keeps its default.
void signal_safe_write(const std::string& path, std::vector<char>& temp, const Piece* pieces,
                       size_t count, const char* what) {
    if (path.empty()) return;
    make_temp_name(temp.data(), path.c_str(), path.size());
    int error = 0;
    const WriteStatus status = write_replace(path.c_str(), temp.data(), pieces, count, &error);
    if (status == WriteStatus::Ok) return;
    if (status == WriteStatus::OpenFailed) {
        signal_safe_text("self_heal: could not open ");
        signal_safe_text(temp.data());
    } else {
        signal_safe_text("self_heal: could not write ");
        signal_safe_text(path.c_str());
    }
    signal_safe_text(" for the ");
    signal_safe_text(what);
    signal_safe_text("\n");
}

// The coverage file's pieces: the parts around the number's digits.
constexpr size_t kCoveragePieces = 6;
// Chooses the head by the same count that it prints, so verdict and number agree: 1500
// instructions give the NOT_STATIC head, then "1500", then the counts. The pieces point into c and
// number, which must both live until the write is done. An empty phase becomes a piece of size 0,
// which the write loop passes over.
void coverage_pieces(const gbaostrel::exec::CoverageParts& c, uint64_t interpreted, char* number,
                     Piece* out) {
    const std::string& head = c.head(interpreted);
    out[0] = {head.data(), head.size()};
    out[1] = {number, put_decimal(number, interpreted)};
    out[2] = {c.counts.data(), c.counts.size()};
    out[3] = {c.phase.data(), c.phase.size()};
    out[4] = {c.misses->data(), c.misses->size()};
    out[5] = {"\n", 1};
}

void write_abort_reports() {
    AbortSnapshot* snap = g_abort_snapshot.load();
    if (snap == nullptr) return;
    // The text is null when no proposal path was configured, and likewise the misses below when
    // there is no coverage path.
    if (snap->proposal_text != nullptr) {
        const Piece proposal[] = {{snap->proposal_text->data(), snap->proposal_text->size()}};
        signal_safe_write(snap->proposal_path, snap->proposal_temp, proposal, 1, "miss proposal");
    }
    if (snap->coverage.misses != nullptr) {
        char number[24];
        Piece coverage[kCoveragePieces];
        // The instruction count is read at the moment of the abort; everything else dates from the
        // last published snapshot.
        coverage_pieces(snap->coverage, dispatch_miss_log().interpreted(), number, coverage);
        signal_safe_write(snap->coverage_path, snap->coverage_temp, coverage, kCoveragePieces,
                          "coverage summary");
    }
}

// The handler's snapshot becomes snap (null: nothing to write); the one it
// replaces is kept one round longer, since a handler may still be reading it.
void replace_abort_snapshot(AbortSnapshot* snap) {
    // The exchange comes before the delete, so the handler can no longer pick up what is about to
    // be freed. After publishing A, B and C in turn, C is current, B is retired and A is gone.
    AbortSnapshot* old = g_abort_snapshot.exchange(snap);
    delete g_retired_snapshot;
    g_retired_snapshot = old;
}

// Publishes the abort-phase reports of texts for the handler.
void publish_abort_snapshot(const gbaostrel::exec::ReportTexts& texts) {
    // Filled in completely before the exchange makes it visible; the handler never sees a
    // half-built snapshot.
    auto* snap = new AbortSnapshot;
    snap->proposal_path = g_config.proposal_path;
    if (!snap->proposal_path.empty()) snap->proposal_text = texts.proposal;
    snap->proposal_temp.resize(snap->proposal_path.size() + kTempSuffixRoom);
    snap->coverage_path = g_config.coverage_path;
    if (!snap->coverage_path.empty()) {
        // A copy, so setting the abort phase leaves the caller's texts alone. The long misses text
        // is shared and not duplicated.
        snap->coverage = texts.coverage;
        snap->coverage.set_phase("abort");
    }
    snap->coverage_temp.resize(snap->coverage_path.size() + kTempSuffixRoom);
    replace_abort_snapshot(snap);
}

}  // namespace

namespace gbaostrel::exec {

void refresh_abort_snapshot() {
    if (g_config.proposal_path.empty() && g_config.coverage_path.empty()) {
        // No report paths (any more): an abort writes nothing, not the files
        // of an earlier configuration.
        replace_abort_snapshot(nullptr);
        return;
    }
    publish_abort_snapshot(report_pieces().build());
}

}  // namespace gbaostrel::exec

namespace {

// For ordinary context only, as it allocates and uses stdio. Failures are reported on stderr and
// returned, never thrown from here as errors of their own.
bool write_report_file(const std::string& path, const Piece* pieces, size_t count, const char* what,
                       bool durable) {
    std::vector<char> temp(path.size() + kTempSuffixRoom);
    make_temp_name(temp.data(), path.c_str(), path.size());
    int error = 0;
    switch (write_replace(path.c_str(), temp.data(), pieces, count, &error, durable)) {
        case WriteStatus::Ok:
            return true;
        case WriteStatus::OpenFailed:
            std::fprintf(stderr, "self_heal: could not open %s for the %s\n", temp.data(), what);
            return false;
        case WriteStatus::WriteFailed:
            // No reason is printed here, because write_replace does not record one for this
            // status.
            std::fprintf(stderr, "self_heal: could not write %s for the %s%s%s\n", path.c_str(),
                         what, "", "");
            return false;
        case WriteStatus::RenameFailed:
            std::fprintf(stderr, "self_heal: could not write %s for the %s%s%s\n", path.c_str(),
                         what, ": ", std::strerror(error));
            return false;
    }
    return false;
}

}  // namespace

// These writes are always flushed to the disk, whatever the phase of the text.
bool miss_log_write_file(const std::string& path, const std::string& bytes, const char* what) {
    const Piece piece{bytes.data(), bytes.size()};
    return write_report_file(path, &piece, 1, what, true);
}

void miss_log_write_reports(const char* phase) {
    // The running rewrites are replaced atomically but not flushed to the disk:
    // the next rewrite or the final report supersedes each of them. Both files
    // and the abort snapshot come from one build of the texts.
    if (g_config.proposal_path.empty() && g_config.coverage_path.empty()) {
        gbaostrel::exec::refresh_abort_snapshot();
        return;
    }
    // Only the exact word "running" skips the flush; any other phase is treated as final.
    const bool durable = std::strcmp(phase, "running") != 0;
    gbaostrel::exec::ReportTexts texts = gbaostrel::exec::report_pieces().build();
    if (!g_config.proposal_path.empty()) {
        const Piece proposal{texts.proposal->data(), texts.proposal->size()};
        write_report_file(g_config.proposal_path, &proposal, 1, "miss proposal", durable);
    }
    if (!g_config.coverage_path.empty()) {
        // The phase goes into a copy, since the same texts are published for the handler further
        // down.
        gbaostrel::exec::CoverageParts coverage = texts.coverage;
        coverage.set_phase(phase);
        char number[24];
        Piece pieces[kCoveragePieces];
        coverage_pieces(coverage, dispatch_miss_log().interpreted(), number, pieces);
        write_report_file(g_config.coverage_path, pieces, kCoveragePieces, "coverage summary",
                          durable);
    }
    // Runs even if a write above failed, so the handler still holds the newest state.
    publish_abort_snapshot(texts);
}

void miss_log_abort_handler(int sig) {
    // The exchange lets only the first entry write. Afterwards the earlier disposition is put back
    // and the signal raised again; SIGABRT is blocked while its handler runs, so it is delivered
    // once this function returns, and the process ends as it would have without the reports.
    if (g_config.handler_ran.exchange(1) == 0) write_abort_reports();
    ::sigaction(SIGABRT, &g_config.previous, nullptr);
    ::raise(sig);
}

void miss_log_configure(const char* proposal_path, const char* coverage_path) {
    g_config.proposal_path = proposal_path ? proposal_path : "";
    g_config.coverage_path = coverage_path ? coverage_path : "";
    // Installed once only. A second installation would store this handler as its own predecessor,
    // and the raise at its end would lead back into it.
    if (!g_config.handler_installed) {
        g_config.handler_installed = true;
        struct sigaction action {};
        action.sa_handler = miss_log_abort_handler;
        sigemptyset(&action.sa_mask);
        // With no usable predecessor recorded, the default action stands in for it.
        if (::sigaction(SIGABRT, &action, &g_config.previous) != 0) {
            g_config.previous = {};
            g_config.previous.sa_handler = SIG_DFL;
        }
    }
    // Writes both files at once and publishes a snapshot for the new paths; with no paths it
    // withdraws the old snapshot.
    miss_log_write_reports("running");
}

void miss_log_print_summary(const char* proposal_path) {
    uint64_t healed = 0, native_calls = 0, inflight = 0, failed = 0;
    self_heal_stats(&healed, &native_calls, &inflight, &failed);
    const std::vector<MissListEntry> list = miss_log_entries();
    const uint64_t interpreted = miss_log_interpreted_insns();
    // All three must be zero for FULLY_STATIC. A single interpreted instruction is enough for the
    // other line, even with an empty miss list.
    if (healed == 0 && list.empty() && interpreted == 0) {
        std::printf(
            "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 "
            "healed_native=0\n");
        return;
    }
    std::printf("self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%" PRIu64
                " healed_native=%" PRIu64 " native_calls=%" PRIu64 " inflight=%" PRIu64
                " failed=%" PRIu64 "\n",
                list.size(), interpreted, healed, native_calls, inflight, failed);
    // The same gap and run length as in ReportPieces::build, so the number printed here matches
    // the comments in the proposal. Changing one means changing both.
    const std::vector<JumpTableRegion> regions = miss_log_jump_table_regions(list, 128, 3);
    size_t candidates = 0;
    for (const JumpTableRegion& r : regions) candidates += r.candidate ? 1 : 0;
    if (!list.empty()) {
        std::printf(
            "  (the interpreter bridged %zu distinct PC(s) this session; see %s for "
            "[[extra_func]] / [[jump_table]] proposals \u2014 human-review + merge, never "
            "auto-merged)\n",
            list.size(), proposal_path ? proposal_path : "(none)");
        if (candidates != 0) {
            std::printf(
                "  %zu jump-table candidate region(s) flagged \u2014 prefer a sized "
                "[[jump_table]] over the per-PC [[extra_func]] runs.\n",
                candidates);
        }
    }
    // A healed entry with a known symbol prints like "bridged 0x08001234 (thumb) x5
    // [HEALED->native] near name"; without a symbol the line stops before " near ".
    for (const MissListEntry& e : list) {
        const char* name = runtime_symbolize_code(e.pc, nullptr);
        const bool is_healed = self_heal_lookup(e.pc, e.thumb, nullptr);
        std::printf("    bridged 0x%08X (%s) x%" PRIu64 "%s%s%s\n", e.pc, e.thumb ? "thumb" : "arm",
                    e.count, is_healed ? " [HEALED->native]" : "", name ? " near " : "",
                    name ? name : "");
    }
    std::fflush(stdout);
    // With an empty list the proposal file is left as it is.
    if (!list.empty() && proposal_path != nullptr) {
        miss_log_write_file(proposal_path, miss_log_proposal_text(), "miss proposal");
    }
}

bool miss_log_write_exit_coverage(const char* coverage_path) {
    if (coverage_path == nullptr) return false;
    // The coverage text carries no line feed of its own, so it is added here, as coverage_pieces
    // does with its last piece.
    return miss_log_write_file(coverage_path, miss_log_coverage_text("exit") + "\n",
                               "coverage summary");
}
