// The top view: the current layer of every post, each screen-post painted
// through its postscreens list; screen-post i shows post (i + rotation) & 1023.
#pragma once

void draw_top_view();
void draw_top_post(int post);
