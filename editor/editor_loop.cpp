// The editor loop: every frame presents the picture, polls, and then acts on
// the queued keys (all of them, newest first) or, without keys, on the mouse
// or the deferred redraws.
#include <cstdint>

#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "editor/history.h"
#include "frame/ending.h"
#include "frame/framebuffer.h"
#include "frame/input.h"
#include "frame/scan_codes.h"
#include "views/layout.h"
#include "views/side_view.h"
#include "views/top_view.h"

void start_editor()
{
    cur_layer = layer_lo = layer_hi = 0;
    select_color(255);
    draw_top_view();
    draw_band_and_slices();
}

// After a change of the layer state or the rotation: with another key still
// waiting only the last key of the batch redraws, the others mark both views.
static void redraw_or_mark_stale()
{
    if (key_waiting()) {
        top_stale = 1;
        side_stale = 1;
    } else {
        redraw_views();
    }
}

static void turn(int step)
{
    rotation = (rotation + step) & 1023;
    redraw_or_mark_stale();
}

static void move_layers_up()
{
    if (layer_lo == 0) return;
    layer_lo--;
    cur_layer--;
    layer_hi--;
    redraw_or_mark_stale();
}

static void move_layers_down()
{
    if (layer_hi > 62) return;
    layer_lo++;
    cur_layer++;
    layer_hi++;
    redraw_or_mark_stale();
}

// Each fill is a step of its own, apart from a stroke still held.
static void fill_step(void (*tool)())
{
    end_step();
    tool();
    end_step();
}

// Undo and redo bring both views up to date as Left and Right do.
static void take_back(bool (*history_move)())
{
    if (history_move()) redraw_or_mark_stale();
}

static void run_key_command(int code)
{
    switch (code) {
    case scan_escape: exit_with_message(nullptr);
    case scan_1: turn(16); break;  // keys 1 and 2 turn as Left and Right do
    case scan_2: turn(-16); break;
    case scan_s: save_volume(output_file_name); break;
    case scan_l: fill_step(line_tool); break;
    case scan_c: fill_step(disc_tool); break;
    case scan_z: take_back(undo_step); break;
    case scan_y: take_back(redo_step); break;
    case scan_up: move_layers_up(); break;
    case scan_left: turn(16); break;
    case scan_right: turn(-16); break;
    case scan_down: move_layers_down(); break;
    default: break;  // every other code is taken and ignored
    }
}

static void key_step()
{
    while (key_waiting()) {
        int code = take_key() >> 8;
        if (code <= scan_down) run_key_command(code);
    }
}

// A fresh press picks the current layer; a held one spans the range from the
// current layer to the pointer's.
static void select_layers(int, int v)
{
    uint32_t layer = static_cast<uint32_t>(v / 2);
    if (prev_buttons == 0) {
        cur_layer = layer_lo = layer_hi = layer;
    } else if (layer < cur_layer) {
        layer_lo = layer;
        layer_hi = cur_layer;
    } else if (layer > cur_layer) {
        layer_lo = cur_layer;
        layer_hi = layer;
    }
    redraw_views();
}

static void pick_swatch(int x, int v)
{
    int y = v + top_view_row - palette_strip_region.y;
    select_color((y / swatch_size) * 64 + x / swatch_size);
}

static void click_top_view(int, int) { top_view_click(); }
static void click_side_view(int, int) { side_view_click(); }

static void set_rotation(int x, int)
{
    rotation = (x / swatch_size) * 16;
    redraw_views();
}

// A region of the screen and what a held button does there, given the
// pointer's column and view row.
struct MouseRule {
    ScreenRegion region;
    void (*action)(int x, int v);
};

// The regions in the order they are tested; the first that holds the pointer
// acts. The band column's left edge and the lower right panel take no press.
static const MouseRule mouse_rules[] = {
    {palette_strip_region, pick_swatch},
    {top_view_region, click_top_view},
    {{band_column_region.x + 1, band_column_region.y, band_column_region.width - 1,
      band_column_region.height},
     select_layers},
    {side_view_region, click_side_view},
    {rotation_strip_region, set_rotation},
};

static void mouse_step()
{
    int x = mouse_x, y = mouse_y, v = y - top_view_row;
    mouse_y = v;  // the handlers read the view row
    for (const MouseRule &rule : mouse_rules)
        if (rule.region.holds(x, y)) {
            rule.action(x, v);
            return;
        }
}

static void deferred_redraw()
{
    if (!top_stale && !side_stale) return;
    if (top_stale) draw_top_view();
    if (side_stale) draw_band_and_slices();
    top_stale = side_stale = 0;
}

void editor_step()
{
    prev_buttons = buttons;
    buttons = sampled_buttons;
    mouse_x = sampled_x;
    mouse_y = sampled_y;
    if (buttons == 0) end_step();  // a stroke ends when all buttons are up
    if (key_waiting()) key_step();
    else if (mouse_y >= top_view_row && buttons != 0) mouse_step();
    else deferred_redraw();
}

// Nothing a frame could do until input arrives: no button held or tapped, no
// key queued, no deferred redraw due.
static bool nothing_to_do()
{
    return sampled_buttons == 0 && tapped_buttons == 0 && !key_waiting() && !top_stale &&
           !side_stale;
}

void editor_frame()
{
    present_screen();
    if (frugal_mode && nothing_to_do()) wait_for_input();
    poll_input();
    lock_screen();
    editor_step();
}

void run_editor()
{
    start_editor();
    for (;;) editor_frame();
}
