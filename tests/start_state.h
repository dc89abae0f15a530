// The editor state and the input sample as they are when the program starts
// (all zero), for the in-process tests and the fuzz targets, which run many
// starts in one process.
#pragma once
#include <cstring>

#include "editor/editor_state.h"
#include "editor/history.h"
#include "frame/input.h"
#include "views/side_view.h"

inline void clear_editor_state()
{
    cur_color = 0;
    cur_layer = layer_lo = layer_hi = 0;
    rotation = 0;
    mouse_x = mouse_y = buttons = prev_buttons = 0;
    top_stale = side_stale = 0;
    key_queue.clear();
    sampled_x = sampled_y = sampled_buttons = tapped_buttons = 0;
    memset(band, 0, sizeof band);
    clear_history();
    history_budget = history_default_budget;
}
