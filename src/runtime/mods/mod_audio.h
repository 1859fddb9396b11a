// The mod audio mixer: short PCM samples on 8 voices and one plugin-fed
// stream at 65,536 Hz mono, added to each block of game audio the frame
// loop hands to the host, which it may also turn down. Main thread only;
// fixed buffers, nothing allocated per frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gbaostrel {

using ModAudioStreamCallback = uint32_t (*)(void* user_data, int16_t* buffer, uint32_t wanted);

constexpr uint32_t kModAudioRate = 65536;

void mod_audio_mix_into(int16_t* samples, size_t count, uint32_t rate_hz);
void mod_audio_mix_native(int16_t* samples, size_t count);
void mod_audio_stop_all();
void mod_audio_reset();
void mod_audio_reset_runtime();
void mod_audio_enter_plugin_scope();
uint32_t mod_audio_leave_plugin_scope();

uint32_t mod_audio_load_sample(const int16_t* pcm, uint32_t count, uint32_t rate_hz);
bool mod_audio_set_sample_enabled(uint32_t slot, bool enabled);
bool mod_audio_play_sample(uint32_t slot, int32_t volume_percent, bool loop);
void mod_audio_stop_sample(uint32_t slot);
uint64_t mod_audio_open_stream(ModAudioStreamCallback callback, void* user_data);
bool mod_audio_set_stream_enabled(uint64_t handle, bool enabled);
bool mod_audio_play_stream(uint64_t handle, int32_t volume_percent);
bool mod_audio_stop_stream(uint64_t handle);
bool mod_audio_set_base_volume(uint64_t handle, int32_t percent);

}  // namespace gbaostrel
