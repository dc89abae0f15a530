// The side view and its layer band.
#include "views/side_view.h"

#include <cstring>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"
#include "views/layout.h"
#include "views/top_view.h"

uint8_t band[64];

// The non-empty cells of a post cover the strip; written without a branch per
// cell so that the compiler does the 64 layers a vector at a time.
static void lay_post_over(uint8_t *__restrict over, const uint8_t *__restrict cells)
{
    for (int l = 0; l < 64; l++) over[l] = cells[l] != 0 ? cells[l] : over[l];
}

// Lays the slice's listed posts over the band, later posts covering earlier.
static void compose_slice(int s, uint8_t *composed)
{
    memcpy(composed, band, sizeof band);
    int turn = rotation;
    for (const int16_t *entry = postlists + startlist[s]; *entry != -1; entry++) {
        int p = (*entry + turn) & 1023;
        if (post_fill[p] == 0) continue;
        lay_post_over(composed, &volume[p * layer_count]);
    }
}

// The slices are composed first and then painted row after row, so that the
// window is written a row at a time rather than a column at a time.
void draw_slices(int first, int last)
{
    if (first < 0) first = 0;
    if (last > 127) last = 127;
    if (first > last) return;
    static uint8_t layer_rows[64][slice_count];  // [l][s]: slice s at layer l
    static uint8_t slice_column[64];               // the slice being composed, layer by layer
    for (int s = first; s <= last; s++) {
        compose_slice(s, slice_column);
        for (int l = 0; l < 64; l++) layer_rows[l][s] = slice_column[l];
    }
    for (int l = 0; l < 64; l++)
        for (int y = 16 + 2 * l; y <= 17 + 2 * l; y++)
            for (int s = first; s <= last; s++) put_pixel(192 + s, y, layer_rows[l][s]);
}

void draw_band_and_slices()
{
    for (uint32_t l = 0; l < 64; l++) band[l] = (layer_lo <= l && l <= layer_hi) ? range_color : 0;
    band[cur_layer] = current_layer_color;
    draw_slices(0, 127);
}

void redraw_views()
{
    draw_top_view();
    draw_band_and_slices();
}
