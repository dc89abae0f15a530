// The drawing rule held against the window: copies of the window, of the
// loaded tables and of the state the views read, and the window the rule's
// picture gives, compared window pixel by window pixel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/drawing_rule.h"

// Every pixel of the window surface, row after row, at the current scale.
struct WindowCopy {
    int width = 0, height = 0, scale = 0;
    std::vector<uint32_t> pixels;
};
WindowCopy copy_window();
// Paints each painted logical pixel of `picture` into the copy as its block
// of window pixels, in the current palette.
void lay_picture(WindowCopy &window, const LogicalPicture &picture);
// "" when the window holds exactly `expected`, else the first differing
// pixel and how many differ.
std::string window_difference(const WindowCopy &expected);

// The geometry tables and the drawing state as loaded now.
RuleTables tables_now();
RuleState state_now();
