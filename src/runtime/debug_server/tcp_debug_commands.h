// The handlers of the inspection and memory commands, and the helper that
// hands machine work to the guest's thread. Private to the debug server.
#pragma once

#include <functional>
#include <string>

#include "runtime/debug_server/tcp_debug_server.h"

using TcpDebugHandler = void (*)(const std::string& line, const TcpDebugCallbacks& callbacks,
                                 std::string& reply);

// `work` on the guest's thread when the host has one, else right here;
// false when the host could not do it (the run is ending).
bool tcp_debug_on_guest_thread(const TcpDebugCallbacks& callbacks,
                               const std::function<void()>& work);

// Needs "addr" and "len". An addr below 0x7000000 counts as an offset into OAM, a higher one as a
// guest address; a range that runs past the end is refused, not shortened. The pal, vram, iwram
// and ewram readers follow the same rule with their own bases.
void tcp_debug_cmd_read_oam(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_read_pal(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_read_vram(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_read_iwram(const std::string&, const TcpDebugCallbacks&, std::string&);
// Fails when no ROM is loaded; the readable range ends at the loaded ROM's size, not at a fixed
// window.
void tcp_debug_cmd_read_rom(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_read_ewram(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_read_io(const std::string&, const TcpDebugCallbacks&, std::string&);
// Takes full guest addresses only, with no offset form, and an even, non-zero number of characters
// in "hex".
void tcp_debug_cmd_write_mem(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_matrix_state(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_m4a_dump(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_m4a_detect(const std::string&, const TcpDebugCallbacks&, std::string&);
// Needs neither bus nor CPU, only the symbol lookups, so the dispatch table leaves it on the
// calling thread, unlike the other handlers declared here.
void tcp_debug_cmd_symbol(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_ppu_state(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_screenshot(const std::string&, const TcpDebugCallbacks&, std::string&);
// Differs from the plain screenshot in preferring the high-resolution surface when one is ready,
// so width and height must be taken from the reply.
void tcp_debug_cmd_presentation_screenshot(const std::string&, const TcpDebugCallbacks&,
                                           std::string&);
// Covers the five RAM arrays and the cycle count; CPU and I/O registers are not part of the
// digest.
void tcp_debug_cmd_state_hash(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_registers(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_counters(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_misses(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_audio_samples(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_audio_cap(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_audio_state(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_audio_trace(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_runtime_trace(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_cyc_anchor(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_irq_cap(const std::string&, const TcpDebugCallbacks&, std::string&);
void tcp_debug_cmd_mmio_cap(const std::string&, const TcpDebugCallbacks&, std::string&);
