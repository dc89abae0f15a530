// The editor state: plain globals shared by the views, the volume's range
// fill and the tools, all zero when the program starts.
#pragma once
#include <cstdint>

extern int32_t cur_color;   // 0..255 selected palette index, 0 erases; only select_color writes it
extern uint32_t cur_layer;  // 0..63 layer the top view shows; layer_lo <= cur_layer <= layer_hi
extern uint32_t layer_lo;   // 0..63 first layer of the range, inclusive
extern uint32_t layer_hi;   // 0..63 last layer of the range, inclusive
extern int32_t
    rotation;  // multiple of 16 in 0..1008; screen-post i shows post (i + rotation) & 1023
extern int32_t mouse_x;  // 0..319 pointer column of this frame
extern int32_t mouse_y;  // 0..199 pointer row; the view row (row - 16) while the mouse step runs
extern int32_t buttons;  // SDL button mask of this frame: 1 left, 2 middle, 4 right
extern int32_t prev_buttons;  // buttons of the previous frame
extern uint8_t top_stale;     // 1: the top view is to be redrawn
extern uint8_t side_stale;    // 1: the side view and its band are to be redrawn
