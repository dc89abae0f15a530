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
uint8_t strip[64];

// Lays the slice's listed posts over the band, later posts covering earlier.
static void compose_slice(int s)
{
    memcpy(strip, band, sizeof strip);
    for (const int16_t *entry = postlists + startlist[s]; *entry != -1; entry++) {
        int p = (*entry + rotation) & 1023;
        if (post_fill[p] == 0) continue;
        for (int l = 0; l < 64; l++)
            if (cell(p, l) != 0) strip[l] = cell(p, l);
    }
}

void draw_slices(int first, int last)
{
    if (first < 0) first = 0;
    if (last > 127) last = 127;
    for (int s = first; s <= last; s++) {
        compose_slice(s);
        for (int l = 0; l < 64; l++) {
            put_pixel(192 + s, 16 + 2 * l, strip[l]);
            put_pixel(192 + s, 17 + 2 * l, strip[l]);
        }
    }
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
