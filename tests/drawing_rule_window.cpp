/*
 * Connects the drawing rule to the running editor by copying its window, tables and state into
 * plain values. lay_picture overlays a rule picture on a window copy, and window_difference
 * compares the result with the live window. Pixels the picture leaves unpainted keep their copied
 * value, so a stray change there is also found.
 */
#include "tests/drawing_rule_window.h"

#include <cstdio>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"
#include "views/side_view.h"

WindowCopy copy_window()
{
    WindowCopy w;
    w.width = screen_width;
    w.height = screen_height;
    w.scale = scale;
    w.pixels.resize(static_cast<size_t>(w.width) * w.height);
    for (int y = 0; y < w.height; y++)
        for (int x = 0; x < w.width; x++) w.pixels[static_cast<size_t>(y) * w.width + x] = window_pixel(x, y);
    return w;
}

void lay_picture(WindowCopy &w, const LogicalPicture &picture)
{
    for (int y = 0; y < w.height; y++)
        for (int x = 0; x < w.width; x++) {
            // Division maps a block of window pixels to one logical pixel: at scale 3, window
            // pixel (7, 4) is logical (2, 1), index 322.
            int k = picture[static_cast<size_t>(y / w.scale) * logical_width + x / w.scale];
            if (k != unpainted) w.pixels[static_cast<size_t>(y) * w.width + x] = palette_pixels[k & 255];
        }
}

std::string window_difference(const WindowCopy &expected)
{
    // With another size the row arithmetic below would no longer match the copy.
    if (expected.width != screen_width || expected.height != screen_height) return "the window changed size";
    long differ = 0;
    std::string first;
    for (int y = 0; y < expected.height; y++)
        for (int x = 0; x < expected.width; x++) {
            uint32_t want = expected.pixels[static_cast<size_t>(y) * expected.width + x], got = window_pixel(x, y);
            if (want == got) continue;
            if (differ++ == 0) {
                char text[160];
                snprintf(text, sizeof text, "window pixel (%d, %d), logical (%d, %d), is %06X, not %06X", x, y,
                         x / expected.scale, y / expected.scale, got, want);
                first = text;
            }
        }
    return differ == 0 ? "" : first + " (" + std::to_string(differ) + " pixels differ)";
}

RuleTables tables_now()
{
    RuleTables t;
    t.pixels.resize(post_count);
    // A list ends at its 0; the bound from screen_starts[post_count] stops one that has none.
    for (int sp = 0; sp < post_count; sp++)
        for (size_t e = screen_starts[sp]; e < screen_starts[post_count] && postscreens[e] != 0; e++)
            t.pixels[sp].push_back(postscreens[e]);
    t.slices.resize(slice_count);
    // Here -1 is the only end mark, so every list must have one.
    for (int s = 0; s < slice_count; s++)
        for (const int16_t *q = postlists + startlist[s]; *q != -1; q++) t.slices[s].push_back(*q);
    return t;
}

RuleState state_now()
{
    RuleState s;
    s.cells.assign(volume, volume + volume_size);
    s.fill.assign(post_fill, post_fill + post_count);
    // Copied as the editor holds it; rule_draw_band_and_slices overwrites it with a derived band.
    for (int l = 0; l < layer_count; l++) s.band[l] = band[l];
    s.rotation = rotation;
    s.color = cur_color;
    s.layer = cur_layer;
    s.lo = layer_lo;
    s.hi = layer_hi;
    return s;
}
