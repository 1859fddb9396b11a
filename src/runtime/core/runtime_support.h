// Runtime services: start-up state and exit reports, the PC sampler, native
// PC hooks and the whole-process switches they read.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <unordered_map>

#include "runtime/core/guest_cpu.h"

extern "C" {
extern uint8_t g_runtime_idle_elision;
}

extern std::atomic<uint8_t> g_runtime_sampling;
extern std::thread g_runtime_sampler_thread;
extern std::unordered_map<uint32_t, uint64_t> g_runtime_pc_histogram;

void runtime_idle_report();
void runtime_phase_report();
void sampler_thread_main();
void runtime_sample_report(const char* label);
void runtime_sampler_stop();
// Starts the PC sampler once when GBAOSTREL_SAMPLE is set (any value).
void runtime_sampler_start_if_requested();

using NativePcHookFn = int (*)(uint32_t pc, uint32_t thumb, GuestCpuState* state);

int native_pc_hook_register(const char* name, uint32_t pc, uint32_t thumb, NativePcHookFn fn);
int native_pc_hooks_enable(const char* name, int on);
void native_pc_hooks_disable_all();
int native_pc_hook_enabled(const char* name);
int native_pc_hooks_invoke(uint32_t pc, uint32_t thumb, GuestCpuState* state);
// The number of enabled hooks (written by the registry alone).
extern std::atomic<int> g_native_pc_hooks_enabled;
// True while any hook is enabled: without one, invoking needs no registers.
// Inline: the interpreter loops ask before every instruction.
inline bool native_pc_hooks_any_enabled() { return g_native_pc_hooks_enabled.load() != 0; }
uint64_t native_pc_hooks_hit_count();
