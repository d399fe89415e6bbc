/*
 * Opens its own connection to an X server and, through that one handle, reads root window pixels
 * back as RGB bytes or covers them for a while, until closescreen ends the connection.
 */
#include "tests/xscreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

struct xscreen {
    Display* display = nullptr;
};

xscreen* openscreen(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    return d ? new xscreen{d} : nullptr;
}

std::vector<uint8_t> grabscreen(xscreen* x, int width, int height) {
    std::vector<uint8_t> rgb;
    // The rectangle must lie within the screen, or the server answers with an error.
    XImage* img = XGetImage(x->display, DefaultRootWindow(x->display), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return rgb;
    rgb.reserve(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; y++)
        for (int xx = 0; xx < width; xx++) {
            // Taken as 0xRRGGBB: 0x336699 gives 0x33, 0x66, 0x99, each cast dropping the higher
            // bits.
            const unsigned long p = XGetPixel(img, xx, y);
            rgb.push_back(uint8_t(p >> 16));
            rgb.push_back(uint8_t(p >> 8));
            rgb.push_back(uint8_t(p));
        }
    XDestroyImage(img);
    return rgb;
}

void coverscreen(xscreen* x, int width, int height, int ms) {
    Display* d = x->display;
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window.
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    // Waits until the server has handled the mapping, so that the sleep does not start while the
    // request is still buffered.
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    XDestroyWindow(d, w);
    XSync(d, False);
}

void closescreen(xscreen* x) {
    if (!x) return;
    XCloseDisplay(x->display);
    delete x;
}
