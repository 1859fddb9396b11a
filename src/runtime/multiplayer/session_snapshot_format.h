// The constants of the "GBSS" session snapshot, shared by its writer and its
// loader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gbaostrel {

inline constexpr char kGbssMagic[4] = {'G', 'B', 'S', 'S'};
inline constexpr uint32_t kGbssVersion = 2;
inline constexpr size_t kDeviceSectionBound = 0x400000;
inline constexpr size_t kLinkSectionBound = 0x100000;

}  // namespace gbaostrel
