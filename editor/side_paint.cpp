// Painting in the side view: the pointer names a slice and a layer; the cell
// worked on is the one the slice shows there, the last listed post with a
// non-empty cell at that layer. No cell is ever created here.
#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

static const int16_t *slice_list(int s) { return postlists + startlist[s]; }

static void erase_across_slice(int s, int l)
{
    for (const int16_t *entry = slice_list(s); *entry != -1; entry++) {
        int p = (*entry + rotation) & 1023;
        if (cell(p, l) != 0) set_cell(p, l, 0);
    }
    if (static_cast<uint32_t>(l) == cur_layer) draw_top_view();
    draw_slices(s - 4, s + 4);
}

// The post whose cell slice s shows at layer l, or -1 when it shows the band.
static int shown_post(int s, int l)
{
    int shown = -1;
    for (const int16_t *entry = slice_list(s); *entry != -1; entry++) {
        int p = (*entry + rotation) & 1023;
        if (cell(p, l) != 0) shown = p;
    }
    return shown;
}

void side_view_click()
{
    int s = mouse_x - 192, l = mouse_y / 2;
    if (cur_color == 0 && (buttons & 1)) {
        erase_across_slice(s, l);
        return;
    }
    int p = shown_post(s, l);
    if (buttons & 2) {
        if (p >= 0) select_color(cell(p, l));
        return;
    }
    if (p < 0 || cell(p, l) == cur_color) return;
    set_cell(p, l, static_cast<uint8_t>(cur_color));
    if (static_cast<uint32_t>(l) == cur_layer) draw_top_post(p);
    draw_slices(s - 4, s + 4);
}
