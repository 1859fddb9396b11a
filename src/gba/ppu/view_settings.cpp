/*
 * Hands out a mutable reference to one statically stored settings object.
 */
#include "gba/ppu/view_settings.h"

namespace gba {
namespace {
PpuViewSettings g_view_settings;
}  // namespace

PpuViewSettings& ppu_view_settings() { return g_view_settings; }

}  // namespace gba
