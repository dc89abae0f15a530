// The top-view tools: paint or pick one post, fill a diameter or a disc.
// Posts lie in 64 groups of 16, a group one radius, position 0 innermost;
// group g + 32 is the opposite radius.
#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

void top_view_click()
{
    int sp = radials[mouse_x * top_view_size + mouse_y];
    if (sp == -1) return;
    int p = (sp + rotation) & 1023;
    if (buttons & 1) {
        fill_post_range(p, layer_lo, layer_hi, static_cast<uint8_t>(cur_color));
        draw_top_post(p);
        side_stale = 1;
    } else {
        select_color(cell(p, cur_layer));
    }
}

// The screen-post under the pointer for the fill keys, which run from the key
// step and find the logical row in mouse_y: -1 for a pixel showing no post,
// -2 for a pointer outside the top view.
static int screen_post_for_fill()
{
    int x = mouse_x, v = mouse_y - 16;
    if (x > 159 || v < 0 || v > 159) return -2;
    return radials[x * top_view_size + v];
}

void line_tool()
{
    int sp = screen_post_for_fill();
    if (sp == -1) return;
    if (sp >= 0) {
        int p = (sp + rotation) & 1023;
        int g = p & 0x3f0, r = p & 15, o = (g + 512) & 1023;
        for (int i = 0; i <= r; i++) {
            fill_post_range(g + i, layer_lo, layer_hi, static_cast<uint8_t>(cur_color));
            fill_post_range(o + i, layer_lo, layer_hi, static_cast<uint8_t>(cur_color));
        }
    }
    redraw_views();
}

void disc_tool()
{
    int sp = screen_post_for_fill();
    if (sp == -1) return;
    if (sp >= 0) {
        int r = sp & 15;
        for (int k = 0; k < 64; k++)
            for (int i = 0; i <= r; i++)
                fill_post_range(16 * k + i, layer_lo, layer_hi, static_cast<uint8_t>(cur_color));
    }
    redraw_views();
}
