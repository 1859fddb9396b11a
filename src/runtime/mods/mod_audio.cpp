/*
 * Mixes mod sound into blocks of game audio in place, from one Mixer shared by the whole process.
 * Voices read from loaded slots and the stream pulls from a callback; render() sums both at
 * kModAudioRate, and mod_audio_mix_into() either adds that sum directly or fits it to the output
 * rate through a small buffer. A sample has to be loaded, enabled and then played. A stream has to
 * be opened inside a plugin scope, then enabled and played, and the later stream calls check its
 * handle. Nothing here locks.
 */
#include "runtime/mods/mod_audio.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace gbaostrel {

namespace {

constexpr uint32_t kSlots = 64;
constexpr uint32_t kVoices = 8;
constexpr uint32_t kChunk = 1024;

// A slot is free exactly while samples is empty. Nothing here empties one again, so a loaded
// sample keeps its slot.
struct Slot {
    std::vector<int16_t> samples;
    bool enabled = false;
};

// slot is the 1-based number from mod_audio_load_sample(); 0 marks an idle voice, which is why
// assigning Voice{} frees it.
struct Voice {
    uint32_t slot = 0;
    uint32_t position = 0;
    int32_t volume = 100;
    bool loop = false;
};

struct Stream {
    uint64_t handle = 0;
    ModAudioStreamCallback callback = nullptr;
    void* user_data = nullptr;
    uint32_t owner = 0;
    int32_t volume = 100;
    bool enabled = false;
    bool playing = false;
};

struct Mixer {
    Slot slots[kSlots];
    Voice voices[kVoices];
    uint32_t steal = 0;
    Stream stream;
    int32_t base_volume = 100;
    uint32_t depth = 0;
    uint32_t generation = 0;
    // Ring of the last 64 handles closed by mod_audio_reset_runtime(), so that a new handle
    // differs from one a plugin may still hold.
    uint64_t retired[64] = {};
    uint32_t retired_next = 0;
    // Resampling state kept between mixing calls.
    int32_t buffered[kChunk] = {};
    uint32_t buffered_count = 0;
    uint32_t buffered_pos = 0;
    int32_t held = 0;
    uint32_t repeats_owed = 0;
    // Scratch for one render.
    int16_t stream_buffer[kChunk] = {};
    int32_t accumulator[kChunk] = {};
};

Mixer& mixer() {
    static Mixer m;
    return m;
}

int32_t clamp_volume(int32_t v, int32_t high) { return std::clamp<int32_t>(v, 0, high); }

// Only the game sample is scaled by base. With base 50, mod 300 and game 1000 the result is 800;
// with mod 30000 and game 20000 the sum is 40000, clamped to 32767.
int16_t mixed(int32_t mod, int16_t game, int32_t base) {
    const int32_t out = mod + game * base / 100;
    return static_cast<int16_t>(std::clamp<int32_t>(out, -32768, 32767));
}

// Mixes the next n (<= kChunk) mod samples into m.accumulator.
void render(Mixer& m, uint32_t n) {
    uint32_t streamed = 0;
    Stream& st = m.stream;
    if (st.playing && st.enabled && st.callback) {
        // Clearing first means that samples the callback counts but does not write are silent.
        std::memset(m.stream_buffer, 0, sizeof m.stream_buffer);
        const uint32_t got = st.callback(st.user_data, m.stream_buffer, n);
        // A count above n is treated as a failure: none of it is mixed and the stream stops. A
        // count below n marks the end of the stream, and the part delivered is still heard.
        if (got > n) {
            st.playing = false;
        } else {
            streamed = got;
            if (got < n) st.playing = false;
        }
    }
    std::fill_n(m.accumulator, n, 0);
    for (Voice& v : m.voices) {
        if (v.slot == 0) continue;
        const bool valid = v.slot <= kSlots && !m.slots[v.slot - 1].samples.empty() &&
                           m.slots[v.slot - 1].enabled &&
                           v.position < m.slots[v.slot - 1].samples.size();
        uint32_t filled = 0;
        if (valid) {
            const std::vector<int16_t>& pcm = m.slots[v.slot - 1].samples;
            // A looping sample of 3 asked for 5 reads positions 0, 1, 2, 0, 1 and resumes at 2.
            while (filled < n) {
                m.accumulator[filled++] += pcm[v.position] * v.volume / 100;
                if (++v.position == pcm.size()) {
                    if (!v.loop) break;
                    v.position = 0;
                }
            }
            // A sample without loop can end exactly at the chunk border with filled equal to n.
            // Resetting filled frees its voice now instead of leaving it busy until the next
            // render.
            if (v.position == pcm.size()) filled = 0;  // ended
        }
        if (filled != n) v = Voice{};
    }
    for (uint32_t i = 0; i < streamed; ++i)
        m.accumulator[i] += m.stream_buffer[i] * st.volume / 100;
}

void mix_direct(Mixer& m, int16_t* samples, size_t count) {
    // The scratch arrays hold kChunk samples, so a block of 2500 is rendered as 1024, 1024 and
    // 452.
    while (count > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, kChunk));
        render(m, n);
        for (uint32_t i = 0; i < n; ++i)
            samples[i] = mixed(m.accumulator[i], samples[i], m.base_volume);
        samples += n;
        count -= n;
    }
}

// wanted caps the refill at what the current block can still use, so voices and stream are not
// advanced past the audio being handed out.
void refill(Mixer& m, size_t wanted) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(wanted, kChunk));
    render(m, n);
    std::copy_n(m.accumulator, n, m.buffered);
    m.buffered_count = n;
    m.buffered_pos = 0;
}

int32_t next_buffered(Mixer& m, size_t remaining_need) {
    if (m.buffered_pos == m.buffered_count) refill(m, remaining_need);
    return m.buffered[m.buffered_pos++];
}

// Draws random 64-bit handles, skipping values up to 65535, the current handle and the retired
// ones. Returns 0, which is not a valid handle, after 32 rejected draws or when the random device
// throws.
uint64_t new_stream_handle(const Mixer& m) {
    try {
        std::random_device device("default");
        for (int draw = 0; draw < 32; ++draw) {
            const uint64_t h = (uint64_t{device()} << 32) | device();
            if (h <= 65535 || h == m.stream.handle) continue;
            if (std::find(std::begin(m.retired), std::end(m.retired), h) != std::end(m.retired))
                continue;
            return h;
        }
    } catch (...) {
    }
    return 0;
}

bool stream_handle_ok(const Mixer& m, uint64_t handle) {
    return handle != 0 && handle == m.stream.handle && m.stream.callback != nullptr;
}

}  // namespace

void mod_audio_mix_into(int16_t* samples, size_t count, uint32_t rate_hz) {
    if (samples == nullptr || count == 0) return;
    Mixer& m = mixer();
    const bool resampled_rate =
        rate_hz == 32768 || rate_hz == 65536 || rate_hz == 131072 || rate_hz == 262144;
    const bool buffer_empty = m.buffered_pos == m.buffered_count && m.repeats_owed == 0;
    // At 65536 the buffer is bypassed once it is drained and no repeats are owed. A rate outside
    // the four takes the same path, one mod sample per output sample without resampling.
    if (!resampled_rate || (rate_hz == 65536 && buffer_empty)) {
        mix_direct(m, samples, count);
        return;
    }
    if (rate_hz == 65536 || rate_hz == 32768) {
        m.repeats_owed = 0;
        const size_t per = rate_hz == 32768 ? 2 : 1;
        for (size_t i = 0; i < count; ++i) {
            const size_t need = (count - i) * per;
            int32_t mod = next_buffered(m, need);
            // Half the rate needs two mod samples per output sample, averaged: 100 and 300 give
            // 200.
            if (per == 2) mod = (mod + next_buffered(m, need - 1)) / 2;
            samples[i] = mixed(mod, samples[i], m.base_volume);
        }
        return;
    }
    const uint32_t repeat = rate_hz == 131072 ? 2 : 4;
    for (size_t i = 0; i < count; ++i) {
        if (m.repeats_owed == 0) {
            // The need is rounded up: 5 output samples at 262144 take (5 + 3) / 4 = 2 mod samples.
            // The first is repeated 4 times, the second once, and the 3 repeats still owed open
            // the next call.
            m.held = next_buffered(m, (count - i + repeat - 1) / repeat);
            m.repeats_owed = repeat;
        }
        --m.repeats_owed;
        samples[i] = mixed(m.held, samples[i], m.base_volume);
    }
}

void mod_audio_mix_native(int16_t* samples, size_t count) {
    mod_audio_mix_into(samples, count, kModAudioRate);
}

// Loaded slots, their enabled flags and the stream handle survive; the resampling leftovers go, so
// that no old sound leaks into the next mix.
void mod_audio_stop_all() {
    Mixer& m = mixer();
    for (Voice& v : m.voices) v = Voice{};
    m.buffered_count = m.buffered_pos = 0;
    m.held = 0;
    m.repeats_owed = 0;
    m.stream.playing = false;
    m.steal = 0;
}

void mod_audio_reset() {
    mod_audio_stop_all();
    mixer().base_volume = 100;
}

void mod_audio_reset_runtime() {
    mod_audio_stop_all();
    Mixer& m = mixer();
    for (Slot& s : m.slots) s.enabled = false;
    if (m.stream.handle != 0) {
        m.retired[m.retired_next] = m.stream.handle;
        m.retired_next = (m.retired_next + 1) % 64;
    }
    m.stream = Stream{};
    m.base_volume = 100;
    m.depth = 0;
    m.generation = m.generation == 0xFFFFFFFFu ? 1 : m.generation + 1;
}

void mod_audio_enter_plugin_scope() {
    Mixer& m = mixer();
    // Only the outermost entry starts a new generation, so nested scopes share one. The counter
    // wraps from 0xFFFFFFFF to 1, skipping its starting value 0.
    if (m.depth++ == 0) m.generation = m.generation == 0xFFFFFFFFu ? 1 : m.generation + 1;
}

uint32_t mod_audio_leave_plugin_scope() {
    Mixer& m = mixer();
    if (m.depth != 0) --m.depth;
    return m.depth;
}

uint32_t mod_audio_load_sample(const int16_t* pcm, uint32_t count, uint32_t rate_hz) {
    if (pcm == nullptr || count == 0 || rate_hz != kModAudioRate) return 0;
    Mixer& m = mixer();
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (!m.slots[i].samples.empty()) continue;
        try {
            m.slots[i].samples.assign(pcm, pcm + count);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        // The number is 1-based so that 0 can mean failure. The new sample is still disabled and
        // cannot be played yet.
        return i + 1;
    }
    return 0;
}

bool mod_audio_set_sample_enabled(uint32_t slot, bool enabled) {
    Mixer& m = mixer();
    if (slot == 0 || slot > kSlots || m.slots[slot - 1].samples.empty()) return false;
    m.slots[slot - 1].enabled = enabled;
    if (!enabled) mod_audio_stop_sample(slot);
    return true;
}

bool mod_audio_play_sample(uint32_t slot, int32_t volume_percent, bool loop) {
    Mixer& m = mixer();
    if (slot == 0 || slot > kSlots || m.slots[slot - 1].samples.empty() ||
        !m.slots[slot - 1].enabled)
        return false;
    Voice* voice = nullptr;
    for (Voice& v : m.voices)
        if (v.slot == 0 && voice == nullptr) voice = &v;
    if (voice == nullptr) {
        // With all 8 voices busy, successive calls replace voices 0, 1, 2 and so on in turn,
        // starting over after 7.
        voice = &m.voices[m.steal];
        m.steal = (m.steal + 1) % kVoices;
    }
    *voice = Voice{slot, 0, clamp_volume(volume_percent, 200), loop};
    return true;
}

void mod_audio_stop_sample(uint32_t slot) {
    for (Voice& v : mixer().voices)
        if (v.slot == slot) v = Voice{};
}

uint64_t mod_audio_open_stream(ModAudioStreamCallback callback, void* user_data) {
    Mixer& m = mixer();
    if (callback == nullptr || m.depth == 0) return 0;
    Stream& st = m.stream;
    if (st.handle != 0) {
        // Only the generation that opened the stream may reopen it. It keeps its handle but takes
        // the new callback, and has to be enabled and played again.
        if (st.owner != m.generation) return 0;
        st.callback = callback;
        st.user_data = user_data;
        st.enabled = st.playing = false;
        st.volume = 100;
        return st.handle;
    }
    st = Stream{};
    m.base_volume = 100;
    const uint64_t handle = new_stream_handle(m);
    if (handle == 0) return 0;
    st.handle = handle;
    st.owner = m.generation;
    st.callback = callback;
    st.user_data = user_data;
    return handle;
}

bool mod_audio_set_stream_enabled(uint64_t handle, bool enabled) {
    Mixer& m = mixer();
    if (!stream_handle_ok(m, handle)) return false;
    m.stream.enabled = enabled;
    if (!enabled) m.stream.playing = false;
    return true;
}

bool mod_audio_play_stream(uint64_t handle, int32_t volume_percent) {
    Mixer& m = mixer();
    if (!stream_handle_ok(m, handle) || !m.stream.enabled) return false;
    m.stream.volume = clamp_volume(volume_percent, 200);
    m.stream.playing = true;
    return true;
}

bool mod_audio_stop_stream(uint64_t handle) {
    Mixer& m = mixer();
    if (!stream_handle_ok(m, handle)) return false;
    m.stream.playing = false;
    return true;
}

bool mod_audio_set_base_volume(uint64_t handle, int32_t percent) {
    Mixer& m = mixer();
    // An out-of-range percent is refused here, whereas the play calls clamp theirs to 0..200.
    if (!stream_handle_ok(m, handle) || percent > 100 || percent < 0) return false;
    m.base_volume = percent;
    return true;
}

}  // namespace gbaostrel
