// The drawing rule of the views, written out plainly: one put_pixel per
// logical pixel into a copy of the window, list walks and slice compositions
// redone from the tables on every call, no index and no cache. The unit tests
// and mirvo-bench hold the editor's own drawing against it, window pixel by
// window pixel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Every pixel of the window surface, row after row, at the current scale.
struct window_copy {
    int width = 0, height = 0, scale = 0;
    std::vector<uint32_t> pixels;
};
window_copy copy_window();
// "" when the window holds exactly `expected`, else the first differing
// pixel and how many differ.
std::string window_difference(const window_copy &expected);

// The editor state and the volume that the drawing reads, as copied now.
struct drawing_state {
    std::vector<uint8_t> cells, fill;
    uint8_t band[64];
    int32_t rotation, color;
    uint32_t layer, lo, hi;
};
drawing_state copy_drawing_state();

void rule_put_pixel(window_copy &w, int x, int y, int color);
void rule_fill_rect(window_copy &w, int x, int y, int width, int height, int color);
// select_color(c) as seen from state.color, the colour current before it.
void rule_select_color(window_copy &w, const drawing_state &state, unsigned c);
void rule_draw_top_view(window_copy &w, const drawing_state &state);
void rule_draw_top_post(window_copy &w, const drawing_state &state, int post);
// Paints slices first..last over state.band.
void rule_draw_slices(window_copy &w, const drawing_state &state, int first, int last);
// Builds state.band from the layer state, then paints every slice.
void rule_draw_band_and_slices(window_copy &w, drawing_state &state);
void rule_redraw_views(window_copy &w, drawing_state &state);

// Logical pixels that one draw_top_view paints: the non-zero postscreens
// entries that lie on the logical screen, a pixel named twice counted twice.
long listed_pixels();
// The same for the list of one screen-post.
long listed_pixels_of(int screen_post);
