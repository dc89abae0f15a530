/*
 * Puts the program's frame and views on SDL's dummy video driver and copies the picture out as RGB
 * bytes. open_offscreen_window comes first, since it sets the screen size that window_rgb walks.
 * draw_start_screen checks neither argument, so screen_state_error has to pass them beforehand.
 */
#include "tools/render/screen_render.h"

#include <cstdlib>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "frame/files.h"
#include "frame/framebuffer.h"
#include "frame/startup.h"
#include "views/layout.h"
#include "views/side_view.h"

bool open_offscreen_window(int n)
{
    // SDL reads this when its video starts, so it is set before start_frame; the 1 replaces a
    // value already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    scale = n;
    screen_width = logical_width * n;
    screen_height = logical_height * n;
    return start_frame();
}

void draw_start_screen(int layer, int turn)
{
    start_editor();
    // Set after start_editor, so that start-up's own values do not replace these.
    cur_layer = layer_lo = layer_hi = static_cast<uint32_t>(layer);
    rotation = turn;
    redraw_views();
}

std::vector<uint8_t> window_rgb()
{
    std::vector<uint8_t> rgb(static_cast<size_t>(screen_width) * screen_height * 3);
    size_t i = 0;
    for (int y = 0; y < screen_height; y++)
        for (int x = 0; x < screen_width; x++) {
            uint32_t v = window_pixel(x, y);
            rgb[i++] = static_cast<uint8_t>(v >> 16);
            rgb[i++] = static_cast<uint8_t>(v >> 8);
            rgb[i++] = static_cast<uint8_t>(v);
        }
    return rgb;
}

std::string screen_state_error(long layer, long turn)
{
    if (layer < 0 || layer > 63) return "the layer must be 0..63, not " + std::to_string(layer);
    if (turn < 0 || turn > 1008 || turn % 16 != 0)
        return "the rotation must be a multiple of 16 in 0..1008, not " + std::to_string(turn);
    return "";
}
