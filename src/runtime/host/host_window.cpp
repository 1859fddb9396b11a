// HostWindow construction, opening and closing, and the small setters and
// getters through which the session driver and the in-game menu change the
// window's settings.
#include "runtime/host/host_window.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/host/host_window_impl.h"
#include "runtime/host/runtime_menu.h"

namespace gbaostrel::host {

// Any value that is not empty and does not begin with 0 switches on, so "1", "yes" and even "off"
// count as on. An unset variable is off.
bool env_switch(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] != '\0' && value[0] != '0';
}

// Sets the filter of an existing texture, which SDL's scale-quality hint cannot do, as it applies
// to textures created afterwards. Null is ignored.
void set_texture_filter(SDL_Texture* texture, bool linear) {
    if (texture)
        SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

void log_display_mode(SDL_Window* window, const char* name) {
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        std::fprintf(stderr, "host_window: %s display=%d mode=%dx%d@%dHz\n", name, display, mode.w,
                     mode.h, mode.refresh_rate);
    }
}

}  // namespace gbaostrel::host

using gbaostrel::host::env_switch;

namespace {

// The last window that opened successfully. It is not owned: open sets it and close clears it.
HostWindow* g_current_host_window = nullptr;

// 96 dots per inch divided by 25.4 millimetres, reported while no window is open.
constexpr float kDefaultPxPerMm = 3.7795277f;

// SDL falls back to its offscreen driver when no display can be reached; a
// window there is invisible and cannot be closed, so it counts as a display
// only when SDL_VIDEODRIVER asked for it (tests, automation).
bool display_present() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // There is no current driver until SDL's video subsystem runs, so this check has to follow its
    // initialisation.
    if (!driver) return false;
    if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
    const char* wanted = std::getenv("SDL_VIDEODRIVER");
    return wanted && strcasecmp(wanted, driver) == 0;
}

// Takes left, top, right and bottom in that order. All four numbers are required: "10,20" changes
// nothing, while "10,-5,0,0" gives 10,0,0,0 because negatives are raised to zero.
void read_safe_insets(HostWindow::Impl& impl) {
    const char* text = std::getenv("GBAOSTREL_SAFE_INSETS");
    int values[4];
    if (text &&
        std::sscanf(text, "%d,%d,%d,%d", &values[0], &values[1], &values[2], &values[3]) == 4) {
        for (int i = 0; i < 4; ++i) impl.insets[i] = std::max(0, values[i]);
        impl.insets_given = true;
    }
}

// Tries renderers from best to most modest: synchronized if asked for, then accelerated, then
// software. GBAOSTREL_NO_VSYNC wins when both switches are on. The result is null only when the
// software renderer fails too, and the caller must handle that.
SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* renderer = nullptr;
    if (env_switch("GBAOSTREL_VSYNC") && !env_switch("GBAOSTREL_NO_VSYNC")) {
        renderer =
            SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer) {
            std::fprintf(
                stderr,
                "host_window: synchronized renderer unavailable; falling back to unsynchronized "
                "presentation: %s\n",
                SDL_GetError());
        }
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer) {
            std::fprintf(stderr, "host_window: accelerated renderer failed: %s\n", SDL_GetError());
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
            if (!renderer)
                std::fprintf(stderr, "host_window: SDL_CreateRenderer failed: %s\n",
                             SDL_GetError());
        }
    }
    return renderer;
}

// Prefers a 32-bit format that the renderer lists itself, ARGB before ABGR. RGB24 is the fallback,
// also when the renderer cannot be queried.
uint32_t choose_texture_format(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0) return SDL_PIXELFORMAT_RGB24;
    bool argb = false;
    bool abgr = false;
    for (uint32_t i = 0; i < info.num_texture_formats; ++i) {
        argb = argb || info.texture_formats[i] == SDL_PIXELFORMAT_ARGB8888;
        abgr = abgr || info.texture_formats[i] == SDL_PIXELFORMAT_ABGR8888;
    }
    if (argb) return SDL_PIXELFORMAT_ARGB8888;
    if (abgr) return SDL_PIXELFORMAT_ABGR8888;
    return SDL_PIXELFORMAT_RGB24;
}

// Must cover the formats choose_texture_format can return, since the colour table has to produce
// pixels in the layout of the frame texture.
uint32_t packing_for(uint32_t format) {
    if (format == SDL_PIXELFORMAT_ARGB8888) return kLcdPackingArgb8888;
    if (format == SDL_PIXELFORMAT_ABGR8888) return kLcdPackingAbgr8888;
    return kLcdPackingNone;
}

// Later sources override earlier ones: raw colours, then the caller's screen name, then
// GBAOSTREL_SCREEN.
LcdProfile chosen_profile(const char* screen) {
    LcdProfile profile = kLcdProfileRaw;
    if (screen) parse_lcd_profile(screen, std::strlen(screen), &profile);
    if (const char* forced = std::getenv("GBAOSTREL_SCREEN"))
        parse_lcd_profile(forced, std::strlen(forced), &profile);
    return profile;
}

// Textures belong to the renderer and the renderer to the window, so they go in that order;
// destroying the renderer first would already free its textures. Each pointer is checked and then
// cleared, which lets open call this after a failure at any stage.
void destroy_sdl_objects(HostWindow::Impl& impl) {
    if (impl.sharp_target) SDL_DestroyTexture(impl.sharp_target);
    impl.sharp_target = nullptr;
    impl.sharp_target_w = impl.sharp_target_h = 0;
    if (impl.frame_texture) SDL_DestroyTexture(impl.frame_texture);
    impl.frame_texture = nullptr;
    if (impl.renderer) SDL_DestroyRenderer(impl.renderer);
    impl.renderer = nullptr;
    if (impl.window) SDL_DestroyWindow(impl.window);
    impl.window = nullptr;
}

}  // namespace

HostWindow::HostWindow() = default;

// Also fine for a window that was never opened or is already closed, since close returns early
// without an impl.
HostWindow::~HostWindow() { close(); }

bool host_window_available() { return true; }

// Passes the request to the most recently opened window; without one it is dropped.
void host_window_rumble(int duration_ms, float strength) {
    if (g_current_host_window) g_current_host_window->rumble(duration_ms, strength);
}

// Builds everything in a local Impl and hands it to impl_ only at the end, so is_open stays false
// until the window is complete. Video, window, renderer, frame texture and the ImGui layer are
// required, and failure in one of them ends the call with false. If the window is already open,
// the arguments are ignored and the result is true.
bool HostWindow::open(int scale, int logical_w, int logical_h, const char* title,
                      const char* screen, bool linear, bool sharp, bool resize_driven,
                      bool window_resizable) {
    if (is_open()) return true;
    // Values of zero or less fall back to scale 1 and the 240x160 screen; scale 3 then makes a
    // 720x480 window.
    const int window_scale = scale > 0 ? scale : 1;
    logical_w = logical_w > 0 ? logical_w : 240;
    logical_h = logical_h > 0 ? logical_h : 160;

    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
        return false;
    }
    if (!display_present()) {
        std::fprintf(
            stderr,
            "host_window: no display (SDL video driver %s); set SDL_VIDEODRIVER to use it\n",
            SDL_GetCurrentVideoDriver());
        return false;
    }
    // Missing audio is logged but does not stop the window from opening; the same goes for
    // controllers and sensors below.
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
    }
    // Compares with both bits, so initialisation also runs when just one of the two subsystems is
    // up.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) !=
        (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) {
        // Set before the controller subsystem starts, so that the drivers see them. Default
        // priority leaves a value the user has set in place.
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
        SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
            std::fprintf(stderr, "host_window: SDL controller/sensor init failed: %s\n",
                         SDL_GetError());
        }
    }

    auto impl = std::make_unique<Impl>();
    Impl& w = *impl;
    w.window_scale = window_scale;
    w.logical_w = logical_w;
    w.logical_h = logical_h;
    w.non_native = logical_w != 240 || logical_h != 160;
    w.resize_driven = resize_driven;
    w.window_resizable = window_resizable;
    w.sharp = sharp;
    // Sharp scaling takes precedence: when both are requested, the plain linear filter stays off.
    w.linear_filter = linear && !sharp;
    w.base_title = (title && *title) ? title : "gbaostrel";
    w.bindings = gbaostrel::host::default_input_bindings();
    // Setting the variable at all decides both fields, so "0" turns touch controls and pad off.
    // Unset, it leaves their initial values alone.
    if (std::getenv("GBAOSTREL_TOUCH_CONTROLS")) {
        w.touch_controls = w.pad_visible = env_switch("GBAOSTREL_TOUCH_CONTROLS");
    }
    read_safe_insets(w);

    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");
    uint32_t flags = env_switch("GBAOSTREL_WINDOW_HIDDEN") ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (w.non_native || w.resize_driven || window_resizable) flags |= SDL_WINDOW_RESIZABLE;
    w.window =
        SDL_CreateWindow(w.base_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         window_scale * logical_w, window_scale * logical_h, flags);
    if (!w.window) {
        std::fprintf(stderr, "host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }

    // Displays may report no density or an implausible one; below 40 dots per inch, 96 is assumed.
    // GBAOSTREL_TOUCH_DPI is read afterwards and overrides both. Text that is not a number parses
    // as 0 and is ignored. A value of 160 gives 160 / 25.4, about 6.3 pixels per millimetre.
    float dpi = 0.0f;
    if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(w.window), &dpi, nullptr, nullptr) != 0 ||
        dpi < 40.0f) {
        dpi = 96.0f;
    }
    if (const char* forced = std::getenv("GBAOSTREL_TOUCH_DPI")) {
        const double value = std::strtod(forced, nullptr);
        if (value >= 40.0) dpi = static_cast<float>(value);
    }
    w.px_per_mm = dpi / 25.4f;

    w.renderer = create_renderer(w.window);
    if (!w.renderer) {
        destroy_sdl_objects(w);
        return false;
    }
    // Zeroed first, so a failed query logs "unknown" instead of reading stray memory.
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(w.renderer, &info);
    std::fprintf(stderr, "host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n",
                 info.name ? info.name : "unknown", info.flags,
                 (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no",
                 w.resize_driven ? " (adaptive)" : "",
                 w.sharp ? "sharp" : (w.linear_filter ? "linear" : "nearest"));
    gbaostrel::host::log_display_mode(w.window, "open");

    w.counter_frequency = SDL_GetPerformanceFrequency();
    if (env_switch("GBAOSTREL_PRESENT_CADENCE")) {
        const char* dump = std::getenv("GBAOSTREL_PRESENT_CADENCE_DUMP");
        w.cadence.start(w.counter_frequency, (dump && *dump) ? dump : "_present_cadence.csv");
    }

    // SDL scales the fixed native picture itself through its logical size. The other modes work in
    // real window pixels, so no logical size is set for them.
    if (w.non_native || w.resize_driven) {
        SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    } else {
        SDL_RenderSetLogicalSize(w.renderer, w.logical_w, w.logical_h);
    }

    w.texture_format = choose_texture_format(w.renderer);
    w.frame_texture = SDL_CreateTexture(w.renderer, w.texture_format, SDL_TEXTUREACCESS_STREAMING,
                                        logical_w, logical_h);
    if (!w.frame_texture && w.texture_format != SDL_PIXELFORMAT_RGB24) {
        // The stored format must follow the fallback, because the colour table further down and
        // resize_surface both read it.
        w.texture_format = SDL_PIXELFORMAT_RGB24;
        w.frame_texture = SDL_CreateTexture(w.renderer, w.texture_format,
                                            SDL_TEXTUREACCESS_STREAMING, logical_w, logical_h);
    }
    if (!w.frame_texture) {
        std::fprintf(stderr, "host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
        destroy_sdl_objects(w);
        return false;
    }
    // Frames are opaque, so they replace what lies beneath and alpha bytes in the 32-bit formats
    // have no effect.
    SDL_SetTextureBlendMode(w.frame_texture, SDL_BLENDMODE_NONE);
    const uint32_t window_flags = SDL_GetWindowFlags(w.window);
    std::fprintf(stderr, "host_window: upload_format=%s packing=%u hidden=%u focused=%u\n",
                 SDL_GetPixelFormatName(w.texture_format),
                 w.texture_format != SDL_PIXELFORMAT_RGB24 ? 1u : 0u,
                 (window_flags & SDL_WINDOW_HIDDEN) ? 1u : 0u,
                 (window_flags & SDL_WINDOW_INPUT_FOCUS) ? 1u : 0u);
    gbaostrel::host::set_texture_filter(w.frame_texture, w.linear_filter);
    if (!w.open_imgui_layer()) {
        destroy_sdl_objects(w);
        return false;
    }

    w.open_first_controller();
    // Takes the first gyro of the device that really opens and passes over those that fail.
    if (!w.device_gyro) {
        for (int i = 0; i < SDL_NumSensors(); ++i) {
            if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
            w.device_gyro = SDL_SensorOpen(i);
            if (!w.device_gyro) continue;
            const char* name = SDL_SensorGetName(w.device_gyro);
            std::fprintf(stderr, "host_window: device gyro=%s\n", name ? name : "available");
            break;
        }
    }
    w.open_audio_device();

    LcdColorSettings settings;
    settings.profile = chosen_profile(screen);
    w.lcd_table = std::make_unique<LcdColorTable>();
    // Built after the frame texture, when the final pixel format is settled.
    w.lcd_table->build(settings, packing_for(w.texture_format));
    // Needs the finished table. Three bytes per pixel are reserved only when colours are changed:
    // 240 * 160 * 3 = 115200 bytes.
    if (!w.lcd_is_identity())
        w.colour_staging.resize(static_cast<size_t>(logical_w) * logical_h * 3);

    // From here on the window counts as open, and the other methods may use impl_.
    impl_ = std::move(impl);
    open_ = true;
    g_current_host_window = this;
    return true;
}

void HostWindow::close() {
    if (!impl_) {
        open_ = false;
        return;
    }
    Impl& w = *impl_;
    w.cadence.write_csv();
    // Closing the device first ends its audio callback, so the bridge can be released and the
    // mutex destroyed without the callback still using them.
    if (w.audio_device) SDL_CloseAudioDevice(w.audio_device);
    w.audio_device = 0;
    w.log_session_health("exit");
    if (w.audio_lock) {
        SDL_LockMutex(w.audio_lock);
        // The bridge and its flag change together under the lock, so no holder of the lock sees a
        // released bridge marked as ready.
        if (w.bridge_ready) w.audio_bridge.release();
        w.bridge_ready = false;
        SDL_UnlockMutex(w.audio_lock);
        SDL_DestroyMutex(w.audio_lock);
        w.audio_lock = nullptr;
    }
    w.close_controller();
    if (w.device_gyro) SDL_SensorClose(w.device_gyro);
    w.device_gyro = nullptr;
    if (w.haptic) SDL_HapticClose(w.haptic);
    w.haptic = nullptr;
    // Another window may have registered since; closing this one must not unregister it.
    if (g_current_host_window == this) g_current_host_window = nullptr;
    // The ImGui layer goes before the renderer and window it works with.
    w.close_imgui_layer();
    destroy_sdl_objects(w);
    impl_.reset();
    open_ = false;
}

void HostWindow::set_title(const char* text) {
    if (!is_open() || !text) return;
    // Kept as well as shown, because switching off the frame-rate readout puts this title back.
    impl_->base_title = text;
    SDL_SetWindowTitle(impl_->window, text);
}

void HostWindow::set_fullscreen_mode(int mode) {
    if (!is_open()) return;
    // Out-of-range modes are pulled in, so 7 means 2: 0 is a normal window, 1 covers the desktop
    // at its current mode, 2 is exclusive fullscreen.
    mode = std::clamp(mode, 0, 2);
    if (mode == impl_->fullscreen_mode) return;
    uint32_t flags = 0;
    const char* name = "windowed";
    if (mode == 1) {
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
        name = "fullscreen-borderless";
    } else if (mode == 2) {
        flags = SDL_WINDOW_FULLSCREEN;
        name = "fullscreen-exclusive";
    }
    // When SDL refuses, the stored mode is left as it was, so fullscreen_mode keeps reporting the
    // real state.
    if (SDL_SetWindowFullscreen(impl_->window, flags) != 0) return;
    impl_->fullscreen_mode = mode;
    gbaostrel::host::log_display_mode(impl_->window, name);
}

int HostWindow::fullscreen_mode() const { return is_open() ? impl_->fullscreen_mode : 0; }

// Steps the window size in whole multiples of the current logical size, from 1 to 8. At 8 a
// further step up does nothing, and in fullscreen the request is ignored.
void HostWindow::change_window_scale(int delta) {
    if (!is_open() || impl_->fullscreen_mode != 0) return;
    const int scale = std::clamp(impl_->window_scale + delta, 1, 8);
    if (scale == impl_->window_scale) return;
    impl_->window_scale = scale;
    SDL_SetWindowSize(impl_->window, scale * impl_->logical_w, scale * impl_->logical_h);
    // Centres on the display the window is on now rather than the first one; a failed lookup
    // returns a negative number, which becomes display 0.
    const int display = std::max(0, SDL_GetWindowDisplayIndex(impl_->window));
    SDL_SetWindowPosition(impl_->window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

int HostWindow::window_scale() const { return is_open() ? impl_->window_scale : 1; }

void HostWindow::set_volume(int volume) {
    if (is_open()) impl_->volume = std::clamp(volume, 0, 100);
}

int HostWindow::volume() const { return is_open() ? impl_->volume : 100; }

void HostWindow::set_linear_filter(bool on) {
    if (!is_open()) return;
    Impl& w = *impl_;
    // Linear filtering and sharp scaling exclude each other, so turning this on frees the sharp
    // target as well. Turning it off does not bring sharp scaling back.
    if (on) {
        w.sharp = false;
        if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
        w.sharp_target = nullptr;
        w.sharp_target_w = w.sharp_target_h = 0;
    }
    w.linear_filter = on;
    gbaostrel::host::set_texture_filter(w.frame_texture, on);
}

bool HostWindow::linear_filter() const { return is_open() && impl_->linear_filter; }

void HostWindow::set_audio_enabled(bool on) {
    if (is_open() && impl_->audio_device) SDL_PauseAudioDevice(impl_->audio_device, on ? 0 : 1);
}

bool HostWindow::audio_enabled() const {
    // Asks SDL for the device's actual state instead of keeping a flag, so a paused or missing
    // device reads as disabled.
    return is_open() && impl_->audio_device &&
           SDL_GetAudioDeviceStatus(impl_->audio_device) == SDL_AUDIO_PLAYING;
}

// Brings the renderer and the window's resizability in line with non_native and resize_driven.
// Whoever changes one of those must call it afterwards, as set_resize_driven and resize_surface
// do.
void HostWindow::Impl::apply_logical_mode() {
    if (non_native || resize_driven) {
        // A size of 0x0 switches SDL's logical scaling off, and the null viewport restores the
        // full drawing area.
        SDL_RenderSetLogicalSize(renderer, 0, 0);
        SDL_RenderSetViewport(renderer, nullptr);
        SDL_SetWindowResizable(window, SDL_TRUE);
    } else {
        SDL_RenderSetLogicalSize(renderer, logical_w, logical_h);
        SDL_SetWindowResizable(window, window_resizable ? SDL_TRUE : SDL_FALSE);
    }
}

void HostWindow::set_resize_driven(bool on) {
    if (!is_open()) return;
    impl_->resize_driven = on;
    impl_->apply_logical_mode();
}

// The pointer is stored and not freed by close, so the menu must outlive its use here or be
// replaced first.
void HostWindow::set_runtime_menu(RuntimeMenu* menu) {
    if (is_open()) impl_->runtime_menu = menu;
}

// The order here is left, right, top, bottom, unlike the insets array, which is left, top, right,
// bottom. Negative margins become zero.
void HostWindow::set_view_margins(int left, int right, int top, int bottom) {
    if (!is_open()) return;
    impl_->view_margins[0] = static_cast<uint32_t>(std::max(0, left));
    impl_->view_margins[1] = static_cast<uint32_t>(std::max(0, right));
    impl_->view_margins[2] = static_cast<uint32_t>(std::max(0, top));
    impl_->view_margins[3] = static_cast<uint32_t>(std::max(0, bottom));
}

void HostWindow::set_overlay_painter(gbaostrel::HostOverlayPainter painter) {
    if (is_open()) impl_->overlay_painter = painter;
}

float HostWindow::px_per_mm() const { return is_open() ? impl_->px_per_mm : kDefaultPxPerMm; }

void HostWindow::set_view_hint(bool hint) {
    if (is_open()) impl_->view_hint = hint;
}

void HostWindow::set_fps_readout(bool on) {
    if (!is_open() || on == impl_->fps_readout) return;
    impl_->fps_readout = on;
    // Clearing the time and count starts a new measurement, so presents from an earlier run do not
    // distort the first figure.
    impl_->fps_window_start_ms = 0;
    impl_->fps_window_presents = 0;
    if (!on) SDL_SetWindowTitle(impl_->window, impl_->base_title.c_str());
}

bool HostWindow::fps_readout() const { return is_open() && impl_->fps_readout; }

// Without a window there are no bindings to ask, so a fixed default is returned; the multiplier
// below does the same with 4.
bool HostWindow::assist_tools_enabled() const {
    return is_open() ? impl_->bindings.assist_tools : true;
}

int HostWindow::fast_forward_multiplier() const {
    return is_open() ? impl_->bindings.fast_forward_multiplier : 4;
}

void HostWindow::pump_events() {
    // Collects pending system events into SDL's queue; they are not handled here.
    if (is_open()) SDL_PumpEvents();
}

// On false the outputs may already hold unusable sizes, so callers have to check the result.
bool HostWindow::drawable_size(int* w, int* h) const {
    if (!is_open() || !w || !h) return false;
    // Read once, at the first call that gets this far, and then kept for the whole process.
    // "1280x720" forces that size; "1280x0" is ignored, since both numbers must be positive.
    static const auto forced = [] {
        std::pair<int, int> size{0, 0};
        if (const char* text = std::getenv("GBAOSTREL_FORCE_DRAWABLE")) {
            int fw = 0, fh = 0;
            if (std::sscanf(text, "%dx%d", &fw, &fh) == 2 && fw > 0 && fh > 0) size = {fw, fh};
        }
        return size;
    }();
    if (forced.first > 0) {
        *w = forced.first;
        *h = forced.second;
        return true;
    }
    SDL_GetWindowSize(impl_->window, w, h);
    if (*w > 0 && *h > 0) return true;
    // A window size of zero falls through to the renderer's output size.
    return SDL_GetRendererOutputSize(impl_->renderer, w, h) == 0 && *w > 0 && *h > 0;
}

// Replaces the frame texture and whatever depends on its size, and keeps the window itself. The
// new texture is created before the old one is destroyed, so a failure returns false with the old
// surface still working.
bool HostWindow::resize_surface(int width, int height) {
    if (!is_open() || width <= 0 || height <= 0) return false;
    Impl& w = *impl_;
    if (width == w.logical_w && height == w.logical_h) return true;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, w.linear_filter ? "linear" : "nearest");
    SDL_Texture* texture =
        SDL_CreateTexture(w.renderer, w.texture_format, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        std::fprintf(stderr, "host_window: dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    gbaostrel::host::set_texture_filter(texture, w.linear_filter);
    SDL_DestroyTexture(w.frame_texture);
    w.frame_texture = texture;
    // The sharp target was made for the old picture; clearing it and its recorded size keeps it
    // from being reused.
    if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
    w.sharp_target = nullptr;
    w.sharp_target_w = w.sharp_target_h = 0;
    w.upload_w = 0;
    w.logical_w = width;
    w.logical_h = height;
    w.non_native = width != 240 || height != 160;
    // Must follow the new size and non_native, because it reads them: going from 240x160 to
    // 320x160 turns SDL's logical scaling off.
    w.apply_logical_mode();
    if (!w.lcd_is_identity()) w.colour_staging.resize(static_cast<size_t>(width) * height * 3);
    return true;
}

void HostWindow::load_input_config(const char* dir, bool assist_tools_default,
                                   int fast_forward_default) {
    // The bindings live in the Impl and were filled with defaults by open, so a call before open
    // has no effect.
    if (!is_open() || !dir) return;
    gbaostrel::host::load_input_bindings(dir, assist_tools_default, fast_forward_default,
                                         &impl_->bindings);
}

// Does not touch the window's state, so it also works before open.
uint64_t HostWindow::parse_hotkey(const char* text) {
    return gbaostrel::host::parse_hotkey_text(text);
}
