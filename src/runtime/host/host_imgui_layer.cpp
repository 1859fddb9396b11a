// The host window's Dear ImGui layer on its SDL renderer: one context per
// window, no ini or log file, the dark style, the SDL2 platform backend and
// the SDL_Renderer backend. It draws the in-game menu and overlay text.
#include <cstdio>

#include "runtime/host/host_window_impl.h"
#include "runtime/host/imgui_compat.h"

namespace compat = gbaostrel::imgui_compat;

bool HostWindow::Impl::open_imgui_layer() {
    if (!compat::check_version()) return false;
    imgui_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (!compat::init_platform(window, renderer)) {
        std::fprintf(stderr, "host_window: ImGui SDL2 platform initialization failed\n");
        ImGui::DestroyContext(imgui_context);
        imgui_context = nullptr;
        return false;
    }
    if (!compat::init_renderer(renderer)) {
        std::fprintf(stderr, "host_window: ImGui SDL_Renderer2 initialization failed\n");
        compat::shutdown_platform();
        ImGui::DestroyContext(imgui_context);
        imgui_context = nullptr;
        return false;
    }
    imgui_ready = true;
    return true;
}

void HostWindow::Impl::close_imgui_layer() {
    if (!imgui_ready) return;
    ImGui::SetCurrentContext(imgui_context);
    compat::shutdown_renderer();
    compat::shutdown_platform();
    ImGui::DestroyContext(imgui_context);
    imgui_context = nullptr;
    imgui_ready = false;
}

void HostWindow::Impl::imgui_event(const SDL_Event& event) {
    if (!imgui_ready) return;
    ImGui::SetCurrentContext(imgui_context);
    compat::process_event(&event);
}

void HostWindow::Impl::imgui_clear_mouse() {
    if (!imgui_ready) return;
    ImGui::SetCurrentContext(imgui_context);
    compat::drop_mouse_input();
}

bool HostWindow::Impl::menu_guard_active() const {
    return menu_guard_count > 0 ||
           (menu_guard_until_ms != 0 && SDL_GetTicks() < menu_guard_until_ms);
}
