// How a row of the execution context (runtime/core/execution_context_list.h)
// moves between its global and the CpuContinuation member that holds it:
// plain values are copied; the call-return stack gives its live entries
// (bottom first) and takes them back all host-less; the SWI-return ledger
// goes through its 64-bit words.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/dispatch.h"
#include "runtime/core/pending_services.h"
#include "runtime/exceptions/exception_state.h"

namespace gbaostrel::exec {

template <class T>
void row_take(T& member, const T& global) {
    member = global;
}

inline void row_take(std::vector<uint32_t>& entries, const RuntimeCallReturnStack& s) {
    const uint32_t n =
        s.depth < RUNTIME_CALL_RETURN_CAPACITY ? s.depth : RUNTIME_CALL_RETURN_CAPACITY;
    entries.assign(s.entries, s.entries + n);
}

inline void row_take(std::vector<uint64_t>& words, const SwiReturnLedger&) {
    runtime_swi_ledger_save(words);
}

template <class T>
void row_load(T& global, const T& member) {
    global = member;
}

// Entries only: the floor is a row of its own.
inline void row_load(RuntimeCallReturnStack&, const std::vector<uint32_t>& entries) {
    runtime_call_restore(entries.data(), static_cast<uint32_t>(entries.size()));
}

inline void row_load(SwiReturnLedger&, const std::vector<uint64_t>& words) {
    runtime_swi_ledger_restore(words);
}

}  // namespace gbaostrel::exec
