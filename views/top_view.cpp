// The top view, painted from the postscreens lists.
#include "views/top_view.h"

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"

// Paints the list that starts at `entry` in colour k; returns the entry
// after its ending 0.
static const uint16_t *paint_list(const uint16_t *entry, int k)
{
    for (unsigned a = *entry++; a != 0; a = *entry++) put_pixel(a % 320, a / 320, k);
    return entry;
}

void draw_top_view()
{
    const uint16_t *entry = postscreens;
    for (int i = 0; i < 1024; i++) {
        int p = (i + rotation) & 1023;
        entry = paint_list(entry, cell(p, cur_layer));
    }
}

void draw_top_post(int post)
{
    int k = cell(post, cur_layer);
    int i = (post - rotation) & 1023;
    paint_list(postscreens + screen_starts[i], k);
}
