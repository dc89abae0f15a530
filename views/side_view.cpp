// The side view and its layer band.
//
// What a slice shows at a layer is the cell of the last listed post (with a
// non-zero fill count) whose cell there is not 0, or else the band. The
// first part does not depend on the band, so it is kept for every slice
// between draws: `covered` holds that cell, or 0 where the band shows. A
// slice is composed again at the layers where a post it lists was written
// (found against a copy of the posts' cells as last composed), at every
// layer when the rotation changed or the tables were loaded again. The
// window pixels of every layer's row are kept too, made from `covered`, the
// band and the palette at the current scale, as window pixels and as one
// value a slice: a slice's pixels are made again at the layers where its
// composition changed, a layer's row where the band changed there,
// everything when the palette or the scale changed. Drawing copies those
// rows into the window, widening the values where the window allows.
#include "views/side_view.h"

#include <immintrin.h>

#include <cstring>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"
#include "views/layout.h"
#include "views/top_view.h"

uint8_t band[64];

// covered[s][l]: the cell slice s shows at layer l, 0 for the band.
alignas(64) static uint8_t covered[slice_count][64];
static uint64_t stale_layers[slice_count];  // bit l set: covered[s][l] may be out of date

// The cache's keys: the tables, the rotation and the volume it was composed
// from, with each post's mark, cells and whether its fill count was not 0.
static bool keyed;
static uint32_t keyed_geometry;
static int32_t keyed_rotation;
static uint32_t keyed_volume;
static uint32_t keyed_posts[post_count];
alignas(64) static uint8_t keyed_cells[volume_size];
static bool keyed_filled[post_count];
static uint64_t shown_layers[post_count];  // post_layers as keyed, 0 where the fill count was 0

// side_rows[l][rows_shift + s * n + j]: the window pixels of slice s at
// layer l, n the scale they were made for (rows_scale). The shift puts each
// pixel at the place in its 64-byte line that it has in the window's, so
// that a row is copied line for line. A row is 25 cache lines long, so
// that the layers' rows fall into different sets of the cache.
static constexpr long side_row_length = 400;
static_assert(side_row_length >= 15 + slice_count * 3 && side_row_length * 4 / 64 % 2 == 1);
alignas(64) static uint32_t side_rows[64][side_row_length];
// side_values[l][value_pad + s]: the same pixels, one value a slice, from
// which a window that widens rows (frame/framebuffer.h) takes long ranges of
// slices: half or a third of the bytes to read. The pads keep the values
// read around a row's readable; a row is an odd number of cache lines long.
static constexpr long value_pad = 16, value_row_length = 176;
static_assert(value_row_length >= 2 * value_pad + slice_count &&
              value_row_length * 4 / 64 % 2 == 1);
alignas(64) static uint32_t side_values[64][value_row_length];
static bool column_made[slice_count];
static long rows_scale, rows_shift;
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

// Bit p % 64 of written[p / 64] set where post p was written since it was
// keyed.
static void find_written(uint64_t *written)
{
    for (int first = 0; first < post_count; first += 16) {
        if (!posts_written(first)) continue;
        for (int p = first; p < first + 16; p++)
            written[p / 64] |= static_cast<uint64_t>(keyed_posts[p] != post_marks[p]) << p % 64;
    }
}

// find_written with sixteen marks compared at a time.
[[gnu::target("avx512f")]] static void find_written_wide(uint64_t *written)
{
    for (int w = 0; w < post_count / 64; w++)
        for (int j = 0; j < 4; j++) {
            int p = 64 * w + 16 * j;
            __m512i a = _mm512_loadu_si512(keyed_posts + p), b = _mm512_loadu_si512(post_marks + p);
            written[w] |= static_cast<uint64_t>(_mm512_cmpneq_epu32_mask(a, b)) << 16 * j;
        }
}

// Asked while static objects are made, so the processor's features are
// read first.
static bool has_wide_compares()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
bool wide_compares = has_wide_compares();

// Bit l set where a[l] differs from b[l], sixteen layers at a time.
static uint64_t changed_layers(const uint8_t *a, const uint8_t *b)
{
    uint64_t same = 0;
    for (int w = 0; w < 64; w += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + w));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + w));
        same |=
            static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))))
            << w;
    }
    return ~same;
}

// The layers where post p's cells changed since it was keyed (every layer
// when its fill count became 0 or stopped being 0); keys it anew.
static uint64_t layers_written(int p)
{
    uint8_t *kept = &keyed_cells[p * layer_count];
    const uint8_t *cells = &volume[p * layer_count];
    bool filled = post_fill[p] != 0;
    uint64_t layers = keyed_filled[p] != filled ? ~0ull : changed_layers(cells, kept);
    memcpy(kept, cells, layer_count);
    keyed_filled[p] = filled;
    shown_layers[p] = filled ? post_layers[p] : 0;
    keyed_posts[p] = post_marks[p];
    return layers;
}

// Marks the layers of the slices that list post p as stale where its cells
// changed.
static void post_written(int p)
{
    uint64_t layers = layers_written(p);
    if (layers == 0) return;
    for (int k = 0; k < 2; k++)
        for (uint64_t named = slices_naming[(p - rotation) & 1023][k]; named != 0;
             named &= named - 1)
            stale_layers[64 * k + __builtin_ctzll(named)] |= layers;
}

// post_written for every post written since the slices were keyed: only
// the last one written when the volume's mark moved on by one.
static void find_stale_layers()
{
    if (volume_mark - keyed_volume == 1 && last_written_post >= 0) {
        post_written(last_written_post);
        return;
    }
    uint64_t written[post_count / 64] = {};
    if (wide_compares) find_written_wide(written);
    else find_written(written);
    for (int w = 0; w < post_count / 64; w++)
        for (uint64_t bits = written[w]; bits != 0; bits &= bits - 1)
            post_written(64 * w + __builtin_ctzll(bits));
}

// Finds what changed since the slices were composed.
static void check_cache()
{
    static_assert(slice_count == 128 && post_count % 64 == 0);
    bool all = !keyed || keyed_geometry != geometry_mark || keyed_rotation != rotation;
    if (!keyed || keyed_geometry != geometry_mark) index_postlists();
    if (!keyed) {
        for (int p = 0; p < post_count; p++) layers_written(p);
    } else if (keyed_volume != volume_mark) {
        find_stale_layers();
    }
    if (all)
        for (uint64_t &layers : stale_layers) layers = ~0ull;
    keyed = true;
    keyed_volume = volume_mark;
    keyed_geometry = geometry_mark;
    keyed_rotation = rotation;
}

// The post's cells fill the layers still open, those where shown is 0;
// without a branch per cell, so that the compiler does 16 layers at a time.
static void fill_open_layers(uint8_t *__restrict shown, const uint8_t *__restrict cells)
{
    for (int l = 0; l < 64; l++) shown[l] |= cells[l] & (shown[l] == 0 ? 0xff : 0);
}

// What slice s shows at the layers of `open`, into shown (0 there before):
// from the back of its list, where the first post met with a cell at a
// layer is the last one in drawing order, so it shows there. Few layers are
// taken cell by cell, all of them 16 at a time.
static void compose_layers(int s, uint64_t open, uint8_t *shown)
{
    bool every = open == ~0ull;
    int turn = rotation;
    for (const int16_t *entry = list_end[s]; open != 0 && entry-- > postlists + startlist[s];) {
        int p = (*entry + turn) & 1023;
        uint64_t adds = shown_layers[p] & open;
        if (adds == 0) continue;
        open &= ~adds;
        const uint8_t *cells = &volume[p * layer_count];
        if (every) fill_open_layers(shown, cells);
        else
            for (; adds != 0; adds &= adds - 1)
                shown[__builtin_ctzll(adds)] = cells[__builtin_ctzll(adds)];
    }
}

static void make_pixels(int l, int s);

// Composes the stale layers of slice s. A column already made is made
// again only at the layers that changed.
static void compose_slice(int s)
{
    alignas(64) uint8_t shown[64];
    uint64_t stale = stale_layers[s];
    memcpy(shown, covered[s], sizeof shown);
    for (uint64_t bits = stale; bits != 0; bits &= bits - 1) shown[__builtin_ctzll(bits)] = 0;
    compose_layers(s, stale, shown);
    uint64_t changed = changed_layers(shown, covered[s]);
    memcpy(covered[s], shown, sizeof shown);
    stale_layers[s] = 0;
    if (column_made[s])
        for (; changed != 0; changed &= changed - 1) make_pixels(__builtin_ctzll(changed), s);
}

// The window pixels of slice s at layer l, at rows_scale n.
template <long n>
static inline void make_pixels_at(int l, int s)
{
    uint8_t c = covered[s][l];
    uint32_t v = palette_pixels[c != 0 ? c : band[l]];
    for (long j = 0; j < n; j++) side_rows[l][rows_shift + s * n + j] = v;
    side_values[l][value_pad + s] = v;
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
    long shift = (reinterpret_cast<uintptr_t>(blocks.origin) / 4 + side_view_region.x * n) % 16;
    if (rows_scale != n || rows_shift != shift ||
        memcmp(rows_palette, palette_pixels, sizeof rows_palette) != 0) {
        rows_scale = n;
        rows_shift = shift;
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
        for (int i = 0; i < count; i++)
            values[i] = side_rows[l][rows_shift + (first + i) * rows_scale];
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
        if (stale_layers[s] != 0) compose_slice(s);
        if (!column_made[s]) make_column(s);
    }
    long n = rows_scale;
    if (blocks.size != n || side_view_region.x + last + 1 > static_cast<long>(blocks.columns) ||
        side_view_region.bottom() + 1 > static_cast<long>(blocks.rows)) {
        put_clipped_slices(first, last);
        return;
    }
    long stride = blocks.stride, width = (last - first + 1) * n;
    uint32_t *to = blocks.origin + (side_view_region.y * stride + side_view_region.x + first) * n;
    // Rows of a few slices (a paint stroke's) copy faster as window pixels.
    if (width > 64 && window_widens_rows())
        widen_to_window_rows(to, stride, side_values[0] + value_pad + first, value_row_length,
                             last - first + 1, 2 * n, layer_count);
    else
        copy_to_window_lines(to, stride, side_rows[0] + rows_shift + first * n, side_row_length,
                             width, 2 * n, layer_count);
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
