// Where the benchmarks hold the left button over a post of the top view.
#pragma once
#include "data/constants.h"

// The first top-view pixel right of the view's centre (the centre is the hub
// and shows no post) that shows a screen-post, as (x, logical row);
// `screen_post(x, v)` gives the screen-post of top-view pixel (x, v), -1 for
// none. False when no pixel there shows one.
template <class ScreenPost>
bool held_post_pixel(ScreenPost screen_post, int *x, int *y)
{
    int v = top_view_size / 2;
    for (int px = top_view_size / 2; px < top_view_size; px++)
        if (screen_post(px, v) >= 0) {
            *x = px;
            *y = top_view_row + v;
            return true;
        }
    return false;
}
