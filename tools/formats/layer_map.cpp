/*
 * Translates between the volume's layers and flat top-view pictures, with for_post_pixels linking
 * posts to pixels. map_top_view fills the shared tables and has to run before hidden_cells, which
 * reads the pixel counts; painting and taking a layer walk the lists directly.
 */
#include "tools/formats/layer_map.h"

#include <cstring>

#include "data/tables.h"
#include "data/volume.h"

int16_t pixel_post[map_pixels];
int post_pixel_count[post_count];
double post_center_x[post_count];
double post_center_v[post_count];

void map_top_view()
{
    for (int16_t &owner : pixel_post) owner = -1;
    for (int p = 0; p < post_count; p++) {
        long sum_x = 0, sum_v = 0;
        int count = 0;
        for_post_pixels(p, [&](int x, int v) {
            // If two posts list the same pixel, the higher post number stays here, though both
            // count it.
            pixel_post[v * top_view_size + x] = static_cast<int16_t>(p);
            sum_x += x;
            sum_v += v;
            count++;
        });
        post_pixel_count[p] = count;
        post_center_x[p] = count ? static_cast<double>(sum_x) / count : 0;
        post_center_v[p] = count ? static_cast<double>(sum_v) / count : 0;
    }
}

void paint_layer_picture(int layer, uint8_t *picture)
{
    memset(picture, 0, map_pixels);
    for (int p = 0; p < post_count; p++) {
        uint8_t k = cell(p, layer);
        for_post_pixels(p, [&](int x, int v) { picture[v * top_view_size + x] = k; });
    }
}

void take_layer_picture(int layer, const uint8_t *picture)
{
    for (int p = 0; p < post_count; p++) {
        int votes[256] = {};
        for_post_pixels(p, [&](int x, int v) { votes[picture[v * top_view_size + x]]++; });
        int best = 0;
        // Starting from best = 0 with a strict comparison lets the lower index win ties and gives
        // 0 without votes.
        for (int k = 1; k < 256; k++)
            if (votes[k] > votes[best]) best = k;
        set_cell(p, layer, static_cast<uint8_t>(best));
    }
}

int hidden_cells()
{
    int hidden = 0;
    for (int p = 0; p < post_count; p++)
        if (post_pixel_count[p] == 0) hidden += post_fill[p];
    return hidden;
}
