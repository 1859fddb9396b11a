// The ImGui menu renderer on a headless ImGui frame: window geometry in both
// layouts, the backdrop, hover selection and the notice countdown.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

#include "runtime/host/imgui_compat.h"
#include "runtime/host/runtime_menu.h"

namespace {

// Lets unique_ptr release a menu through the C-style destroy function.
struct MenuDeleter {
    void operator()(RuntimeMenu* menu) const { runtime_menu_destroy(menu); }
};

// Reports success with value 0 for every item, so drawing has a value to show without any real
// settings behind it.
int fake_get(void*, const RuntimeMenuItem*, int* value) {
    *value = 0;
    return 1;
}

// The menu is created and opened in SetUp, and each call of frame() then runs one complete ImGui
// frame without a backend. Tests inspect ImGui's internal windows and draw lists afterwards.
class ImGuiMenu : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // At 1/60 s per frame, one drawn frame takes exactly one off the notice countdown.
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        RuntimeMenuDesc desc{};
        desc.catalog = kCatalogFullscreen | kCatalogAudioVolume | kCatalogQuit;
        desc.get = fake_get;
        desc.system = "gba";
        menu_.reset(runtime_menu_create(&desc));
        ASSERT_TRUE(menu_);
        runtime_menu_open(menu_.get());
    }
    // menu_ outlives the context, because it is released with the fixture after TearDown, so
    // destroying a menu must not need ImGui.
    void TearDown() override { ImGui::DestroyContext(context_); }

    void frame(float w, float h) {
        ImGui::GetIO().DisplaySize = ImVec2(w, h);
        ImGui::NewFrame();
        runtime_menu_draw(menu_.get());
        ImGui::Render();
    }
    // Matches part of a name because ImGui builds child window names from the parent's name and an
    // id. ImGui keeps windows that are no longer submitted, so the Active check is needed to skip
    // those left over from an earlier layout.
    static ImGuiWindow* window_named(const char* part) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::string(window->Name).find(part) != std::string::npos && window->Active) {
                return window;
            }
        }
        return nullptr;
    }

    ImGuiContext* context_ = nullptr;
    std::unique_ptr<RuntimeMenu, MenuDeleter> menu_;
};

TEST_F(ImGuiMenu, DesktopWindowsAndPanes) {
    struct Case {
        float w, h, window_w, window_h;
        bool two_panes;
    };
    // The window leaves 24 pixels on each side and is at most 780 wide: 720 - 48 = 672 and 600 -
    // 48 = 552. The narrow case also drops the section pane for a single content pane.
    for (const Case c : {Case{1280, 720, 780, 672, true}, Case{600, 400, 552, 352, false}}) {
        SCOPED_TRACE(c.w);
        frame(c.w, c.h);
        // The second frame makes the checks read a state that follows a frame of the same size,
        // not of the previous case.
        frame(c.w, c.h);
        const ImGuiWindow* menu = window_named("##ostrel-runtime-ui");
        ASSERT_NE(menu, nullptr);
        EXPECT_FLOAT_EQ(menu->Size.x, c.window_w);
        EXPECT_FLOAT_EQ(menu->Size.y, c.window_h);
        EXPECT_FLOAT_EQ(menu->Pos.x, (c.w - c.window_w) / 2);
        const ImGuiWindow* sections = window_named("##sections");
        EXPECT_EQ(sections != nullptr, c.two_panes);
        if (sections) {
            EXPECT_FLOAT_EQ(sections->Size.x, 190.0f);
        }
        EXPECT_EQ(window_named("##content") != nullptr, !c.two_panes);
    }
    // The backdrop: black at alpha round(255 x 0.5882353) = 150 over the display.
    const ImDrawList* background = ImGui::GetBackgroundDrawList();
    ASSERT_GT(background->VtxBuffer.Size, 0);
    EXPECT_EQ(background->VtxBuffer[0].col, IM_COL32(0, 0, 0, 150));
}

TEST_F(ImGuiMenu, TouchFirstLayoutScalesToTheScreen) {
    // The flag is changed on the menu's own description after creation, so drawing has to read it
    // anew.
    menu_->desc.layout_flags = 1;
    frame(2400, 1080);
    frame(2400, 1080);
    const ImGuiWindow* menu = window_named("##ostrel-runtime-ui");
    ASSERT_NE(menu, nullptr);
    // The margin here is 27 pixels on each side: 2400 - 54 = 2346 and 1080 - 54 = 1026.
    EXPECT_FLOAT_EQ(menu->Size.x, 2346.0f);
    EXPECT_FLOAT_EQ(menu->Size.y, 1026.0f);
    const ImGuiWindow* sections = window_named("##sections");
    ASSERT_NE(sections, nullptr);
    EXPECT_NEAR(sections->Size.x, 0.2f * 2346.0f, 1.0f);  // ImGui floors child sizes
}

TEST_F(ImGuiMenu, HoverSelectsASectionAndTheNoticeCountsDown) {
    frame(1280, 720);
    const ImGuiWindow* sections = window_named("##sections");
    ASSERT_NE(sections, nullptr);
    // The second row starts at 24 + 44 + 8 = 76 below the pane's top and ends at 120, so the
    // pointer at 96 is inside it.
    ASSERT_EQ(menu_->section, 0u);
    // Rows of 44 with 8 between them, below the pane's padding of 24.
    ImGui::GetIO().MousePos = ImVec2(sections->Pos.x + 60, sections->Pos.y + 24 + 52 + 20);
    frame(1280, 720);
    frame(1280, 720);
    EXPECT_EQ(menu_->section, 1u);
    EXPECT_EQ(menu_->focus_items, 0);  // hovering does not move the focus

    // A notice starts at 180 and the first draw leaves 179.
    runtime_menu_show_notice(menu_.get(), "Done");
    frame(1280, 720);
    EXPECT_EQ(menu_->notice_frames, 179);
    // Each of these frames lasts 2.5 countdown steps: the first takes 2 and keeps 0.5, the second
    // takes 3, giving 177 and then 174.
    ImGui::GetIO().DeltaTime = 2.5f / 60.0f;  // the fraction carries over
    frame(1280, 720);
    EXPECT_EQ(menu_->notice_frames, 177);
    frame(1280, 720);
    EXPECT_EQ(menu_->notice_frames, 174);
    // Four seconds are 240 steps, more than the 174 left, and the count must stop at 0 rather than
    // go negative.
    ImGui::GetIO().DeltaTime = 4.0f;  // past the end: gone
    frame(1280, 720);
    EXPECT_EQ(menu_->notice_frames, 0);
}

TEST_F(ImGuiMenu, ClosedMenuDrawsOnlyItsToast) {
    runtime_menu_close(menu_.get());
    runtime_menu_set_toast(menu_.get(), "Saved", "slot 1");
    frame(1280, 720);
    // The trailing slash matches children of the menu window. Without it the search would find the
    // toast, whose name begins the same way.
    EXPECT_EQ(window_named("##ostrel-runtime-ui/"), nullptr);
    const ImGuiWindow* toast = window_named("##ostrel-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(window_named("##sections"), nullptr);
    EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);  // no backdrop
}

}  // namespace
