/*
 * Defines the editor's shared globals once; static storage starts them zeroed.
 */
#include "editor/editor_state.h"

int32_t cur_color;
uint32_t cur_layer;
uint32_t layer_lo;
uint32_t layer_hi;
int32_t rotation;
int32_t mouse_x;
int32_t mouse_y;
int32_t buttons;
int32_t prev_buttons;
uint8_t top_stale;
uint8_t side_stale;
