// The widened-view instruments for games that draw their background in
// 2 x 2-tile blocks through one routine: the probe records which world block
// each tile-map slot last received and reports the margins' aliasing; the
// sidecar keeps a world-indexed tile cache, fills it passively from the
// game's buffers or actively by calling the game's routine itself, serves it
// to the picture unit for the margins and reports what it holds.
// Both are armed from the environment once; nothing runs unless armed.
// Everything here runs on the guest's thread.
#pragma once

#include <cstdint>

void ws_probe_arm();
bool ws_probe_is_armed();
// Writes the tile-map provenance report; false when not armed, the path is
// empty, no machine is active or the file cannot be created.
bool ws_probe_write_report(const char* path, int32_t extra_px);

void ws_sidecar_arm();
bool ws_sidecar_is_armed();
bool ws_sidecar_is_active();
// The passive copy, once per frame while the active fill is off.
void ws_sidecar_observe_frame();
// The active fill, once per frame while it is on.
void ws_sidecar_fill_margins();
// Writes the verify report (after one more active fill when that is on);
// false when not armed, the path is empty, no machine is active or the file
// cannot be created.
bool ws_sidecar_write_verify_report(const char* path, int32_t extra_px);
