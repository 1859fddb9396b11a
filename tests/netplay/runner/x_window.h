// A small X client for window tests: finds the top-level window a process
// opened (by the _NET_WM_PID the window carries), reads its title, and asks
// it to close the way a window manager does (a WM_DELETE_WINDOW message),
// which the program sees as a window quit.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

class XWindowProbe {
public:
    explicit XWindowProbe(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (!x_) return;
        // A window may go away between two requests (its program ended):
        // the request then reads as "no window", it does not end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        pid_atom_ = XInternAtom(x_, "_NET_WM_PID", False);
        name_atom_ = XInternAtom(x_, "_NET_WM_NAME", False);
        utf8_atom_ = XInternAtom(x_, "UTF8_STRING", False);
        protocols_atom_ = XInternAtom(x_, "WM_PROTOCOLS", False);
        delete_atom_ = XInternAtom(x_, "WM_DELETE_WINDOW", False);
    }
    ~XWindowProbe() {
        if (x_) XCloseDisplay(x_);
    }
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool connected() const { return x_ != nullptr; }

    // The window of `pid` that has a title, or 0.
    Window window_of(pid_t pid) {
        if (!x_) return 0;
        return search(DefaultRootWindow(x_), pid, 0);
    }

    // The window's UTF-8 title; empty when it has none (or is gone).
    std::string title(Window w) {
        if (!x_ || w == 0) return {};
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        XSync(x_, False);
        if (XGetWindowProperty(x_, w, name_atom_, 0, 1024, False, utf8_atom_, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return text;
    }

    // What a window manager sends when the user closes the window.
    void request_close(Window w) {
        if (!x_ || w == 0) return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols_atom_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_atom_);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, w, False, NoEventMask, &event);
        XFlush(x_);
    }

    // Polls `ready` every 20 ms until it holds or `limit_ms` pass.
    static bool wait_for(const std::function<bool()>& ready, int limit_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready();
    }

private:
    Window search(Window w, pid_t pid, int depth) {
        if (depth > 0 && pid_of(w) == pid && !title(w).empty()) return w;
        if (depth > 3) return 0;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_, w, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = search(children[i], pid, depth + 1);
        if (children) XFree(children);
        return found;
    }

    pid_t pid_of(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(x_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (format == 32 && count == 1)
                pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
            XFree(data);
        }
        return pid;
    }

    Display* x_ = nullptr;
    Atom pid_atom_ = 0, name_atom_ = 0, utf8_atom_ = 0, protocols_atom_ = 0, delete_atom_ = 0;
};
