/*
 * Paints a reference picture of the editor's screen into a plain vector of palette indices. The
 * painters all end in put, which clips to the logical screen and overwrites what was there, so the
 * order of calls decides what shows. The layout goes first, because it would cover the swatch
 * outline and the views. Slices drawn on their own rely on state.band, which rule_set_band must
 * have filled.
 */
#include "tests/drawing_rule.h"

#include <cstddef>

#include "views/layout.h"

LogicalPicture blank_picture() { return LogicalPicture(logical_width * logical_height, unpainted); }

static void put(LogicalPicture &picture, int x, int y, int color)
{
    if (x < 0 || y < 0 || x >= logical_width || y >= logical_height) return;
    picture[static_cast<size_t>(y) * logical_width + x] = color;
}

// Nothing is range-checked here, so callers pass a post already wrapped to 0..1023. Post 2, layer
// 3 is cell 2 * 64 + 3 = 131.
static int cell_of(const RuleState &state, int post, unsigned layer)
{
    return state.cells[static_cast<size_t>(post) * layer_count + layer];
}

void rule_set_band(RuleState &state)
{
    for (unsigned l = 0; l < layer_count; l++) state.band[l] = (state.lo <= l && l <= state.hi) ? range_color : 0;
    // Written last so that the current layer wins over the range colour; with lo above hi it is
    // the only layer coloured.
    state.band[state.layer] = current_layer_color;
}

void rule_fill_rect(LogicalPicture &picture, int x, int y, int width, int height, int color)
{
    for (int r = y; r < y + height; r++)
        for (int c = x; c < x + width; c++) put(picture, c, r, color);
}

void rule_draw_layout(LogicalPicture &picture)
{
    rule_fill_rect(picture, 0, 16, 160, 160, top_view_color);
    rule_fill_rect(picture, 160, 16, 32, 128, band_column_color);
    rule_fill_rect(picture, 192, 16, 128, 128, side_view_color);
    rule_fill_rect(picture, 160, 144, 160, 32, strip_color);
    rule_fill_rect(picture, 0, 0, 320, 16, strip_color);
    // The strip has 64 swatches to a row: index 130 is column 2, row 2, at x 10, y 186.
    for (int k = 0; k < 256; k++) rule_fill_rect(picture, 5 * (k & 63), 176 + 5 * (k >> 6), 5, 5, k);
}

void rule_select_color(LogicalPicture &picture, const RuleState &state, unsigned c)
{
    c &= 255;
    // The outline is colour 255, except on swatch 255 itself, where it would not show and 0 is
    // used.
    int k = state.color & 255, o = c == 255 ? 0 : 255;
    // The old swatch is repainted before the outline is drawn, so choosing the same colour again
    // still leaves it outlined.
    rule_fill_rect(picture, 5 * (k & 63), 176 + 5 * (k >> 6), 5, 5, k);
    int x = 5 * static_cast<int>(c & 63), y = 176 + 5 * static_cast<int>(c >> 6);
    rule_fill_rect(picture, x, y, 5, 1, o);
    rule_fill_rect(picture, x, y, 1, 5, o);
    rule_fill_rect(picture, x, y + 4, 5, 1, o);
    rule_fill_rect(picture, x + 4, y, 1, 5, o);
}

static void paint_list(LogicalPicture &picture, const RuleTables &tables, int screen_post, int color)
{
    if (screen_post >= static_cast<int>(tables.pixels.size())) return;
    for (unsigned a : tables.pixels[screen_post])
        put(picture, static_cast<int>(a % logical_width), static_cast<int>(a / logical_width), color);
}

void rule_draw_top_view(LogicalPicture &picture, const RuleTables &tables, const RuleState &state)
{
    // Rotation maps screen-posts to volume posts, wrapping at 1024: with rotation 1000,
    // screen-post 30 shows post 6.
    for (int i = 0; i < post_count; i++)
        paint_list(picture, tables, i, cell_of(state, (i + state.rotation) & 1023, state.layer));
}

void rule_draw_top_post(LogicalPicture &picture, const RuleTables &tables, const RuleState &state, int post)
{
    // The inverse of the mapping in rule_draw_top_view: post 6 at rotation 1000 gives -994 & 1023,
    // screen-post 30.
    paint_list(picture, tables, (post - state.rotation) & 1023, cell_of(state, post, state.layer));
}

void rule_draw_slices(LogicalPicture &picture, const RuleTables &tables, const RuleState &state, int first, int last)
{
    if (first < 0) first = 0;
    if (last > slice_count - 1) last = slice_count - 1;
    for (int s = first; s <= last; s++) {
        int shown[layer_count];
        // Each slice starts from the background band, which stays visible wherever no listed post
        // has a coloured cell.
        for (int l = 0; l < layer_count; l++) shown[l] = state.band[l];
        if (s < static_cast<int>(tables.slices.size()))
            for (int q : tables.slices[s]) {
                int p = (q + state.rotation) & 1023;
                if (state.fill[p] == 0) continue;
                // Cells of 0 are transparent, and a later post in the list covers an earlier one,
                // so list order matters.
                for (unsigned l = 0; l < layer_count; l++)
                    if (int c = cell_of(state, p, l)) shown[l] = c;
            }
        // A slice is one pixel wide and a layer two rows high, so layer 63 takes rows 142 and 143.
        for (int l = 0; l < layer_count; l++) rule_fill_rect(picture, 192 + s, 16 + 2 * l, 1, 2, shown[l]);
    }
}

void rule_draw_band_and_slices(LogicalPicture &picture, const RuleTables &tables, RuleState &state)
{
    rule_set_band(state);
    rule_draw_slices(picture, tables, state, 0, slice_count - 1);
}

void rule_redraw_views(LogicalPicture &picture, const RuleTables &tables, RuleState &state)
{
    rule_draw_top_view(picture, tables, state);
    rule_draw_band_and_slices(picture, tables, state);
}

long listed_pixels_of(const RuleTables &tables, int screen_post)
{
    long n = 0;
    if (screen_post < static_cast<int>(tables.pixels.size()))
        for (unsigned a : tables.pixels[screen_post]) n += a / logical_width < logical_height;
    // Offsets below the last logical row are left out, since put drops them too.
    return n;
}

long listed_pixels(const RuleTables &tables)
{
    long n = 0;
    for (int i = 0; i < post_count; i++) n += listed_pixels_of(tables, i);
    return n;
}
