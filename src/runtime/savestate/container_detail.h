// Pieces the container's writer and reader share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/core/runtime_clock.h"
#include "runtime/savestate/snapshot_container.h"

namespace snapshot_detail {

// The 40-byte identity field: the characters of sha1 up to its first NUL
// and at most 40, NUL-filled; all NUL for a null text.
void identity_field(const char* sha1, uint8_t (&field)[kSnapshotIdentityBytes]);

inline bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// TIME payload size: the u64 fields of RuntimeClockState, one per row of
// RUNTIME_CLOCK_STATE.
inline constexpr size_t kTimeBytes = sizeof(RuntimeClockState);
static_assert(kTimeBytes == 40, "TIME holds five u64: its layout is fixed by stored savestates");

}  // namespace snapshot_detail
