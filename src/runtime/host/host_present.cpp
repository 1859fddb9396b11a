// HostWindow::present_frame: upload through the LCD colour table, lay out,
// optionally prescale with the sharp scaler, draw overlays, present, and keep
// the presentation statistics.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "runtime/host/host_overlays.h"
#include "runtime/host/host_window.h"
#include "runtime/host/host_window_impl.h"
#include "runtime/host/imgui_compat.h"
#include "runtime/host/runtime_menu.h"
#include "runtime/host/touch_state.h"

using gbaostrel::host::LayoutMode;
using gbaostrel::host::ViewLayout;

namespace {

// Serves the packed upload path when the window has no LCD table, because pack_rgb24 takes a table
// by reference and cannot be given null. The static is built on the first call, and the returned
// reference stays valid for later frames.
const LcdColorTable& identity_table() {
    static const LcdColorTable table = [] {
        LcdColorTable t;
        t.raw = true;
        return t;
    }();
    return table;
}

// Tries the requested size and, after each failed allocation, halves both extents and tries again.
// The size that worked is left in *uw and *uh, so the caller must use those values afterwards. If
// the first try at 2048x1024 fails, the next is made with both extents halved. Failure at 1x1
// throws.
SDL_Texture* create_upload_texture(HostWindow::Impl& w, int* uw, int* uh) {
    for (;;) {
        SDL_Texture* texture =
            SDL_CreateTexture(w.renderer, w.texture_format, SDL_TEXTUREACCESS_STREAMING, *uw, *uh);
        if (texture) return texture;
        if (*uw == 1 && *uh == 1) throw std::runtime_error("cannot allocate presentation texture");
        *uw = gbaostrel::host::halve_extent(*uw);
        *uh = gbaostrel::host::halve_extent(*uh);
    }
}

// Draws frame_texture into the layout through the sharp scaler; false when
// the plain copy must be used.
bool draw_sharp(HostWindow::Impl& w, const SDL_Rect& rect, int k) {
    // The target is a whole multiple of the logical size: with k = 3, a 240x160 view gives
    // 720x480.
    const int tw = k * w.logical_w;
    const int th = k * w.logical_h;
    // The target is kept between frames and rebuilt only when it is missing or its size changes. A
    // failed attempt leaves it null, so the next frame that wants the sharp scaler tries again.
    if (!w.sharp_target || w.sharp_target_w != tw || w.sharp_target_h != th) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(w.renderer, &info);
        // A reported maximum of 0 is taken as no stated limit, so that axis is not tested.
        if ((info.max_texture_width > 0 && tw > info.max_texture_width) ||
            (info.max_texture_height > 0 && th > info.max_texture_height)) {
            // Logged once per run of failures, since this path may be reached every frame. A
            // successful creation clears the flag, so a later failure is reported again.
            if (!w.sharp_failure_logged) {
                std::fprintf(stderr,
                             "host_window: sharp scaler target %dx%d exceeds renderer limit %dx%d; "
                             "using nearest "
                             "fallback\n",
                             tw, th, info.max_texture_width, info.max_texture_height);
                w.sharp_failure_logged = true;
            }
            if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
            w.sharp_target = nullptr;
            w.sharp_target_w = w.sharp_target_h = 0;
            return false;
        }
        if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
        w.sharp_target = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGBA8888,
                                           SDL_TEXTUREACCESS_TARGET, tw, th);
        // The recorded size is zeroed before the result is checked, so it is non-zero only while a
        // target exists.
        w.sharp_target_w = w.sharp_target_h = 0;
        if (!w.sharp_target) {
            if (!w.sharp_failure_logged) {
                std::fprintf(stderr,
                             "host_window: sharp scaler target creation failed: %s; using nearest "
                             "fallback\n",
                             SDL_GetError());
                w.sharp_failure_logged = true;
            }
            return false;
        }
        w.sharp_target_w = tw;
        w.sharp_target_h = th;
        w.sharp_failure_logged = false;
        SDL_SetTextureBlendMode(w.sharp_target, SDL_BLENDMODE_NONE);
        // The enlarged picture is filtered only on the last copy to the window, where the scale
        // from target to rectangle may be fractional.
        gbaostrel::host::set_texture_filter(w.sharp_target, true);
    }
    if (SDL_SetRenderTarget(w.renderer, w.sharp_target) != 0) return false;
    const bool rendered = SDL_RenderCopy(w.renderer, w.frame_texture, nullptr, nullptr) == 0;
    // The window is made the render target again before the copy's result is looked at. Testing
    // `rendered` first would short-circuit the call and leave later drawing going into the
    // texture.
    if (SDL_SetRenderTarget(w.renderer, nullptr) != 0 || !rendered) return false;
    return SDL_RenderCopy(w.renderer, w.sharp_target, nullptr, &rect) == 0;
}

}  // namespace

// Copies the bridge state while holding audio_lock and logs after releasing it, so whoever shares
// the lock does not wait for the log. With no lock, the rates stay 0 and the bridge is reported as
// not ready.
void HostWindow::Impl::log_session_health(const char* reason) {
    double out_rate = 0.0;
    double in_rate = 0.0;
    bool ready = false;
    if (audio_lock) {
        SDL_LockMutex(audio_lock);
        ready = bridge_ready;
        out_rate = audio_bridge.config.out_rate;
        in_rate = audio_bridge.config.in_rate;
        SDL_UnlockMutex(audio_lock);
    }
    stats.log_session_health(reason, out_rate, in_rate, ready);
}

// The zero sizes make present_frame fall back to the logical width and height.
void HostWindow::present_logical(const uint8_t* rgb) { present_frame(rgb, 0, 0); }

// Expects rgb to hold tightly packed 24-bit rows, width * height * 3 bytes, since the upload uses
// a pitch of three bytes per pixel. A closed window or a null picture returns before any state or
// statistic changes.
void HostWindow::present_frame(const uint8_t* rgb, int fw, int fh) {
    if (!is_open() || !rgb) return;
    Impl& w = *impl_;
    const int width = fw > 0 ? fw : w.logical_w;
    const int height = fh > 0 ? fh : w.logical_h;

    // 1-3: upload size, texture, shrinking.
    int tw = 0, th = 0;
    SDL_QueryTexture(w.frame_texture, nullptr, nullptr, &tw, &th);
    int uw = tw, uh = th;
    // upload_w and upload_h hold the size of the incoming frame, not of the texture. While that
    // size repeats, uw and uh come from the existing texture, so a frame that had to be shrunk
    // once is shrunk again each time without a new allocation attempt.
    if (width != w.upload_w || height != w.upload_h) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(w.renderer, &info);
        gbaostrel::host::fit_upload_size(width, height, info.max_texture_width,
                                         info.max_texture_height, &uw, &uh);
        if (tw != uw || th != uh) {
            // The new texture is made before the old one is destroyed, so if this throws,
            // frame_texture is still valid and upload_w and upload_h are unchanged.
            SDL_Texture* texture = create_upload_texture(w, &uw, &uh);
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
            gbaostrel::host::set_texture_filter(texture, w.linear_filter);
            SDL_DestroyTexture(w.frame_texture);
            w.frame_texture = texture;
            if (w.sharp_target) SDL_DestroyTexture(w.sharp_target);
            w.sharp_target = nullptr;
            w.sharp_target_w = w.sharp_target_h = 0;
        }
        std::fprintf(stderr,
                     "host_window: render surface logical=%dx%d internal=%ux%u upload=%dx%d\n",
                     w.logical_w, w.logical_h, static_cast<unsigned>(width),
                     static_cast<unsigned>(height), uw, uh);
        w.upload_w = width;
        w.upload_h = height;
    }
    const uint8_t* picture = rgb;
    if (uw != width || uh != height) {
        w.downscaled_pixels.resize(static_cast<size_t>(uw) * uh * 3);
        gbaostrel::host::decimate_rgb24(rgb, width, height, w.downscaled_pixels.data(), uw, uh);
        picture = w.downscaled_pixels.data();
    }

    // 4: statistics.
    const uint64_t now = SDL_GetPerformanceCounter();
    const bool add_audio = w.stats.count_present(now, w.counter_frequency);
    // The counters are copied under the lock and added to the statistics after it is released,
    // which keeps the locked section short.
    if (w.audio_lock) {
        SDL_LockMutex(w.audio_lock);
        const bool ready = w.bridge_ready;
        AudioBridgeStats bridge{};
        if (ready) w.audio_bridge.stats(&bridge);
        SDL_UnlockMutex(w.audio_lock);
        if (ready) w.stats.count_audio(add_audio, bridge.underrun_samples, bridge.overflow_drops);
    }
    w.stats.frames += 1;
    w.stats.last_present_counter = now;

    // 5: upload.
    if (w.texture_format != SDL_PIXELFORMAT_RGB24) {
        w.packed_pixels.resize(static_cast<size_t>(uw) * uh);
        const LcdColorTable& table = w.lcd_table ? *w.lcd_table : identity_table();
        LcdColorTable::pack_rgb24(table, picture, w.packed_pixels.data(), uw, uh,
                                  w.texture_format == SDL_PIXELFORMAT_ABGR8888);
        SDL_UpdateTexture(w.frame_texture, nullptr, w.packed_pixels.data(), uw * 4);
    } else {
        const uint8_t* upload = picture;
        // With an identity table the picture is uploaded directly, without a staging copy. The
        // dereference below relies on lcd_is_identity() being true whenever lcd_table is null.
        if (!w.lcd_is_identity()) {
            w.colour_staging.resize(static_cast<size_t>(uw) * uh * 3);
            LcdColorTable::apply_rgb24(*w.lcd_table, picture, w.colour_staging.data(), uw, uh);
            upload = w.colour_staging.data();
        }
        SDL_UpdateTexture(w.frame_texture, nullptr, upload, uw * 3);
    }

    // 6-7: clear and lay out.
    SDL_SetRenderDrawColor(w.renderer, 7, 11, 20, 255);
    SDL_RenderClear(w.renderer);
    const bool own_layout = w.non_native || w.resize_driven;
    int dw = 0, dh = 0;
    LayoutMode mode = LayoutMode::SdlLogical;
    // A resize-driven window is measured in window units. The other modes use the renderer's
    // output size in pixels, and fall back to the window size if that query fails.
    if (w.resize_driven) {
        mode = LayoutMode::ResizeDriven;
        SDL_GetWindowSize(w.window, &dw, &dh);
    } else {
        if (w.non_native) mode = LayoutMode::WholeRatio;
        if (SDL_GetRendererOutputSize(w.renderer, &dw, &dh) != 0)
            SDL_GetWindowSize(w.window, &dw, &dh);
    }
    const ViewLayout layout = gbaostrel::host::compute_view_layout(
        mode, dw, dh, w.logical_w, w.logical_h, w.view_hint, w.insets[1]);

    // 8: logging and touch geometry.
    if (dw != w.logged_drawable_w || dh != w.logged_drawable_h || layout.x != w.layout.x ||
        layout.y != w.layout.y || layout.w != w.layout.w || layout.h != w.layout.h ||
        layout.scale != w.layout_scale) {
        int ow = 0, oh = 0, ww = 0, wh = 0;
        SDL_GetRendererOutputSize(w.renderer, &ow, &oh);
        SDL_GetWindowSize(w.window, &ww, &wh);
        SDL_Rect viewport{};
        SDL_RenderGetViewport(w.renderer, &viewport);
        std::fprintf(stderr,
                     "host_window: presentation drawable=%dx%d output=%dx%d window=%dx%d "
                     "viewport=%d,%d %dx%d "
                     "logical=%dx%d layout=%d,%d %dx%d\n",
                     dw, dh, ow, oh, ww, wh, viewport.x, viewport.y, viewport.w, viewport.h,
                     w.logical_w, w.logical_h, layout.x, layout.y, layout.w, layout.h);
        w.logged_drawable_w = dw;
        w.logged_drawable_h = dh;
        // Must be stored before the overlays are painted, because they map view units through the
        // window's saved layout.
        w.layout = layout;
        w.layout_scale = layout.scale;
    }
    // Passed on every frame rather than only on a layout change, because the margins, insets and
    // px_per_mm are not part of the comparison above.
    if (w.touch_controls || w.game_touch || w.touch_emulation) {
        TouchLayout touch;
        touch.drawable_w = w.logged_drawable_w;
        touch.drawable_h = w.logged_drawable_h;
        touch.layout_x = w.layout.x;
        touch.layout_y = w.layout.y;
        touch.layout_w = w.layout.w;
        touch.layout_h = w.layout.h;
        touch.scale = w.layout_scale;
        touch.view_w = w.logical_w;
        touch.view_h = w.logical_h;
        touch.margin_left = w.view_margins[0];
        touch.margin_right = w.view_margins[1];
        touch.margin_top = w.view_margins[2];
        touch.margin_bottom = w.view_margins[3];
        touch.px_per_mm = w.px_per_mm;
        for (int i = 0; i < 4; ++i) touch.insets[i] = w.insets[i];
        touch_state().set_layout(touch);
    }

    // 9: picture.
    if (own_layout) {
        if (layout.w > 0 && layout.h > 0) {
            const SDL_Rect rect{layout.x, layout.y, layout.w, layout.h};
            const int k = w.sharp ? gbaostrel::host::sharp_prescale(layout, width, height,
                                                                    w.logical_w, w.logical_h)
                                  : 0;
            if (k == 0 || !draw_sharp(w, rect, k)) {
                // draw_sharp can return false at several stages, so the window is selected as
                // target again before the plain copy.
                SDL_SetRenderTarget(w.renderer, nullptr);
                SDL_RenderCopy(w.renderer, w.frame_texture, nullptr, &rect);
            }
        }
    } else {
        // With no destination rectangle the copy fills the current viewport, so placement is left
        // to the renderer's own logical size.
        SDL_RenderCopy(w.renderer, w.frame_texture, nullptr, nullptr);
    }

    // 10: overlays (without the ImGui layer an open menu is not drawn and
    // the painters are skipped for that frame).
    const bool menu_open = runtime_menu_is_open(w.runtime_menu) != 0;
    if (menu_open || w.overlay_painter || w.touch_controls || w.game_touch || w.touch_emulation) {
        // Overlays work in drawable pixels, so the logical size and viewport are saved, cleared
        // for the drawing and put back afterwards.
        int saved_w = 0, saved_h = 0;
        SDL_RenderGetLogicalSize(w.renderer, &saved_w, &saved_h);
        SDL_Rect saved_viewport{};
        SDL_RenderGetViewport(w.renderer, &saved_viewport);
        SDL_RenderSetLogicalSize(w.renderer, 0, 0);
        SDL_RenderSetViewport(w.renderer, nullptr);
        const uint32_t now_ms = touch_clock_ms();
        if (w.imgui_ready) {
            ImGui::SetCurrentContext(w.imgui_context);
            gbaostrel::imgui_compat::new_frame();
            // The finger that opened the menu must not click an item.
            if (w.menu_guard_active()) gbaostrel::imgui_compat::drop_mouse_input();
            // Built after new_frame because the background draw list is filled anew for each ImGui
            // frame.
            gbaostrel::host::ImGuiOverlay overlay(&w, ImGui::GetBackgroundDrawList(), now_ms);
            if (menu_open) {
                runtime_menu_draw(w.runtime_menu);
            } else {
                paint_overlays(overlay);
                runtime_menu_draw(w.runtime_menu);  // the toast of a closed menu
            }
            ImGui::Render();
            gbaostrel::imgui_compat::render_draw_data();
        } else {
            gbaostrel::host::SdlOverlay overlay(&w, w.renderer, now_ms);
            if (!menu_open) paint_overlays(overlay);
        }
        // The logical size goes back first, since setting it makes SDL recompute the viewport. The
        // saved viewport would be overwritten in the opposite order.
        if (saved_w > 0 && saved_h > 0) SDL_RenderSetLogicalSize(w.renderer, saved_w, saved_h);
        SDL_RenderSetViewport(w.renderer, &saved_viewport);
        SDL_SetRenderDrawBlendMode(w.renderer, SDL_BLENDMODE_NONE);
    }

    // 11: present.
    if (w.cadence.on()) {
        // The two readings enclose only the present call, so the recorded span includes any wait
        // for vertical sync.
        const uint64_t s = SDL_GetPerformanceCounter();
        SDL_RenderPresent(w.renderer);
        const uint64_t e = SDL_GetPerformanceCounter();
        w.cadence.record(s, e, w.fullscreen_mode != 0);
    } else {
        SDL_RenderPresent(w.renderer);
    }

    // 12: FPS readout.
    if (w.fps_readout) {
        w.fps_window_presents += 1;
        const uint32_t now_ms = SDL_GetTicks();
        // A start of 0 means no measuring window has begun, so this present only sets the start
        // time.
        if (w.fps_window_start_ms == 0) {
            w.fps_window_start_ms = now_ms;
        } else if (now_ms - w.fps_window_start_ms >= 500) {
            char title[192];
            // Presents are scaled to one second: 30 over 500 ms gives 30 * 1000 / 500 = 60.0 fps.
            // A long base title is cut to fit the buffer.
            std::snprintf(title, sizeof title, "%s \xE2\x80\x94 %.1f fps", w.base_title.c_str(),
                          w.fps_window_presents * 1000.0 / (now_ms - w.fps_window_start_ms));
            SDL_SetWindowTitle(w.window, title);
            w.fps_window_start_ms = now_ms;
            w.fps_window_presents = 0;
        }
    }
}
