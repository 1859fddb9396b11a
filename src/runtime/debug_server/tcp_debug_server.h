// The localhost debug server: one client at a time on 127.0.0.1 writes one
// request per line and gets one line of JSON back. The server reaches the
// machine only through TcpDebugCallbacks, which the session driver fills, so
// the same server runs stepped (it owns the session's thread while a core
// thread runs the guest on request) and beside a windowed game (reads and
// queued work only).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba
struct RuntimeTraceEntry;

// Lets another thread stop a running server. Whoever takes a descriptor out
// of its slot (an atomic exchange with -1) closes it, so each socket is
// closed exactly once.
struct TcpDebugServerControl {
    std::atomic<bool> stop_requested{false};
    std::atomic<int64_t> listen_fd{-1};
    std::atomic<int64_t> client_fd{-1};

    // Stop flag clear, both descriptors -1; before every run.
    void reset();
    // From any thread: ends the connection being served and the accept loop.
    void stop();
};

// An interpreter's register record, for a host that has no `cpu_regs`.
struct TcpDebugInterpCpu {
    uint32_t r[16];
    uint8_t flags;  // bit 0 N, 1 Z, 2 C, 3 V, 4 I, 5 F, 6 T
    uint8_t mode;   // low five bits
};

// Every pointer may be null and every callable empty; the server checks
// each before use and answers with the command's error when it is missing.
struct TcpDebugCallbacks {
    const TcpDebugInterpCpu* interp_cpu = nullptr;
    const uint32_t* cpu_regs = nullptr;  // R0-R15, then CPSR
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    std::function<bool()> step;       // to the next frame boundary
    std::function<bool()> step_inst;  // one guest slice
    std::function<bool(const std::string& path, std::string& error)> savestate_save;
    std::function<bool(const std::string& path, std::string& error)> savestate_load;
    std::function<uint32_t(const std::string& path)> fp_save;
    std::function<uint32_t(RuntimeTraceEntry* buffer, uint32_t capacity)> runtime_trace_query;
    const uint64_t* irq_entries = nullptr;
    const uint64_t* swi_entries = nullptr;
    const uint64_t* halt_steps = nullptr;
    const uint64_t* vblank_irqs_raised = nullptr;
    const uint64_t* steps = nullptr;
    const uint64_t* cycles_elapsed = nullptr;
    const uint32_t* last_step_cycles = nullptr;
    const uint64_t* sync_frames = nullptr;
    std::function<std::string()> misses_query;
    std::function<void()> on_continue;
    std::function<void()> on_pause;
    std::function<std::string()> run_status;
    // Offered every request line first; true means `reply` is the answer.
    std::function<bool(const std::string& line, std::string& reply)> game_command;
    // Carries `work` out on the thread that runs the guest (between its
    // batches, while it is parked, or at the windowed frame pump) and returns
    // once it is done; false when it could not be done (the run is ending).
    // Every command that reads or writes the machine goes through it when it
    // is set; empty: commands run on the server thread.
    std::function<bool(const std::function<void()>& work)> on_guest_thread;
};

// Serves 127.0.0.1:port until a stop request or a "quit" (true). False when
// the socket cannot be created, bound or put in listening state.
bool tcp_debug_server(TcpDebugServerControl& control, int port, const TcpDebugCallbacks& callbacks);

// Reply builders shared by the commands. The error text is escaped, so any
// message (a callable's text, a path) keeps the reply one valid JSON line.
void tcp_debug_error(std::string& reply, std::string_view message);
void tcp_debug_append_hex(std::string& reply, const uint8_t* bytes, size_t count);
void tcp_debug_append_field(std::string& reply, const char* name, uint64_t value);

// The argument behind a quoted key such as "\"addr\"": a decimal or 0x
// hexadecimal number (blanks and quotes after the colon skipped), or a
// double-quoted text with backslash escapes taken literally.
bool tcp_debug_find_number(std::string_view line, std::string_view key, uint64_t* value);
bool tcp_debug_find_string(std::string_view line, std::string_view key, std::string* text);

// Values several commands report: the session's frame count (else the
// picture unit's), R15, and R0-R15 with CPSR (false when no register
// source is set).
uint64_t tcp_debug_frame_value(const TcpDebugCallbacks& callbacks);
uint32_t tcp_debug_program_counter(const TcpDebugCallbacks& callbacks);
bool tcp_debug_register_set(const TcpDebugCallbacks& callbacks, uint32_t out[17]);
