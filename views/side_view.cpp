// The side view and its layer band.
//
// What a slice shows at a layer is the cell of the last listed post (with a
// non-zero fill count) whose cell there is not 0, or else the band. The
// first part does not depend on the band, so it is kept for every slice
// between draws: `covered` holds that cell, or 0 where the band shows. A
// slice is composed again when a post it lists was written, when the
// rotation changed, or when the tables were loaded again. The window pixels
// of every layer's row are kept too, made from `covered`, the band and the
// palette at the current scale: a slice's column is made again when the
// slice was composed again, a layer's row where the band changed there,
// everything when the palette or the scale changed. Drawing copies those
// rows into the window.
#include "views/side_view.h"

#include <cstring>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"
#include "views/layout.h"
#include "views/top_view.h"

uint8_t band[64];

static uint8_t covered[64]
                      [slice_count];  // [l][s]: the cell slice s shows at layer l, 0 for the band
static bool composed[slice_count];    // covered holds slice s as it is now

// The cache's keys: the tables, the rotation and the volume it was composed from.
static bool keyed;
static uint32_t keyed_geometry;
static int32_t keyed_rotation;
static uint32_t keyed_volume;
static uint32_t keyed_posts[post_count];

// side_rows[l][s * n + j]: the window pixels of slice s at layer l, n the
// scale they were made for (rows_scale).
static uint32_t side_rows[64][slice_count * 3];
static bool column_made[slice_count];
static long rows_scale;
static uint8_t rows_band[64];
static uint32_t rows_palette[256];

// For each screen-post, a bit for each slice whose list names it.
static uint64_t slices_naming[1024][slice_count / 64];
static const int16_t *list_end[slice_count];  // the -1 that ends slice s's list

static void index_postlists()
{
    memset(slices_naming, 0, sizeof slices_naming);
    for (int s = 0; s < slice_count; s++) {
        const int16_t *entry = postlists + startlist[s], *end = postlists + postlists_count;
        for (; entry < end && *entry != -1; entry++)
            slices_naming[*entry & 1023][s / 64] |= 1ull << (s % 64);
        list_end[s] = entry;
    }
}

// Whether any of the 16 posts from `first` on was written since it was
// keyed: four stores' worth of marks compared at a time.
static inline bool posts_written(int first)
{
    typedef uint32_t FourMarks __attribute__((vector_size(16)));
    FourMarks differ = {};
    for (int p = first; p < first + 16; p += 4) {
        FourMarks a, b;
        memcpy(&a, keyed_posts + p, sizeof a);
        memcpy(&b, post_marks + p, sizeof b);
        differ |= a ^ b;
    }
    return (differ[0] | differ[1] | differ[2] | differ[3]) != 0;
}

// Finds what changed since the slices were composed.
static void check_cache()
{
    bool all = !keyed || keyed_geometry != geometry_mark || keyed_rotation != rotation;
    if (!keyed || keyed_geometry != geometry_mark) index_postlists();
    uint64_t stale[2] = {};  // a bit for each slice
    static_assert(slice_count == 128);
    if (!keyed || keyed_volume != volume_mark) {
        int turn = rotation;
        for (int first = 0; first < post_count; first += 16) {
            if (keyed && !posts_written(first)) continue;
            for (int p = first; p < first + 16; p++) {
                if (keyed && keyed_posts[p] == post_marks[p]) continue;
                keyed_posts[p] = post_marks[p];
                for (int w = 0; w < 2; w++) stale[w] |= slices_naming[(p - turn) & 1023][w];
            }
        }
        keyed_volume = volume_mark;
    }
    if (all) memset(composed, 0, sizeof composed);
    for (int w = 0; w < 2; w++)
        for (uint64_t bits = stale[w]; bits != 0; bits &= bits - 1)
            composed[64 * w + __builtin_ctzll(bits)] = false;
    keyed = true;
    keyed_geometry = geometry_mark;
    keyed_rotation = rotation;
}

// The post's cells fill the layers still open, those where shown is 0;
// without a branch per cell, so that the compiler does 16 layers at a time.
static void fill_open_layers(uint8_t *__restrict shown, const uint8_t *__restrict cells)
{
    for (int l = 0; l < 64; l++) shown[l] |= cells[l] & (shown[l] == 0 ? 0xff : 0);
}

// Composes slice s from the back of its list: the first post met with a
// cell at a layer is the last one in drawing order, so it shows there.
static void compose_slice(int s)
{
    uint8_t shown[64] = {};
    uint64_t open = ~0ull;  // the layers no post has covered yet
    int turn = rotation;
    for (const int16_t *entry = list_end[s]; open != 0 && entry-- > postlists + startlist[s];) {
        int p = (*entry + turn) & 1023;
        uint64_t adds = post_fill[p] != 0 ? post_layers[p] & open : 0;
        if (adds == 0) continue;
        open &= ~adds;
        fill_open_layers(shown, &volume[p * layer_count]);
    }
    for (int l = 0; l < 64; l++) covered[l][s] = shown[l];
    composed[s] = true;
    column_made[s] = false;
}

// The window pixels of slice s at layer l, at rows_scale n.
template <long n>
static inline void make_pixels_at(int l, int s)
{
    uint8_t c = covered[l][s];
    uint32_t v = palette_pixels[c != 0 ? c : band[l]];
    for (long j = 0; j < n; j++) side_rows[l][s * n + j] = v;
}

static void make_pixels(int l, int s)
{
    switch (rows_scale) {
    case 1: make_pixels_at<1>(l, s); break;
    case 2: make_pixels_at<2>(l, s); break;
    default: make_pixels_at<3>(l, s); break;
    }
}

// Forgets every column when the palette or the scale changed; makes the
// columns' pixels again at the layers where the band changed.
static void check_rows()
{
    long n = blocks.size <= 3 ? blocks.size : 1;
    if (rows_scale != n || memcmp(rows_palette, palette_pixels, sizeof rows_palette) != 0) {
        rows_scale = n;
        memcpy(rows_band, band, sizeof band);
        memcpy(rows_palette, palette_pixels, sizeof rows_palette);
        memset(column_made, 0, sizeof column_made);
        return;
    }
    if (memcmp(rows_band, band, sizeof band) == 0) [[likely]]
        return;
    for (int l = 0; l < 64; l++) {
        if (rows_band[l] == band[l]) [[likely]]
            continue;
        rows_band[l] = band[l];
        for (int s = 0; s < slice_count; s++)
            if (column_made[s]) make_pixels(l, s);
    }
}

template <long n>
static void make_column_at(int s)
{
    for (int l = 0; l < 64; l++) make_pixels_at<n>(l, s);
}

// make_pixels at every layer, with the scale known to the compiler.
static void make_column(int s)
{
    switch (rows_scale) {
    case 1: make_column_at<1>(s); break;
    case 2: make_column_at<2>(s); break;
    default: make_column_at<3>(s); break;
    }
    column_made[s] = true;
}

// Slices first..last where a layer's rows reach past the surface: through
// put_run, which clips.
static void put_clipped_slices(int first, int last)
{
    uint32_t values[slice_count];
    int count = last - first + 1;
    for (int l = 0; l < layer_count; l++) {
        for (int i = 0; i < count; i++) values[i] = side_rows[l][(first + i) * rows_scale];
        put_run(PixelRun{static_cast<uint16_t>(side_view_region.x + first),
                         static_cast<uint16_t>(side_view_region.y + 2 * l),
                         static_cast<uint16_t>(count)},
                2, values);
    }
}

void draw_slices(int first, int last)
{
    if (first < 0) first = 0;
    if (last > slice_count - 1) last = slice_count - 1;
    if (first > last) return;
    check_cache();
    check_rows();
    for (int s = first; s <= last; s++) {
        if (!composed[s]) compose_slice(s);
        if (!column_made[s]) make_column(s);
    }
    long n = rows_scale;
    if (blocks.size != n || side_view_region.x + last + 1 > static_cast<long>(blocks.columns) ||
        side_view_region.bottom() + 1 > static_cast<long>(blocks.rows)) {
        put_clipped_slices(first, last);
        return;
    }
    long stride = blocks.stride, width = (last - first + 1) * n;
    copy_to_window_rows(
        blocks.origin + (side_view_region.y * stride + side_view_region.x + first) * n, stride,
        side_rows[0] + first * n, slice_count * 3, width, 2 * n, layer_count);
}

void draw_band_and_slices()
{
    for (uint32_t l = 0; l < 64; l++) band[l] = (layer_lo <= l && l <= layer_hi) ? range_color : 0;
    band[cur_layer] = current_layer_color;
    draw_slices(0, slice_count - 1);
}

void redraw_views()
{
    draw_top_view();
    draw_band_and_slices();
}
