#include "tests/drawing_rule.h"

#include <cstdio>
#include <cstring>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"
#include "views/layout.h"
#include "views/side_view.h"

window_copy copy_window()
{
    window_copy w;
    w.width = screen_width;
    w.height = screen_height;
    w.scale = scale;
    w.pixels.resize(static_cast<size_t>(w.width) * w.height);
    for (int y = 0; y < w.height; y++)
        for (int x = 0; x < w.width; x++) w.pixels[static_cast<size_t>(y) * w.width + x] = window_pixel(x, y);
    return w;
}

std::string window_difference(const window_copy &expected)
{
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

drawing_state copy_drawing_state()
{
    drawing_state s;
    s.cells.assign(volume, volume + volume_size);
    s.fill.assign(post_fill, post_fill + post_count);
    memcpy(s.band, band, sizeof s.band);
    s.rotation = rotation;
    s.color = cur_color;
    s.layer = cur_layer;
    s.lo = layer_lo;
    s.hi = layer_hi;
    return s;
}

void rule_put_pixel(window_copy &w, int x, int y, int color)
{
    int px = x * w.scale, py = y * w.scale;
    if ((px | py) < 0 || px >= w.width || py >= w.height) return;
    uint32_t v = palette_pixels[color];
    for (int i = 0; i < w.scale; i++)
        for (int j = 0; j < w.scale; j++) w.pixels[static_cast<size_t>(py + j) * w.width + px + i] = v;
}

void rule_fill_rect(window_copy &w, int x, int y, int width, int height, int color)
{
    for (int r = y; r < y + height; r++)
        for (int c = x; c < x + width; c++) rule_put_pixel(w, c, r, color);
}

void rule_select_color(window_copy &w, const drawing_state &state, unsigned c)
{
    c &= 255;
    int k = state.color, o = c == 255 ? 0 : 255;
    rule_fill_rect(w, 5 * (k & 63), 176 + 5 * (k >> 6), 5, 5, k);
    int x = 5 * static_cast<int>(c & 63), y = 176 + 5 * static_cast<int>(c >> 6);
    rule_fill_rect(w, x, y, 5, 1, o);
    rule_fill_rect(w, x, y, 1, 5, o);
    rule_fill_rect(w, x, y + 4, 5, 1, o);
    rule_fill_rect(w, x + 4, y, 1, 5, o);
}

static int rule_cell(const drawing_state &state, int post, uint32_t layer)
{
    return state.cells[static_cast<size_t>(post) * 64 + layer];
}

// Paints from `entry` up to its list's 0; returns the entry after that 0.
static size_t rule_paint_list(window_copy &w, size_t entry, int k)
{
    for (unsigned a = postscreens[entry++]; a != 0; a = postscreens[entry++]) rule_put_pixel(w, a % 320, a / 320, k);
    return entry;
}

void rule_draw_top_view(window_copy &w, const drawing_state &state)
{
    size_t entry = 0;
    for (int i = 0; i < 1024; i++)
        entry = rule_paint_list(w, entry, rule_cell(state, (i + state.rotation) & 1023, state.layer));
}

void rule_draw_top_post(window_copy &w, const drawing_state &state, int post)
{
    int k = rule_cell(state, post, state.layer);
    rule_paint_list(w, screen_starts[(post - state.rotation) & 1023], k);
}

void rule_draw_slices(window_copy &w, const drawing_state &state, int first, int last)
{
    if (first < 0) first = 0;
    if (last > 127) last = 127;
    for (int s = first; s <= last; s++) {
        uint8_t composed[64];
        memcpy(composed, state.band, sizeof composed);
        for (const int16_t *q = postlists + startlist[s]; *q != -1; q++) {
            int p = (*q + state.rotation) & 1023;
            if (state.fill[p] == 0) continue;
            for (int l = 0; l < 64; l++)
                if (rule_cell(state, p, l) != 0) composed[l] = static_cast<uint8_t>(rule_cell(state, p, l));
        }
        for (int l = 0; l < 64; l++) {
            rule_put_pixel(w, 192 + s, 16 + 2 * l, composed[l]);
            rule_put_pixel(w, 192 + s, 17 + 2 * l, composed[l]);
        }
    }
}

void rule_draw_band_and_slices(window_copy &w, drawing_state &state)
{
    for (uint32_t l = 0; l < 64; l++) state.band[l] = (state.lo <= l && l <= state.hi) ? range_color : 0;
    state.band[state.layer] = current_layer_color;
    rule_draw_slices(w, state, 0, 127);
}

void rule_redraw_views(window_copy &w, drawing_state &state)
{
    rule_draw_top_view(w, state);
    rule_draw_band_and_slices(w, state);
}

long listed_pixels_of(int screen_post)
{
    long n = 0;
    for (const uint16_t *a = postscreens + screen_starts[screen_post]; *a != 0; a++) n += *a / 320 < 200;
    return n;
}

long listed_pixels()
{
    long n = 0;
    for (int i = 0; i < 1024; i++) n += listed_pixels_of(i);
    return n;
}
