// Audio output of the host window: the SDL device, the pushes from the frame
// loop, the callback that pulls resampled frames from the bridge, the
// direct-queue mode and the audio probe.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"

uint64_t self_heal_game_thread_compile_ns();

namespace {

constexpr int kWantedRate = 65536;
constexpr uint32_t kDirectStartBytes =
    16383;  // play once more than 125 ms (at 65,536 Hz) is queued

bool audio_probe_on() {
    // The switch is read once, at the first call; later changes to the environment have no effect.
    static const bool on = gbaostrel::host::env_switch("GBAOSTREL_AUDIO_PROBE");
    return on;
}

AudioBridgeConfig bridge_config(double in_rate, double out_rate) {
    AudioBridgeConfig config;
    audio_bridge_default_config(&config);
    config.channels = 1;
    config.in_rate = in_rate;
    config.out_rate = out_rate;
    // Playback waits for the 250 ms prefill, after which the latency control works the fill down
    // towards 60 ms. At the largest correction of 0.005 that removes about 5 ms per second, so the
    // surplus shrinks slowly and without an audible pitch change.
    config.target_ms = 60.0;
    config.prefill_ms = 250.0;
    return config;
}

}  // namespace

// The recompiler's compile-time counter; this build has no game-thread
// compiles, so the probe line reports 0.
__attribute__((weak)) uint64_t self_heal_game_thread_compile_ns() { return 0; }

void HostWindow::Impl::open_audio_device() {
    direct_queue = gbaostrel::host::env_switch("GBAOSTREL_AUDIO_DIRECT");
    SDL_AudioSpec wanted{};
    wanted.freq = kWantedRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 1;
    wanted.samples = 1024;
    // SDL accepts SDL_QueueAudio only on a device opened without a callback, so the callback is
    // set just for the bridge mode.
    if (!direct_queue) {
        wanted.callback = &HostWindow::audio_callback;
        wanted.userdata = this;
    }
    const char* device_name = std::getenv("GBAOSTREL_AUDIO_DEVICE");
    // An empty variable counts as unset and selects the default device.
    if (device_name && !*device_name) device_name = nullptr;
    SDL_AudioSpec obtained{};
    // The direct queue allows no format change, so SDL itself converts from 65,536 Hz. In bridge
    // mode the device may choose its own rate, and the bridge resamples to it.
    audio_device = SDL_OpenAudioDevice(device_name, 0, &wanted, &obtained,
                                       direct_queue ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    // Zero is SDL's failure value; push_audio tests for it and then does nothing.
    if (audio_device == 0) return;

    if (direct_queue) {
        device_rate = obtained.freq;
        const char* driver = SDL_GetCurrentAudioDriver();
        std::fprintf(
            stderr,
            "host_window: audio=direct-queue driver=%s device=%s format=%dHz mono S16 quantum=%u\n",
            driver ? driver : "(unknown)", device_name ? device_name : "(default)", obtained.freq,
            static_cast<unsigned>(obtained.samples));
        if (audio_probe_on()) {
            const int count = SDL_GetNumAudioDevices(0);
            for (int i = 0; i < count; ++i) {
                const char* name = SDL_GetAudioDeviceName(i, 0);
                std::fprintf(stderr, "host_window: audio_device[%d]=%s\n", i, name ? name : "");
            }
        }
        // SDL opens devices paused, and this mode leaves it so: push_audio starts playback once
        // enough is queued.
        return;
    }
    device_rate = obtained.freq;
    audio_lock = SDL_CreateMutex();
    // The mutex and the bridge must exist before the device is unpaused, since the callback can
    // run from that moment on. If either cannot be made, the callback still runs and delivers
    // silence.
    if (audio_lock) {
        const AudioBridgeConfig config = bridge_config(kWantedRate, obtained.freq);
        bridge_ready = audio_bridge.init(&config) == AudioBridge::kInitOk;
    }
    SDL_PauseAudioDevice(audio_device, 0);
}

// Called by SDL on its audio thread. The whole stream buffer has to be filled on each path,
// because SDL plays whatever it contains.
void HostWindow::audio_callback(void* userdata, uint8_t* stream, int len) {
    auto* impl = static_cast<Impl*>(userdata);
    if (!impl || !impl->audio_lock) {
        std::fill(stream, stream + len, uint8_t{0});
        return;
    }
    // bridge_ready is read under the lock: the main thread clears it and
    // frees the bridge's buffers under the same lock when a rebuild fails.
    SDL_LockMutex(impl->audio_lock);
    if (impl->bridge_ready) {
        // len is in bytes and the stream is mono 16-bit, so 2,048 bytes ask for 1,024 frames.
        impl->audio_bridge.read(reinterpret_cast<int16_t*>(stream), len / 2);
    } else {
        std::fill(stream, stream + len, uint8_t{0});
    }
    SDL_UnlockMutex(impl->audio_lock);
}

void HostWindow::push_audio_native(const int16_t* samples, size_t count) {
    push_audio(samples, count, 65536);
}

// Takes mono samples. rate matters only on the bridge path; the direct queue plays at the rate its
// device was opened with.
void HostWindow::push_audio(const int16_t* samples, size_t count, unsigned rate) {
    if (!is_open() || !samples || count == 0 || impl_->audio_device == 0) return;
    Impl& w = *impl_;
    const int16_t* block = samples;
    // The caller's samples are const, so scaling goes to a scratch buffer. The product is formed
    // in int, where 32767 * 100 fits, and the division rounds towards zero.
    if (w.volume != 100) {
        w.volume_scratch.resize(count);
        for (size_t i = 0; i < count; ++i) {
            w.volume_scratch[i] =
                static_cast<int16_t>(static_cast<int>(samples[i]) * w.volume / 100);
        }
        block = w.volume_scratch.data();
    }

    if (w.direct_queue) {
        // The queue is measured before this block is added: zero while playing means that it ran
        // dry. Pausing then lets it refill past kDirectStartBytes instead of playing each small
        // block with a gap after it.
        const uint32_t q0 = SDL_GetQueuedAudioSize(w.audio_device);
        if (w.direct_playing && q0 == 0) {
            ++w.direct_underruns;
            w.direct_playing = false;
            SDL_PauseAudioDevice(w.audio_device, 1);
        }
        w.queue_min = std::min(w.queue_min, q0);
        // The size is in bytes, two per sample.
        if (SDL_QueueAudio(w.audio_device, block, static_cast<uint32_t>(count * 2)) != 0) {
            static bool logged = false;
            if (!logged) {
                logged = true;
                std::fprintf(stderr, "host_window: SDL_QueueAudio failed: %s\n", SDL_GetError());
            }
            // A refused block leaves the push counters and the play state as they are.
            return;
        }
        const uint32_t q1 = SDL_GetQueuedAudioSize(w.audio_device);
        w.queue_max = std::max(w.queue_max, q1);
        ++w.direct_pushes;
        w.direct_samples += count;
        if (!w.direct_playing && q1 > kDirectStartBytes) {
            w.direct_playing = true;
            SDL_PauseAudioDevice(w.audio_device, 0);
        }
        if (audio_probe_on()) {
            for (size_t i = 0; i < count; ++i) {
                const int sample = block[i];
                if (sample == 0) continue;
                ++w.probe_nonzero;
                w.probe_peak = std::max(w.probe_peak, std::abs(sample));
                w.probe_sum_squares += static_cast<long double>(sample) * sample;
            }
            w.probe_samples += count;
            if (w.direct_pushes % 120 == 0) {
                // Two bytes per sample: at 65,536 Hz that is 131.072 bytes per millisecond, which
                // turns queue sizes into time.
                const double bytes_per_ms = 2.0 * w.device_rate / 1000.0;
                const double rms =
                    w.probe_samples
                        ? std::sqrt(static_cast<double>(w.probe_sum_squares / w.probe_samples))
                        : 0.0;
                std::fprintf(stderr,
                             "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms "
                             "min=%.1fms max=%.1fms "
                             "underrun=%llu block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
                             static_cast<unsigned long long>(w.direct_pushes),
                             w.direct_samples / 65536.0, q1 / bytes_per_ms,
                             w.queue_min / bytes_per_ms, w.queue_max / bytes_per_ms,
                             static_cast<unsigned long long>(w.direct_underruns),
                             static_cast<size_t>(w.probe_nonzero),
                             static_cast<size_t>(w.probe_samples), rms, w.probe_peak);
                // The level figures and queue extremes cover one report interval, so they restart
                // here, with the extremes set to the current size. Pushes, samples and underruns
                // go on accumulating.
                w.probe_peak = 0;
                w.probe_sum_squares = 0.0L;
                w.probe_samples = w.probe_nonzero = 0;
                w.queue_min = w.queue_max = q1;
            }
        }
        return;
    }

    if (!w.audio_lock) return;
    SDL_LockMutex(w.audio_lock);
    if (!w.bridge_ready) {
        SDL_UnlockMutex(w.audio_lock);
        return;
    }
    AudioBridge& bridge = w.audio_bridge;
    // The rate has to change before the write, because a rebuild discards whatever the ring holds,
    // including a block just added.
    if (bridge.change_in_rate(rate) == AudioBridge::kRateFailed) {
        // Cleared under the lock so the callback cannot read from released buffers. Later pushes
        // then return early and the callback delivers silence.
        w.bridge_ready = false;
        SDL_UnlockMutex(w.audio_lock);
        return;
    }
    bridge.write(block, static_cast<int>(count));
    // Unlocked before the probe so that printing to stderr does not hold up the audio thread.
    SDL_UnlockMutex(w.audio_lock);

    if (audio_probe_on()) {
        static uint64_t pushes = 0;
        static uint64_t total = 0;
        static uint64_t last_compile_ns = 0;
        ++pushes;
        total += count;
        if (pushes % 120 == 0) {
            AudioBridgeStats stats{};
            double out_rate = 0.0;
            // The lock is taken again just long enough to copy the figures, as the callback may be
            // changing them.
            SDL_LockMutex(w.audio_lock);
            bridge.stats(&stats);
            out_rate = bridge.config.out_rate;
            SDL_UnlockMutex(w.audio_lock);
            const double seconds = total / 65536.0;
            const uint64_t compile_ns = self_heal_game_thread_compile_ns();
            std::fprintf(stderr,
                         "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) "
                         "stretch=%.0fms(ev=%llu) overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% "
                         "gt_compile=%.1fms(+%.1fms)\n",
                         static_cast<unsigned long long>(pushes), seconds,
                         static_cast<unsigned long long>(stats.underrun_samples),
                         seconds > 0.0 ? stats.underrun_samples / seconds : 0.0,
                         out_rate > 0.0 ? stats.stretch_samples * 1000.0 / out_rate : 0.0,
                         static_cast<unsigned long long>(stats.stretch_events),
                         static_cast<unsigned long long>(stats.overflow_drops), stats.fill_ms,
                         100.0 * stats.correction, compile_ns / 1e6,
                         (compile_ns - last_compile_ns) / 1e6);
            // Kept so that the next report can show the growth since this one beside the total.
            last_compile_ns = compile_ns;
        }
    }
}
