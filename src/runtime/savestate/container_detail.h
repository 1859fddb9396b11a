// Pieces the container's writer and reader share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/savestate/snapshot_container.h"

namespace snapshot_detail {

// The 40-byte identity field: the characters of sha1 up to its first NUL
// and at most 40, NUL-filled; all NUL for a null text.
void identity_field(const char* sha1, uint8_t (&field)[kSnapshotIdentityBytes]);

inline bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// TIME payload size: five u64 of RuntimeClockState.
inline constexpr size_t kTimeBytes = 40;

}  // namespace snapshot_detail
