// The top view as a picture of the volume: at rotation 0 screen-post p shows
// post p, so every pixel that post p's list names stands for post p. Layer
// pictures are 160 x 160 palette indices, pixel (x, v) at v * 160 + x, v the
// view row (0 at the top).
#pragma once
#include <cstdint>

#include "data/constants.h"
#include "data/tables.h"

constexpr int map_pixels = top_view_size * top_view_size;

extern int16_t pixel_post[map_pixels];    // post that the pixel stands for, -1 none
extern int post_pixel_count[post_count];  // top-view pixels of each post
extern double post_center_x[post_count];  // mean column of the post's pixels
extern double post_center_v[post_count];  // mean view row of the post's pixels

// Calls visit(x, v) for every top-view pixel of post p's list (the pixels of
// post p at rotation 0), passing over entries outside the top view.
template <typename Visit>
void for_post_pixels(int p, Visit visit)
{
    for (const uint16_t *a = postscreens + screen_starts[p]; *a != 0; a++) {
        int x = *a % logical_width, v = *a / logical_width - top_view_row;
        if (x < top_view_size && v >= 0 && v < top_view_size) visit(x, v);
    }
}

// Builds the tables above from postscreens; entries naming pixels outside the
// top view are passed over.
void map_top_view();

// Each post's pixels in its cell at `layer`; pixels of no post get 0.
void paint_layer_picture(int layer, uint8_t *picture);
// Sets `layer` of every post to the index that most of its pixels hold (0,
// empty, counts as one of them; a tie goes to the lower index). A post without
// pixels gets 0.
void take_layer_picture(int layer, const uint8_t *picture);
// Non-empty cells of posts that own no pixel and so appear in no picture.
int hidden_cells();
