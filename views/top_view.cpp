// The top view, painted from the postscreens lists.
//
// Both operations paint what one put_pixel per list entry would, but from
// two indexes built from postscreens whenever the tables are loaded:
// - for draw_top_post, each list as runs of pixels along a row;
// - for draw_top_view, the runs of each logical row with, for every pixel,
//   the screen-post whose colour it ends up in: the last list that names it,
//   since the walk paints the lists in order and a later list's pixel
//   covers an earlier one's.
// Entries that name a pixel below the logical screen are dropped, as
// put_pixel drops them. Where the machine has masked stores and the whole
// logical screen lies on the surface, both write the runs as spans of
// sixteen window pixels (frame/framebuffer.h), one masked store a window
// row each (draw_top_post's of eight pixels for a span that has no more
// than eight). draw_top_view also keeps the pixel values it wrote, span after
// span (or run after run at the current scale), and writes them again
// while the tables, the rotation, the layer, the volume, the palette and
// the scale are those they were made from; after a change it makes again
// only the values of the screen-posts whose colour changed, while they are
// few.
#include "views/top_view.h"

#include <algorithm>
#include <cstring>

#include "data/tables.h"
#include "data/volume.h"
#include "editor/editor_state.h"
#include "frame/framebuffer.h"

static constexpr long logical_pixels = logical_width * logical_height;
static constexpr uint16_t no_owner = 0xffff;

static uint32_t indexed_mark;  // geometry_mark the indexes were built from; 0 before any
static bool indexed;

static PixelRun list_runs[65536];      // the runs of every list, list after list
static uint32_t list_first_run[1025];  // list i's runs: list_first_run[i] up to [i + 1]

static PixelRun view_runs[logical_pixels / 2];  // every listed pixel, row after row
static long view_run_count;
static uint16_t
    view_owners[logical_pixels];  // the screen-post of each pixel of view_runs, in order

static void index_lists()
{
    size_t n = screen_starts[1024];
    long count = 0;
    for (int i = 0; i < 1024; i++) {
        long first = count;
        list_first_run[i] = static_cast<uint32_t>(first);
        for (size_t e = screen_starts[i]; e < n && postscreens[e] != 0; e++) {
            unsigned a = postscreens[e], x = a % logical_width, y = a / logical_width;
            if (y >= logical_height) continue;
            PixelRun *last = count > first ? &list_runs[count - 1] : nullptr;
            if (last && last->y == y && last->x + last->length == x) last->length++;
            else  // one run at most an entry, and there are at most 65,535 entries
                list_runs[count++] =
                    PixelRun{static_cast<uint16_t>(x), static_cast<uint16_t>(y), 1};
        }
    }
    list_first_run[1024] = static_cast<uint32_t>(count);
}

static uint16_t owner[logical_pixels];  // the screen-post each logical pixel shows, or no_owner

static void index_view()
{
    for (uint16_t &o : owner) o = no_owner;
    size_t n = screen_starts[1024], e = 0;
    for (uint16_t i = 0; i < 1024 && e < n; i++, e++)
        for (; e < n && postscreens[e] != 0; e++)
            if (postscreens[e] < logical_pixels) owner[postscreens[e]] = i;
    view_run_count = 0;
    long pixels = 0;
    for (long a = 0; a < logical_pixels; a++) {
        if (owner[a] == no_owner) continue;
        PixelRun *last = view_run_count > 0 ? &view_runs[view_run_count - 1] : nullptr;
        if (last && last->y * long{logical_width} + last->x + last->length == a &&
            a % logical_width != 0)
            last->length++;
        else
            view_runs[view_run_count++] = PixelRun{static_cast<uint16_t>(a % logical_width),
                                                   static_cast<uint16_t>(a / logical_width), 1};
        view_owners[pixels++] = owner[a];
    }
}

// Where the window can take them, both operations write spans of sixteen
// window pixels instead of runs, cut again whenever the tables, the surface
// or the scale change: each list's runs as spans, and view_runs as spans on
// 64-byte boundaries of the window, with the screen-post of every pixel.
static bool spans_cut;
static uint32_t spans_geometry;     // indexed_mark the spans were cut from
static unsigned long spans_blocks;  // blocks_mark they were cut at

static constexpr long list_span_room = 81920;  // runs of 65,535 entries at scale 3
static WindowSpan list_spans[list_span_room];
static long list_first_span[1025];  // list i's spans: list_first_span[i] up to [i + 1]
static long list_wide_span[1024];   // list i's first span with pixels past its eighth
static SpanFiller list_filler;      // nullptr when the lists are written as runs

static constexpr long view_span_room = 12800;  // 200 rows of 61 spans at scale 3
static WindowSpan view_spans[view_span_room];
static long view_span_count;  // -1 when the view is written as runs
// The screen-post of each pixel of the spans, unowned where it shows none.
static constexpr uint16_t unowned = 1024;
static uint16_t span_owners[view_span_room * 16];
// Values kept a span: one a logical pixel (8) where the window takes them
// so, one a window pixel (16) otherwise; and the phase of each span then.
static long span_slots = 16;
static uint8_t span_phases[view_span_room];

static uint16_t owner_of(long x, long y)
{
    return x >= 0 && x < logical_width && owner[y * logical_width + x] != no_owner
               ? owner[y * logical_width + x]
               : unowned;
}

static bool narrow_span(WindowSpan span) { return span.mask < 256; }

// Each list's spans with the narrow ones first, for the filler's two loops.
static void cut_list_spans()
{
    long made = 0;
    bool usable = true;
    for (int i = 0; i < 1024; i++) {
        list_first_span[i] = made;
        long got =
            cut_spans(list_runs + list_first_run[i], list_first_run[i + 1] - list_first_run[i],
                      false, list_spans + made, list_span_room - made);
        usable = got >= 0;
        if (!usable) break;
        WindowSpan *first = list_spans + made;
        list_wide_span[i] = std::partition(first, first + got, narrow_span) - list_spans;
        made += got;
    }
    list_first_span[1024] = made;
    list_filler = usable ? span_filler() : nullptr;
}

// The screen-post of each of a span's values.
static void own_window_pixels(long k, long n, long stride)
{
    int phase = span_slots == 8 ? span_phase(view_spans[k]) : 0;
    span_phases[k] = static_cast<uint8_t>(phase);
    for (long i = 0; i < span_slots; i++) span_owners[k * span_slots + i] = unowned;
    for (long j = 0; j < 16; j++) {
        long p = view_spans[k].offset + j, row = p / stride, column = p % stride;
        long slot = span_slots == 8 ? (j + phase) / n : j;
        if (view_spans[k].mask >> j & 1)
            span_owners[k * span_slots + slot] = owner_of(column / n, row / n);
    }
}

// The places in span_values of each screen-post's pixels: slots[first_slot[i]]
// up to slots[first_slot[i + 1]], in order.
static uint32_t first_slot[1025];
static uint32_t slots[view_span_room * 16];

static long slot_count() { return view_span_count * span_slots; }

static void list_slots()
{
    uint32_t counts[unowned + 1] = {};
    for (long k = 0; k < slot_count(); k++) counts[span_owners[k]]++;
    first_slot[0] = 0;
    for (int i = 0; i < 1024; i++) first_slot[i + 1] = first_slot[i] + counts[i];
    uint32_t next[1024];
    memcpy(next, first_slot, sizeof next);
    for (long k = 0; k < slot_count(); k++)
        if (span_owners[k] != unowned) slots[next[span_owners[k]]++] = static_cast<uint32_t>(k);
}

static void cut_view_spans()
{
    view_span_count = cut_spans(view_runs, view_run_count, true, view_spans, view_span_room);
    span_slots = spans_take_logical_values() ? 8 : 16;
    for (long k = 0; k < view_span_count; k++) own_window_pixels(k, blocks.size, blocks.stride);
    list_slots();
}

// view_pixels: each pixel of view_runs, in order, as made_scale window
// pixels; span_values: the sixteen window pixels of each view span, or its
// eight logical pixels where the window takes them (span_slots). Made
// for whichever of the two the view is written as.
static uint32_t view_pixels[logical_pixels * 3];
alignas(64) static uint32_t span_values[view_span_room * 16];
static bool view_made;
static uint32_t made_geometry, made_volume, made_layer;
static int32_t made_rotation;
static long made_scale;
static uint32_t made_palette[256];

static bool view_pixels_current(long n)
{
    return view_made && made_geometry == indexed_mark && made_volume == volume_mark &&
           made_layer == cur_layer && made_rotation == rotation && made_scale == n &&
           memcmp(made_palette, palette_pixels, sizeof made_palette) == 0;
}

// With span_values made for the spans as they are, only the pixels of the
// screen-posts whose colour changed are written again, while they are few
// (a tool's stroke); all of them otherwise (a new layer or rotation).
static void make_span_values(const uint32_t *colors)
{
    static uint32_t made_colors[1024];
    int changed[1024], count = 0;
    if (view_made)
        for (int i = 0; i < 1024; i++)
            if (colors[i] != made_colors[i]) changed[count++] = i;
    if (view_made && count <= 128) {
        for (int c = 0; c < count; c++)
            for (uint32_t s = first_slot[changed[c]]; s < first_slot[changed[c] + 1]; s++)
                span_values[slots[s]] = colors[changed[c]];
    } else {
        for (long k = 0; k < slot_count(); k++) span_values[k] = colors[span_owners[k]];
    }
    memcpy(made_colors, colors, sizeof made_colors);
}

static void make_view_pixels(long n)
{
    uint32_t colors[unowned + 1];  // the pixel value of each screen-post's post
    for (int i = 0; i < 1024; i++)
        colors[i] = palette_pixels[cell((i + rotation) & 1023, cur_layer)];
    colors[unowned] = 0;
    if (view_span_count >= 0) {
        make_span_values(colors);
    } else {
        long pixels = 0;
        for (long r = 0; r < view_run_count; r++) pixels += view_runs[r].length;
        for (long k = 0; k < pixels; k++)
            for (long j = 0; j < n; j++) view_pixels[k * n + j] = colors[view_owners[k]];
    }
    view_made = true;
    made_geometry = indexed_mark;
    made_volume = volume_mark;
    made_layer = cur_layer;
    made_rotation = rotation;
    made_scale = n;
    memcpy(made_palette, palette_pixels, sizeof made_palette);
}

[[gnu::noinline]] static void index_again()
{
    if (!indexed || indexed_mark != geometry_mark) {
        index_lists();
        index_view();
        indexed_mark = geometry_mark;
        indexed = true;
    }
    cut_list_spans();
    cut_view_spans();
    spans_geometry = indexed_mark;
    spans_blocks = blocks_mark;
    spans_cut = true;
    view_made = false;
}

// Builds the indexes again after the tables were loaded, and the spans
// after the tables, the surface or the scale changed.
static inline void index_postscreens()
{
    if (!spans_cut || spans_geometry != geometry_mark || spans_blocks != blocks_mark) [[unlikely]]
        index_again();
}

// The view as runs, on a surface that cannot take spans.
static void put_view_runs(long n)
{
    const uint32_t *from = view_pixels;
    uint32_t values[logical_width];
    for (long r = 0; r < view_run_count; r++) {
        PixelRun run = view_runs[r];
        long width = run.length * n;
        if (blocks.size == n && run.x + run.length <= static_cast<long>(blocks.columns) &&
            run.y < blocks.rows) [[likely]] {
            copy_to_window_rows(blocks.origin + (run.y * blocks.stride + run.x) * n, blocks.stride,
                                from, 0, width, n, 1);
        } else {
            for (int i = 0; i < run.length; i++) values[i] = from[i * n];
            put_run(run, 1, values);
        }
        from += width;
    }
}

void draw_top_view()
{
    index_postscreens();
    long n = blocks.size <= 3 ? blocks.size : 1;
    if (!view_pixels_current(n)) make_view_pixels(n);
    if (view_span_count >= 0 && span_slots == 8)
        copy_logical_spans(view_spans, view_span_count, span_values, span_phases);
    else if (view_span_count >= 0) copy_spans(view_spans, view_span_count, span_values);
    else put_view_runs(n);
}

void draw_top_post(int post)
{
    index_postscreens();
    uint32_t v = palette_pixels[cell(post, cur_layer)];
    int i = (post - rotation) & 1023;
    if (list_filler) [[likely]]
        list_filler(list_spans + list_first_span[i], list_spans + list_wide_span[i],
                    list_spans + list_first_span[i + 1], v);
    else fill_runs(list_runs + list_first_run[i], list_first_run[i + 1] - list_first_run[i], v);
}
