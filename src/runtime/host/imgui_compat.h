// Every difference between the Dear ImGui this build links (Debian's 1.86)
// and the 1.91.9b interface the menu and overlays are written against. Code
// outside this header calls ImGui only through these names where the two
// versions differ.
#pragma once

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace gbaostrel::imgui_compat {

// The library version and data layout the program was compiled against
// (1.86 here; ImGui asserts on a mismatch).
inline bool check_version() { return IMGUI_CHECKVERSION(); }

// 1.86's SDL2 platform backend takes only the window for the SDL_Renderer
// flavour; 1.91 also takes the renderer.
inline bool init_platform(SDL_Window* window, SDL_Renderer*) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
}
inline void shutdown_platform() { ImGui_ImplSDL2_Shutdown(); }
inline bool process_event(const SDL_Event* event) { return ImGui_ImplSDL2_ProcessEvent(event); }

// 1.86 names the renderer backend imgui_impl_sdlrenderer (1.91:
// sdlrenderer2); Init and RenderDrawData take one argument each.
inline bool init_renderer(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer_Init(renderer); }
inline void shutdown_renderer() { ImGui_ImplSDLRenderer_Shutdown(); }
inline void render_draw_data() { ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData()); }

inline void new_frame() {
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

// 1.86's backend polls the mouse in NewFrame: while a touch guard holds,
// call this after new_frame so the finger that opened a menu clicks nothing.
inline void drop_mouse_input() {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.MouseDown) down = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

// BeginChild takes a bool border in 1.86 (child flags in 1.91).
inline bool begin_child(const char* id, const ImVec2& size, bool border) {
    return ImGui::BeginChild(id, size, border);
}

// 1.91: ImGuiSelectableFlags_AllowOverlap.
constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;

// 1.91 takes ImGuiKey directly.
inline bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); }

}  // namespace gbaostrel::imgui_compat
