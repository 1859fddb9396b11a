// The core's fatal stop: the message, the session's dispatch misses appended
// to "crash.log" beside the executable, the last trace events, then abort
// (the abort handler writes the reports with phase "abort").
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "runtime/bridge/miss_reports.h"
#include "runtime/bridge/report_snapshot.h"
#include "runtime/core/runtime_trace.h"

namespace {

// Ends the process with a message that runtime_fatal formats once, writes to stderr first and then
// hands to the crash log. The log's path is worked out on each call from the running executable's
// path, or from the override held here while it is not null. An empty path or a file that won't
// open only skips the log, so the abort is still reached.
const char* g_executable_for_testing = nullptr;

std::string executable_path() {
    if (g_executable_for_testing != nullptr) return g_executable_for_testing;
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, 4095);
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<size_t>(n));
}

void append_crash_log(const char* message) {
    const std::string exe = executable_path();
    if (exe.empty()) return;
    const std::string path = gbaostrel::exec::crash_log_path_for(exe);
    if (path.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) return;
    const std::vector<MissListEntry> list = miss_log_entries();
    std::fputs(message, f);
    std::fprintf(f, "session dispatch misses: %zu distinct PCs\n", list.size());
    for (const MissListEntry& e : list) {
        std::fprintf(f, "  pc=0x%08X (%s) count=%" PRIu64 "\n", e.pc, e.thumb ? "thumb" : "arm",
                     e.count);
    }
    std::fputs("\n", f);
    std::fclose(f);
}

}  // namespace

namespace gbaostrel::exec {

std::string crash_log_path_for(const std::string& executable_path) {
    const size_t cut = executable_path.find_last_of("/\\");
    if (cut == std::string::npos) return "";
    // The separator is kept: "/opt/a/game" gives "/opt/a/crash.log", while a bare "game" gives an
    // empty path and no log.
    return executable_path.substr(0, cut + 1) + "crash.log";
}

void set_crash_log_executable_for_testing(const char* executable_path) {
    // Only the pointer is kept, so the string must outlive its use; null restores the
    // /proc/self/exe lookup.
    g_executable_for_testing = executable_path;
}

void unimplemented_op(const char* op, uint32_t pc) {
    runtime_fatal(
        "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss \u2014 "
        "NOT self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
        op ? op : "(null)", pc);
}

}  // namespace gbaostrel::exec

extern "C" void runtime_fatal(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off, in stderr and the log alike.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fputs(message, stderr);
    std::fflush(stderr);
    append_crash_log(message);
    runtime_trace_dump(96);
    std::fflush(stderr);
    gbaostrel::exec::refresh_abort_snapshot();
    std::abort();
}
