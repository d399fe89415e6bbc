#pragma once
// An X server's screen read back, for the tests of a real window (Xlib's names stay in xscreen.cpp).
#include <cstdint>
#include <string>
#include <vector>

struct xscreen;
xscreen* openscreen(const std::string& display);  // null when the server does not answer
// The screen's top left width x height, R G B from the top row down; empty on failure.
std::vector<uint8_t> grabscreen(xscreen* x, int width, int height);
// Lays a window of another client over the screen's top left for a while and takes it away, so that
// what lay under it must be drawn again.
void coverscreen(xscreen* x, int width, int height, int ms);
void closescreen(xscreen* x);
