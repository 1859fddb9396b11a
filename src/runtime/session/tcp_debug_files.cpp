// The files the debug server's commands name, and the callbacks both
// server modes fill alike.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "gba/state/file_replace.h"
#include "runtime/bridge/miss_reports.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/debug_server/tcp_debug_server.h"
#include "runtime/session/game_debug.h"
#include "runtime/session/savestate_io.h"
#include "runtime/session/session_state.h"
#include "runtime/session/tcp_debug_session.h"

namespace gbaostrel {

namespace fs = std::filesystem;

namespace {

bool is_symlink(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

}  // namespace

std::string tcp_state_file_path(const RunConfig& config, const std::string& name) {
    if (!config.state_dir.empty()) return (fs::path(config.state_dir) / name).string();
    const fs::path directory = fs::path(config.rom_path).parent_path();
    return (directory.empty() ? fs::path(name) : directory / name).string();
}

bool tcp_save_state_named(Session& s, const std::string& name, std::string& error) {
    const std::string path = tcp_state_file_path(s.config, name);
    if (is_symlink(path)) {
        error = path + " is a symbolic link (refusing to write through it)";
        return false;
    }
    return s.savestates.save_file(path, &error);
}

bool tcp_load_state_named(Session& s, const std::string& name, std::string& error) {
    const std::string path = tcp_state_file_path(s.config, name);
    if (is_symlink(path)) {
        error = path + " is a symbolic link (refusing to read through it)";
        return false;
    }
    return load_state_file(s, path, &error);
}

// The ring goes to a temporary file of this process first and is renamed
// over the name, so a symbolic link there is replaced, never followed.
uint32_t tcp_fp_save_named(Session& s, const std::string& name) {
    const std::string path = tcp_state_file_path(s.config, name);
    const std::string temp = temp_path_for(path);
    std::error_code ec;
    fs::remove(temp, ec);
    const uint32_t count = runtime_insn_fp_dump(temp.c_str());
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        fs::remove(temp, ec);
        return 0;
    }
    return count;
}

void fill_common_tcp_callbacks(Session& s, TcpDebugCallbacks& cb) {
    // R0-R15 and the status word lie back to back at the record's start.
    static_assert(offsetof(GuestCpuState, cpsr) == 16 * sizeof(uint32_t));
    cb.cpu_regs = reinterpret_cast<const uint32_t*>(&g_cpu);
    cb.bus = s.bus;
    cb.ppu = s.ppu;
    cb.runtime_trace_query = [](RuntimeTraceEntry* buffer, uint32_t capacity) {
        return runtime_trace_copy(buffer, capacity);
    };
    cb.misses_query = [] { return miss_log_coverage_json(); };
    Session* session = &s;
    cb.game_command = [session](const std::string& line, std::string& reply) {
        return session_game_debug_command(*session)(line, reply);
    };
}

}  // namespace gbaostrel
