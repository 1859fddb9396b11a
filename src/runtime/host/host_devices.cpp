// Game controller, haptics and background suspension of the host window.
#include <algorithm>
#include <cstdio>

#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/touch_state.h"

bool HostWindow::Impl::try_open_controller(int device_index) {
    SDL_GameController* pad = SDL_GameControllerOpen(device_index);
    if (!pad) return false;
    controller = pad;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad);
    // SDL's removal event carries this instance id and not the device index, so handle_event needs
    // it to recognise the controller in use.
    controller_instance_id = joystick ? SDL_JoystickInstanceID(joystick) : -1;
    const char* gyro = controller_gyro_enabled ? "enabled" : "unavailable";
    // The gyro counts as enabled only if the sensor exists and SDL agreed to switch it on.
    if (SDL_GameControllerHasSensor(pad, SDL_SENSOR_GYRO) &&
        SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0) {
        controller_gyro_enabled = true;
        gyro = "enabled";
    }
    const char* name = SDL_GameControllerName(pad);
    std::fprintf(stderr, "host_window: controller=%s id=%d gyro=%s\n", name ? name : "unknown",
                 controller_instance_id, gyro);
    return true;
}

void HostWindow::Impl::open_first_controller() {
    const int count = SDL_NumJoysticks();
    // Stops at the first controller that opens; one that fails leaves controller null and the next
    // index is tried.
    for (int i = 0; i < count && !controller; ++i) {
        if (!SDL_IsGameController(i)) continue;
        try_open_controller(i);
    }
}

void HostWindow::Impl::close_controller() {
    if (controller) {
        // The sensor call needs the handle, so it comes before the close. The fields are reset
        // even when nothing was open.
        if (controller_gyro_enabled)
            SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_FALSE);
        SDL_GameControllerClose(controller);
    }
    controller = nullptr;
    controller_instance_id = -1;
    controller_gyro_enabled = false;
}

void HostWindow::rumble(int duration_ms, float strength) {
    if (!is_open() || duration_ms <= 0) return;
    Impl& w = *impl_;
    if (!w.haptic_tried) {
        // Set before the attempt so that a failed start of haptics is not repeated on each rumble.
        w.haptic_tried = true;
        if (SDL_WasInit(SDL_INIT_HAPTIC) || SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0) {
            if (SDL_NumHaptics() > 0) {
                w.haptic = SDL_HapticOpen(0);
                // A device that cannot rumble is closed at once, so a non-null haptic is ready for
                // SDL_HapticRumblePlay.
                if (w.haptic && SDL_HapticRumbleInit(w.haptic) != 0) {
                    SDL_HapticClose(w.haptic);
                    w.haptic = nullptr;
                }
            }
        }
        std::fprintf(stderr, "host_window: haptics %s\n", w.haptic ? "available" : "unavailable");
    }
    if (w.haptic) {
        SDL_HapticRumblePlay(w.haptic, std::clamp(strength, 0.0f, 1.0f),
                             static_cast<uint32_t>(duration_ms));
    }
}

// Blocks the calling thread until the app returns to the foreground (true) or is told to end
// (false).
bool HostWindow::suspend_while_backgrounded() {
    if (!is_open()) return false;
    Impl& w = *impl_;
    std::fprintf(stderr, "host_window: background \xE2\x80\x94 emulation suspended\n");
    w.log_session_health("background");
    if (w.audio_device) SDL_PauseAudioDevice(w.audio_device, 1);
    touch_state().cancel_all(touch_clock_ms());
    w.clear_pad_contacts();

    bool resumed = false;
    // Events taken here are dropped, apart from the ones tested for. Key releases can be lost that
    // way, which is why keys_from_events is cleared below.
    for (;;) {
        SDL_Event event;
        if (SDL_WaitEvent(&event) == 0) break;
        if (event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING) break;
        if (event.type == SDL_APP_DIDENTERFOREGROUND) {
            resumed = true;
            break;
        }
    }
    // Lets handle_event report the next move to the background.
    w.background_pending = false;
    w.stats.last_present_counter = 0;
    w.keys_from_events.fill(false);
    if (!resumed) {
        std::fprintf(stderr, "host_window: %s\n", "terminated while suspended");
        std::fflush(stderr);
        return false;
    }
    if (w.audio_device) {
        // Stale queued audio is thrown away and the device stays paused; push_audio restarts it
        // after refilling. The callback device resumes at once.
        if (w.direct_queue) {
            SDL_ClearQueuedAudio(w.audio_device);
            w.direct_playing = false;
        } else {
            SDL_PauseAudioDevice(w.audio_device, 0);
        }
    }
    std::fprintf(stderr, "host_window: %s\n", "foreground \xE2\x80\x94 emulation resumed");
    std::fflush(stderr);
    return true;
}
