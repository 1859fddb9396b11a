#include "runtime/host/runtime_menu.h"

#include <new>

struct RuntimeMenu {
    RuntimeMenuDesc desc{};
    int open = 0;
};

RuntimeMenu* runtime_menu_create(const RuntimeMenuDesc* desc) {
    if (!desc) return nullptr;
    RuntimeMenu* menu = new (std::nothrow) RuntimeMenu;
    if (!menu) return nullptr;
    menu->desc = *desc;
    return menu;
}

void runtime_menu_destroy(RuntimeMenu* menu) {
    if (!menu) return;
    runtime_menu_close(menu);
    delete menu;
}

int runtime_menu_is_open(const RuntimeMenu* menu) { return menu ? menu->open : 0; }

void runtime_menu_open(RuntimeMenu* menu) {
    if (!menu || menu->open) return;
    menu->open = 1;
    if (menu->desc.open_changed) menu->desc.open_changed(menu->desc.user, 1);
}

void runtime_menu_close(RuntimeMenu* menu) {
    if (!menu || !menu->open) return;
    menu->open = 0;
    if (menu->desc.open_changed) menu->desc.open_changed(menu->desc.user, 0);
}

int runtime_menu_capturing(const RuntimeMenu*) { return 0; }

int runtime_menu_handle_input(RuntimeMenu* menu, uint32_t input, int pressed, int) {
    if (!menu || !pressed) return 0;
    if (input == kRuntimeMenuToggle) {
        if (menu->open) {
            runtime_menu_close(menu);
        } else {
            runtime_menu_open(menu);
        }
        return 1;
    }
    if (!menu->open) return 0;
    if (input == kRuntimeMenuBack) runtime_menu_close(menu);
    return 1;
}
