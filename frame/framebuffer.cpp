// The scaled framebuffer. Window rows are addressed through the surface's
// pitch and every store is clipped to the surface, whatever size SDL gives.
#include "frame/framebuffer.h"

#include <SDL.h>
#include <immintrin.h>

#include <cstring>

#include "frame/ending.h"

int scale = 2;
int screen_width = logical_width * scale;
int screen_height = logical_height * scale;
int screen_bpp = 32;
SDL_Surface *screen = nullptr;
uint32_t scale_backup[4194304];

PixelBlocks blocks;
unsigned long blocks_mark;
bool picture_changed = true;  // nothing shown yet
bool frugal_mode;

// Takes where the surface's pixels lie and how much of it may be written
// (the window's size or less; nothing without a usable surface).
static void take_surface_geometry()
{
    blocks_mark++;
    if (!screen || !screen->pixels || screen->format->BytesPerPixel != 4) {
        blocks.origin = nullptr;
        blocks.stride = blocks.width = blocks.height = 0;
        return;
    }
    blocks.origin = static_cast<uint32_t *>(screen->pixels);
    blocks.stride = screen->pitch / 4;
    blocks.width = screen->w < screen_width ? screen->w : screen_width;
    blocks.height = screen->h < screen_height ? screen->h : screen_height;
}

// Aims put_pixel at the current surface and scale.
static void aim_put_pixel()
{
    blocks_mark++;
    blocks.size = scale;
    blocks.columns = static_cast<unsigned long>(blocks.width / scale);
    blocks.rows = static_cast<unsigned long>(blocks.height / scale);
}

static bool must_lock() { return screen && SDL_MUSTLOCK(screen); }

static SDL_Surface *set_video_mode()
{
    return SDL_SetVideoMode(screen_width, screen_height, screen_bpp, 0);
}

bool open_window()
{
    screen = set_video_mode();
    take_surface_geometry();
    aim_put_pixel();
    return screen != nullptr;
}

// Four pixels, stored with one instruction where the machine has one.
typedef uint32_t FourPixels __attribute__((vector_size(16)));

// Sets `width` pixels from p on to v in each of the n window rows of a
// logical row: four at a time, the last four ending at the row's end (they
// may overlap the ones before).
template <long n>
[[gnu::always_inline]] static inline void fill_window_rows(uint32_t *p, long stride, long width,
                                                           uint32_t v)
{
    if (width < 4) {
        if (width < 2) {
            for (long r = 0; r < n; r++) p[r * stride] = v;
            return;
        }
        uint64_t pair = static_cast<uint64_t>(v) << 32 | v;
        for (long r = 0; r < n; r++) {
            memcpy(p + r * stride, &pair, sizeof pair);
            if (width == 3) p[r * stride + 2] = v;
        }
        return;
    }
    FourPixels q = {v, v, v, v};
    for (long i = 0; i + 4 < width; i += 4)
        for (long r = 0; r < n; r++) memcpy(p + r * stride + i, &q, sizeof q);
    for (long r = 0; r < n; r++) memcpy(p + r * stride + width - 4, &q, sizeof q);
}

// Paints logical columns x0..x1 - 1 of rows y0..y1 - 1 one block at a time.
[[gnu::noinline]] static void put_blocks(long x0, long y0, long x1, long y1, uint32_t v)
{
    for (long y = y0; y < y1; y++)
        for (long x = x0; x < x1; x++) put_block(x, y, v);
}

// Paints logical columns x0..x1 - 1 of rows y0..y1 - 1 (x0, y0 >= 0) in v:
// whole window rows when every block lies inside the surface.
template <long n>
[[gnu::always_inline]] static inline void fill_blocks(long x0, long y0, long x1, long y1,
                                                      uint32_t v)
{
    if (x1 <= static_cast<long>(blocks.columns) && y1 <= static_cast<long>(blocks.rows))
        [[likely]] {
        long stride = blocks.stride, width = (x1 - x0) * n;
        uint32_t *p = blocks.origin + (y0 * stride + x0) * n;
        for (long y = y0; y < y1; y++, p += n * stride) fill_window_rows<n>(p, stride, width, v);
        return;
    }
    put_blocks(x0, y0, x1, y1, v);
}

static void fill_blocks_at_scale(long x0, long y0, long x1, long y1, uint32_t v)
{
    switch (blocks.size) {
    case 1: fill_blocks<1>(x0, y0, x1, y1, v); break;
    case 2: fill_blocks<2>(x0, y0, x1, y1, v); break;
    case 3: fill_blocks<3>(x0, y0, x1, y1, v); break;
    default: put_blocks(x0, y0, x1, y1, v);
    }
}

void fill_rect(int x, int y, int width, int height, uint8_t color)
{
    // put_pixel drops every pixel off the logical screen, so clip to it.
    long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    long x1 = static_cast<long>(x) + width, y1 = static_cast<long>(y) + height;
    if (x1 > logical_width) x1 = logical_width;
    if (y1 > logical_height) y1 = logical_height;
    if (x0 >= x1 || y0 >= y1) return;
    picture_changed = true;
    fill_blocks_at_scale(x0, y0, x1, y1, palette_pixels[color]);
}

// Eight pixels: one store on machines with 32-byte stores.
typedef uint32_t EightPixels __attribute__((vector_size(32)));

// Asked while static objects are made, so the processor's features are
// read first.
static bool has_wide_stores()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool wide_stores = has_wide_stores();

// Sixteen- and eight-pixel stores that leave the pixels outside a mask alone.
static bool has_masked_stores()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
bool masked_stores = has_masked_stores();

// Stores v into the W pixels from p on: four (or with `wide` eight) at a
// time, the last ones ending at the span's end.
template <long W, bool wide>
[[gnu::always_inline]] static inline void fill_span(uint32_t *p, uint32_t v)
{
    if constexpr (W == 1) {
        p[0] = v;
    } else if constexpr (W < 4) {
        uint64_t pair = static_cast<uint64_t>(v) << 32 | v;
        memcpy(p, &pair, sizeof pair);
        if (W == 3) p[2] = v;
    } else if constexpr (wide && W >= 8) {
        EightPixels q = {v, v, v, v, v, v, v, v};
        for (long i = 0; i + 8 < W; i += 8) memcpy(p + i, &q, sizeof q);
        memcpy(p + W - 8, &q, sizeof q);
    } else {
        FourPixels q = {v, v, v, v};
        for (long i = 0; i + 4 < W; i += 4) memcpy(p + i, &q, sizeof q);
        memcpy(p + W - 4, &q, sizeof q);
    }
}

// The square and the outline at scale n, both inside the surface.
template <long n, bool wide>
[[gnu::always_inline]] static inline void square_then_outline(long x, long y, uint32_t v, long ox,
                                                              long oy, uint32_t w)
{
    constexpr long side = swatch_size * n;
    // Both taken before the first store, which the compiler must assume
    // could change blocks.
    long stride = blocks.stride;
    uint32_t *p = blocks.origin + (y * stride + x) * n, *o = blocks.origin + (oy * stride + ox) * n;
    for (long r = 0; r < side; r++) fill_span<side, wide>(p + r * stride, v);
    p = o;
    for (long r = 0; r < n; r++) {
        fill_span<side, wide>(p + r * stride, w);
        fill_span<side, wide>(p + (side - n + r) * stride, w);
    }
    for (long r = n; r < side - n; r++) {
        fill_span<n, wide>(p + r * stride, w);
        fill_span<n, wide>(p + r * stride + side - n, w);
    }
}

// Not inlined, like the other scales' writers, so that the choice among
// them saves no registers before it.
template <long n>
[[gnu::noinline]] static void square_then_outline_narrow(long x, long y, uint32_t v, long ox,
                                                         long oy, uint32_t w)
{
    square_then_outline<n, false>(x, y, v, ox, oy, w);
}

template <long n>
[[gnu::target("avx2"), gnu::noinline]] static void square_then_outline_wide(long x, long y,
                                                                            uint32_t v, long ox,
                                                                            long oy, uint32_t w)
{
    square_then_outline<n, true>(x, y, v, ox, oy, w);
}

// At scale 2, a square and an outline on the same window rows, side by side
// (the outline `step` = 1 to the right of the square, -1 to its left) or on
// each other (0), from the leftmost pixel of both on: each window row of
// both in one pass, with three or two stores where a pass for each takes
// four.
template <int step>
[[gnu::target("avx2"), gnu::noinline]] static void square_by_outline_x2(uint32_t *p, long stride,
                                                                        uint32_t v, uint32_t w)
{
    const EightPixels square = {v, v, v, v, v, v, v, v}, edge = {w, w, w, w, w, w, w, w};
    const EightPixels v2w6 = {v, v, w, w, w, w, w, w}, v6w2 = {v, v, v, v, v, v, w, w};
    const EightPixels w2v6 = {w, w, v, v, v, v, v, v};
    auto put = [](uint32_t *at, const EightPixels &q) { memcpy(at, &q, sizeof q); };
    for (long r = 0; r < 2 * swatch_size; r++, p += stride) {
        bool whole = r < 2 || r >= 2 * swatch_size - 2;  // a top or bottom row of the outline
        if (step == 1) {
            put(p, square);
            if (whole) {
                put(p + 8, v2w6);
                put(p + 12, edge);
            } else {
                put(p + 4, v6w2);
                fill_span<2, true>(p + 18, w);
            }
        } else if (step == -1) {
            if (whole) put(p, edge);
            else fill_span<2, true>(p, w);
            put(p + 8, w2v6);
            put(p + 12, square);
        } else if (whole) {
            put(p, edge);
            put(p + 2, edge);
        } else {
            put(p, w2v6);
            put(p + 2, v6w2);
        }
    }
}

// The square and the outline at scale 2 with wide stores: in one pass where
// they lie side by side on the same rows or on each other.
[[gnu::target("avx2")]] static void square_then_outline_x2(long x, long y, uint32_t v, long ox,
                                                           long oy, uint32_t w)
{
    static_assert(swatch_size == 5);  // the stores above cover rows of 10 and 20 pixels
    long stride = blocks.stride;
    uint32_t *p = blocks.origin + (y * stride + (x < ox ? x : ox)) * 2;
    if (y != oy) square_then_outline_wide<2>(x, y, v, ox, oy, w);
    else if (ox == x + swatch_size) square_by_outline_x2<1>(p, stride, v, w);
    else if (ox == x - swatch_size) square_by_outline_x2<-1>(p, stride, v, w);
    else if (ox == x) square_by_outline_x2<0>(p, stride, v, w);
    else square_then_outline_wide<2>(x, y, v, ox, oy, w);
}

// The square and the outline with one masked store a window row: a row of
// the square or of the outline's top and bottom, or both sides of a row of
// the outline at once. At scale 3 that is 30 stores in place of 78; at
// scale 2 (20 in place of 40) the wide stores are faster all the same.
template <long n>
[[gnu::target("avx512f")]] static void square_then_outline_masked(long x, long y, uint32_t v,
                                                                  long ox, long oy, uint32_t w)
{
    constexpr long side = swatch_size * n;
    static_assert(side <= 16);
    constexpr auto row = static_cast<__mmask16>((1u << side) - 1);
    constexpr auto sides = static_cast<__mmask16>(((1u << n) - 1) | ((1u << n) - 1) << (side - n));
    long stride = blocks.stride;
    uint32_t *p = blocks.origin + (y * stride + x) * n, *o = blocks.origin + (oy * stride + ox) * n;
    __m512i square = _mm512_set1_epi32(static_cast<int>(v));
    for (long r = 0; r < side; r++) _mm512_mask_storeu_epi32(p + r * stride, row, square);
    __m512i edge = _mm512_set1_epi32(static_cast<int>(w));
    for (long r = 0; r < n; r++) {
        _mm512_mask_storeu_epi32(o + r * stride, row, edge);
        _mm512_mask_storeu_epi32(o + (side - n + r) * stride, row, edge);
    }
    for (long r = n; r < side - n; r++) _mm512_mask_storeu_epi32(o + r * stride, sides, edge);
}

// The square and the outline where part of either may lie off the surface.
[[gnu::noinline]] static void square_then_outline_clipped(int x, int y, uint8_t color, int ox,
                                                          int oy, uint8_t outline)
{
    fill_rect(x, y, swatch_size, swatch_size, color);
    fill_rect(ox, oy, swatch_size, 1, outline);
    fill_rect(ox, oy, 1, swatch_size, outline);
    fill_rect(ox, oy + swatch_size - 1, swatch_size, 1, outline);
    fill_rect(ox + swatch_size - 1, oy, 1, swatch_size, outline);
}

void fill_square_then_outline(int x, int y, uint8_t color, int ox, int oy, uint8_t outline)
{
    long right = (x > ox ? x : ox) + swatch_size, bottom = (y > oy ? y : oy) + swatch_size;
    bool inside = x >= 0 && y >= 0 && ox >= 0 && oy >= 0 &&
                  right <= static_cast<long>(blocks.columns) &&
                  bottom <= static_cast<long>(blocks.rows) && right <= logical_width &&
                  bottom <= logical_height;
    uint32_t v = palette_pixels[color], w = palette_pixels[outline];
    picture_changed = true;
    if (inside) [[likely]] {
        switch (blocks.size) {
        case 1: square_then_outline_narrow<1>(x, y, v, ox, oy, w); return;
        case 2:
            if (wide_stores) square_then_outline_x2(x, y, v, ox, oy, w);
            else square_then_outline_narrow<2>(x, y, v, ox, oy, w);
            return;
        case 3:
            if (masked_stores) square_then_outline_masked<3>(x, y, v, ox, oy, w);
            else if (wide_stores) square_then_outline_wide<3>(x, y, v, ox, oy, w);
            else square_then_outline_narrow<3>(x, y, v, ox, oy, w);
            return;
        default: break;
        }
    }
    square_then_outline_clipped(x, y, color, ox, oy, outline);
}

template <long n>
static void fill_runs_at(const PixelRun *runs, long count, uint32_t v)
{
    // Runs lie inside the logical screen: with all of it on the surface,
    // every run is written as whole window rows without a check of its own.
    if (blocks.columns >= logical_width && blocks.rows >= logical_height) [[likely]] {
        long stride = blocks.stride;
        uint32_t *origin = blocks.origin;
        for (const PixelRun *run = runs; run < runs + count; run++)
            fill_window_rows<n>(origin + (run->y * stride + run->x) * n, stride, run->length * n,
                                v);
        return;
    }
    for (const PixelRun *run = runs; run < runs + count; run++)
        fill_blocks<n>(run->x, run->y, run->x + run->length, run->y + 1, v);
}

void fill_runs(const PixelRun *runs, long count, uint32_t v)
{
    if (count <= 0) return;
    picture_changed = true;
    switch (blocks.size) {
    case 1: fill_runs_at<1>(runs, count, v); break;
    case 2: fill_runs_at<2>(runs, count, v); break;
    case 3: fill_runs_at<3>(runs, count, v); break;
    default:
        for (const PixelRun *run = runs; run < runs + count; run++)
            put_blocks(run->x, run->y, run->x + run->length, run->y + 1, v);
    }
}

// The first window row of the run, each value repeated n times.
template <long n>
static void expand_row(uint32_t *__restrict row, const uint32_t *__restrict values, long length)
{
    for (long i = 0; i < length; i++)
        for (long j = 0; j < n; j++) row[i * n + j] = values[i];
}

void put_run(PixelRun run, int rows, const uint32_t *values)
{
    long x = run.x, y = run.y, length = run.length, n = blocks.size;
    if (rows <= 0 || length == 0) return;
    picture_changed = true;
    if (x + length > static_cast<long>(blocks.columns) ||
        y + rows > static_cast<long>(blocks.rows) || n > 3) {
        for (long r = y; r < y + rows; r++)
            for (long i = 0; i < length; i++) put_block(x + i, r, values[i]);
        return;
    }
    long stride = blocks.stride;
    uint32_t *first = blocks.origin + (y * stride + x) * n;
    switch (n) {
    case 1: expand_row<1>(first, values, length); break;
    case 2: expand_row<2>(first, values, length); break;
    default: expand_row<3>(first, values, length); break;
    }
    long width = length * n;
    if (width < 4 || width > 64) {
        for (long r = 1; r < rows * n; r++)
            memcpy(first + r * stride, first, width * sizeof *first);
        return;
    }
    // A short row: four pixels at a time, the last four ending at its end.
    for (long i = 0; i < width; i += 4) {
        long at = i + 4 <= width ? i : width - 4;
        FourPixels q;
        memcpy(&q, first + at, sizeof q);
        for (long r = 1; r < rows * n; r++) memcpy(first + r * stride + at, &q, sizeof q);
    }
}

// One source row into `rows` window rows from `to` on.
static inline void copy_row(uint32_t *to, long stride, const uint32_t *from, long width, long rows)
{
    if (width > 64) {
        for (long r = 0; r < rows; r++) memcpy(to + r * stride, from, width * sizeof *from);
        return;
    }
    if (width < 4) {
        for (long r = 0; r < rows; r++)
            for (long i = 0; i < width; i++) to[r * stride + i] = from[i];
        return;
    }
    // Four pixels at a time, the last four ending at the row's end, each
    // loaded once and stored to every row.
    for (long i = 0; i < width; i += 4) {
        long at = i + 4 <= width ? i : width - 4;
        FourPixels q;
        memcpy(&q, from + at, sizeof q);
        for (long r = 0; r < rows; r++) memcpy(to + r * stride + at, &q, sizeof q);
    }
}

// copy_row for rows of 8 to 64 pixels with 32-byte loads and stores, the
// last eight ending at the row's end.
[[gnu::target("avx2")]] static void copy_rows_wide(uint32_t *to, long stride, const uint32_t *from,
                                                   long from_stride, long width, long rows,
                                                   long sources)
{
    for (long k = 0; k < sources; k++, to += rows * stride, from += from_stride)
        for (long i = 0; i < width; i += 8) {
            long at = i + 8 <= width ? i : width - 8;
            EightPixels q;
            memcpy(&q, from + at, sizeof q);
            for (long r = 0; r < rows; r++) memcpy(to + r * stride + at, &q, sizeof q);
        }
}

void copy_to_window_rows(uint32_t *to, long stride, const uint32_t *from, long from_stride,
                         long width, long rows, long sources)
{
    if (rows <= 0 || width <= 0 || sources <= 0) return;
    picture_changed = true;
    if (wide_stores && width >= 8 && width <= 64) {
        copy_rows_wide(to, stride, from, from_stride, width, rows, sources);
        return;
    }
    for (long k = 0; k < sources; k++, to += rows * stride, from += from_stride)
        copy_row(to, stride, from, width, rows);
}

// Pixels a..b - 1 of a row that lie in one 64-byte line, held as two runs
// of `size` pixels (8, 4 or 2), the second ending at b and overlapping the
// first where it must (both the same run when b - a is size: storing it
// twice costs less than a branch per row), as one pixel (size 1) or as
// nothing (size 0).
template <long size>
struct LinePiece {
    typedef uint32_t Pixels __attribute__((vector_size(4 * (size > 1 ? size : 1))));
    Pixels first, second;
};

template <long size>
[[gnu::always_inline]] static inline LinePiece<size> load_piece(const uint32_t *from, long a,
                                                                long b)
{
    LinePiece<size> piece{};
    if constexpr (size > 0) {
        memcpy(&piece.first, from + a, sizeof piece.first);
        memcpy(&piece.second, from + b - (size > 1 ? size : 1), sizeof piece.second);
    }
    return piece;
}

template <long size>
[[gnu::always_inline]] static inline void store_piece(uint32_t *to, long a, long b,
                                                      const LinePiece<size> &piece)
{
    if constexpr (size > 0) {
        memcpy(to + a, &piece.first, sizeof piece.first);
        if (size > 1) memcpy(to + b - size, &piece.second, sizeof piece.second);
    }
}

// copy_to_window_lines with the sizes of the pieces of a row in its first
// and its last line known: pixels 0..head - 1 and tail..width - 1, each
// loaded once per source row; the whole lines between are copied row by
// row. A row without such lines has a loop of its own: every instruction
// per row counts.
template <long head_size, long tail_size>
[[gnu::target("avx2")]] static void copy_rows_in_lines(uint32_t *to, long stride,
                                                       const uint32_t *from, long from_stride,
                                                       long head, long tail, long width, long rows,
                                                       long sources)
{
    for (long k = 0; k < sources; k++, from += from_stride) {
        LinePiece<head_size> first = load_piece<head_size>(from, 0, head);
        LinePiece<tail_size> last = load_piece<tail_size>(from, tail, width);
        // The next source rows: the window's stores evict them.
        __builtin_prefetch(from + 2 * from_stride);
        __builtin_prefetch(from + 2 * from_stride + width - 1);
        if (head == tail) {
            for (long r = 0; r < rows; r++, to += stride) {
                store_piece<head_size>(to, 0, head, first);
                store_piece<tail_size>(to, tail, width, last);
            }
            continue;
        }
        for (long r = 0; r < rows; r++, to += stride) {
            store_piece<head_size>(to, 0, head, first);
            for (long i = head; i < tail; i += 16) {
                EightPixels a, b;
                memcpy(&a, from + i, sizeof a);
                memcpy(&b, from + i + 8, sizeof b);
                memcpy(to + i, &a, sizeof a);
                memcpy(to + i + 8, &b, sizeof b);
            }
            store_piece<tail_size>(to, tail, width, last);
        }
    }
}

typedef void (*CopyRowsInLines)(uint32_t *, long, const uint32_t *, long, long, long, long, long,
                                long);

template <long head_size>
static constexpr CopyRowsInLines with_head[5] = {
    copy_rows_in_lines<head_size, 0>, copy_rows_in_lines<head_size, 1>,
    copy_rows_in_lines<head_size, 2>, copy_rows_in_lines<head_size, 4>,
    copy_rows_in_lines<head_size, 8>};
// By the size class (0, 1, 2, 4, 8) of the first and of the last piece.
static constexpr const CopyRowsInLines *by_piece_sizes[5] = {
    with_head<0>, with_head<1>, with_head<2>, with_head<4>, with_head<8>};

// The class of a piece of `length` pixels (0..16): 0 none, 1 one pixel,
// 2, 3 and 4 runs of 2, 4 and 8 pixels.
static long piece_class(long length)
{
    return length >= 8 ? 4 : length >= 4 ? 3 : length >= 2 ? 2 : length;
}

// copy_to_window_lines with one masked store for each 64-byte line a
// window row touches: `lines` of them, the row starting `before` pixels
// into the first. Each source row is loaded line by line with the same
// masks, which keep the pixels outside it from being read or written.
template <long lines>
[[gnu::target("avx512f")]] static void copy_rows_masked(uint32_t *to, long stride,
                                                        const uint32_t *from, long from_stride,
                                                        long before, long width, long rows,
                                                        long sources)
{
    __mmask16 masks[lines];
    for (long j = 0; j < lines; j++) {
        long lo = before - 16 * j, hi = before + width - 16 * j;
        uint32_t below_hi = hi >= 16 ? 0xffffu : (1u << hi) - 1;
        masks[j] = static_cast<__mmask16>(below_hi & ~(lo <= 0 ? 0u : (1u << lo) - 1));
    }
    // Line j of a row starts 16 * j - before pixels from its first pixel.
    for (long k = 0; k < sources; k++, from += from_stride) {
        __m512i v[lines];
        for (long j = 0; j < lines; j++)
            v[j] = _mm512_maskz_loadu_epi32(masks[j], from + 16 * j - before);
        __builtin_prefetch(from + 2 * from_stride);
        __builtin_prefetch(from + 2 * from_stride + width - 1);
        for (long r = 0; r < rows; r++, to += stride)
            for (long j = 0; j < lines; j++)
                _mm512_mask_storeu_epi32(to + 16 * j - before, masks[j], v[j]);
    }
}

typedef void (*CopyRowsMasked)(uint32_t *, long, const uint32_t *, long, long, long, long, long);
// By the number of lines a row touches, 1 to 5.
static constexpr CopyRowsMasked masked_by_lines[6] = {nullptr,
                                                      copy_rows_masked<1>,
                                                      copy_rows_masked<2>,
                                                      copy_rows_masked<3>,
                                                      copy_rows_masked<4>,
                                                      copy_rows_masked<5>};

// copy_rows_masked for rows that touch more lines than that: masked
// stores only in a row's first and last line, whole lines between. Each
// line of a source row is loaded once and stored to all its window rows.
[[gnu::target("avx512f")]] static void copy_long_rows_masked(uint32_t *to, long stride,
                                                             const uint32_t *from, long from_stride,
                                                             long before, long width, long rows,
                                                             long sources)
{
    long last = (before + width - 1) / 16;
    auto first_mask = static_cast<__mmask16>(0xffffu << before);
    auto last_mask = static_cast<__mmask16>(0xffffu >> (16 * (last + 1) - before - width));
    for (long k = 0; k < sources; k++, from += from_stride, to += rows * stride) {
        const uint32_t *source = from - before;
        uint32_t *line = to - before;
        __m512i v = _mm512_maskz_loadu_epi32(first_mask, source);
        for (long r = 0; r < rows; r++) _mm512_mask_storeu_epi32(line + r * stride, first_mask, v);
        for (long j = 16; j < 16 * last; j += 16) {
            v = _mm512_loadu_si512(source + j);
            for (long r = 0; r < rows; r++) _mm512_store_si512(line + r * stride + j, v);
        }
        v = _mm512_maskz_loadu_epi32(last_mask, source + 16 * last);
        for (long r = 0; r < rows; r++)
            _mm512_mask_storeu_epi32(line + r * stride + 16 * last, last_mask, v);
    }
}

void copy_to_window_lines(uint32_t *to, long stride, const uint32_t *from, long from_stride,
                          long width, long rows, long sources)
{
    if (!(masked_stores || wide_stores) || stride % 16 != 0 || (width > 64 && !masked_stores)) {
        copy_to_window_rows(to, stride, from, from_stride, width, rows, sources);
        return;
    }
    if (rows <= 0 || width <= 0 || sources <= 0) return;
    picture_changed = true;
    long before = static_cast<long>(reinterpret_cast<uintptr_t>(to) / 4 % 16);
    if (width > 64) {
        copy_long_rows_masked(to, stride, from, from_stride, before, width, rows, sources);
        return;
    }
    if (masked_stores) {
        masked_by_lines[(before + width + 15) / 16](to, stride, from, from_stride, before, width,
                                                    rows, sources);
        return;
    }
    long head = before == 0 ? 0 : 16 - before < width ? 16 - before : width;
    long tail = width - (width - head) % 16;
    by_piece_sizes[piece_class(head)][piece_class(width - tail)](to, stride, from, from_stride,
                                                                 head, tail, width, rows, sources);
}

// Whether the window can take spans: masked stores, a scale of 1 to 3 and
// the whole logical screen on the surface.
static bool window_takes_spans()
{
    return masked_stores && blocks.size >= 1 && blocks.size <= 3 &&
           blocks.columns >= logical_width && blocks.rows >= logical_height;
}

// The start of the `size`-pixel piece of the window (64 or 32 bytes, on
// their boundaries) that holds window pixel p, with `shift` as in cut_spans.
static long piece_start(long p, long size, long shift) { return (p + shift) / size * size - shift; }

// A span moved back to the 32- or 64-byte piece that holds all its pixels,
// so that its store does not reach into the next cache line: a narrow one
// to its half line, any other to its line. Unmoved where its pixels cross
// a line or window rows lie at different places in their lines.
static WindowSpan within_line(long at, uint32_t mask, long shift, long stride)
{
    long first = at + __builtin_ctz(mask), last = at + 31 - __builtin_clz(mask);
    long to = at;
    if (stride % 16 != 0) return WindowSpan{static_cast<int32_t>(at), mask};
    if (piece_start(first, 8, shift) == piece_start(last, 8, shift))
        to = piece_start(first, 8, shift);
    else if (piece_start(first, 16, shift) == piece_start(last, 16, shift))
        to = piece_start(first, 16, shift);
    return WindowSpan{static_cast<int32_t>(to), mask >> (first - at) << (first - to)};
}

long cut_spans(const PixelRun *runs, long count, bool aligned, WindowSpan *spans, long room)
{
    if (!window_takes_spans()) return -1;
    long n = blocks.size, stride = blocks.stride;
    // Pixels from the last 64-byte boundary before the surface's first pixel.
    long shift = static_cast<long>(reinterpret_cast<uintptr_t>(blocks.origin) / 4 % 16);
    long made = 0;
    for (const PixelRun *run = runs; run < runs + count; run++) {
        long start = (run->y * stride + run->x) * n, end = start + run->length * n;
        long at = aligned ? (start + shift) / 16 * 16 - shift : start;
        for (; at < end; at += 16) {
            long from = start > at ? start - at : 0, to = end < at + 16 ? end - at : 16;
            uint32_t mask = ((1u << to) - 1) & ~((1u << from) - 1);
            if (aligned && made > 0 && spans[made - 1].offset == at) {
                spans[made - 1].mask |= mask;
                continue;
            }
            if (made == room) return -1;
            spans[made++] = aligned ? WindowSpan{static_cast<int32_t>(at), mask}
                                    : within_line(at, mask, shift, stride);
        }
    }
    return made;
}

// Paints the spans in the values of each.
template <long n>
[[gnu::target("avx512f"), gnu::always_inline]] static inline void copy_spans_at(
    const WindowSpan *spans, long count, const uint32_t *values)
{
    uint32_t *origin = blocks.origin;
    long stride = blocks.stride;
    for (long k = 0; k < count; k++) {
        __m512i q = _mm512_load_si512(values + 16 * k);
        uint32_t *p = origin + spans[k].offset;
        auto mask = static_cast<__mmask16>(spans[k].mask);
        for (long r = 0; r < n; r++) _mm512_mask_storeu_epi32(p + r * stride, mask, q);
    }
}

template <long n>
[[gnu::target("avx512f,avx512vl")]] static void fill_narrow_then_wide_spans(
    const WindowSpan *spans, const WindowSpan *narrow, const WindowSpan *end, uint32_t v)
{
    if (spans == end) return;
    picture_changed = true;
    uint32_t *origin = blocks.origin;
    long stride = blocks.stride;
    __m256i h = _mm256_set1_epi32(static_cast<int>(v));
    for (const WindowSpan *s = spans; s < narrow; s++) {
        uint32_t *p = origin + s->offset;
        auto mask = static_cast<__mmask8>(s->mask);
        for (long r = 0; r < n; r++) _mm256_mask_storeu_epi32(p + r * stride, mask, h);
    }
    __m512i q = _mm512_set1_epi32(static_cast<int>(v));
    for (const WindowSpan *s = narrow; s < end; s++) {
        uint32_t *p = origin + s->offset;
        auto mask = static_cast<__mmask16>(s->mask);
        for (long r = 0; r < n; r++) _mm512_mask_storeu_epi32(p + r * stride, mask, q);
    }
}

SpanFiller span_filler()
{
    static constexpr SpanFiller by_scale[4] = {nullptr, fill_narrow_then_wide_spans<1>,
                                               fill_narrow_then_wide_spans<2>,
                                               fill_narrow_then_wide_spans<3>};
    return window_takes_spans() ? by_scale[blocks.size] : nullptr;
}

[[gnu::target("avx512f")]] void copy_spans(const WindowSpan *spans, long count,
                                           const uint32_t *values)
{
    if (count <= 0) return;
    picture_changed = true;
    switch (blocks.size) {
    case 1: copy_spans_at<1>(spans, count, values); break;
    case 2: copy_spans_at<2>(spans, count, values); break;
    default: copy_spans_at<3>(spans, count, values); break;
    }
}

bool spans_take_logical_values()
{
    long n = blocks.size;
    long shift = static_cast<long>(reinterpret_cast<uintptr_t>(blocks.origin) / 4 % 16);
    return window_takes_spans() && (n == 2 || n == 3) && blocks.stride % n == 0 &&
           (n != 2 || shift % 2 == 0);
}

int span_phase(WindowSpan span)
{
    long n = blocks.size;
    return static_cast<int>((span.offset % n + n) % n);
}

// Window pixel j of a span at phase p of scale n shows logical pixel
// (j + p) / n of its eight: widening_index.at[n - 2][p][h][j] picks it from
// sixteen values of which the span's are the first (h 0) or last (h 1) eight.
struct WideningIndex {
    int32_t at[2][3][2][16];
};
static constexpr WideningIndex make_widening_index()
{
    WideningIndex w{};
    for (int n = 2; n <= 3; n++)
        for (int p = 0; p < n; p++)
            for (int h = 0; h < 2; h++)
                for (int j = 0; j < 16; j++) w.at[n - 2][p][h][j] = (j + p) / n + 8 * h;
    return w;
}
alignas(64) static constexpr WideningIndex widening_index = make_widening_index();

// The phases of a span at scale n: 0 for every span at scale 2.
template <long n>
static inline long phase_of(const uint8_t *phases, long k)
{
    return n == 2 ? 0 : phases[k];
}

// The window pixels of span k from the sixteen values of it and its
// partner (half 0: the first eight are its own, 1: the last eight).
template <long n>
[[gnu::target("avx512f"), gnu::always_inline]] static inline __m512i widened(__m512i values,
                                                                             long phase, long half)
{
    __m512i index = _mm512_load_si512(widening_index.at[n - 2][phase][half]);
    return _mm512_maskz_permutexvar_epi32(0xffff, index, values);
}

bool window_widens_rows()
{
    return masked_stores && (blocks.size == 2 || blocks.size == 3) && blocks.stride % 16 == 0;
}

// Where the 64-byte lines of a widened row take their pixels: line j from
// values[first[j]] on, picked by index[j] (chosen by the column its first
// pixel takes in its block), mask[j] keeping the pixels outside the row.
struct WidenedLines {
    long count;
    long first[32];
    const int32_t *index[32];
    __mmask16 mask[32];
};

// The lines of a row of `count` values at scale n that starts `before`
// pixels into its first line.
template <long n>
static void plan_widened_lines(WidenedLines &plan, long before, long count)
{
    long width = count * n;
    plan.count = (before + width + 15) / 16;
    for (long j = 0; j < plan.count; j++) {
        long q = 16 * j - before + 16 * n;  // the line's first pixel, 16 blocks on
        long lo = before - 16 * j, hi = before + width - 16 * j;
        uint32_t below_hi = hi >= 16 ? 0xffffu : (1u << hi) - 1;
        plan.first[j] = q / n - 16;
        plan.index[j] = widening_index.at[n - 2][q % n][0];
        plan.mask[j] = static_cast<__mmask16>(below_hi & ~(lo <= 0 ? 0u : (1u << lo) - 1));
    }
}

template <long n>
[[gnu::target("avx512f"), gnu::always_inline]] static inline __m512i widened_line(
    const WidenedLines &plan, long j, const uint32_t *values)
{
    __m512i sixteen = _mm512_loadu_si512(values + plan.first[j]);
    return _mm512_maskz_permutexvar_epi32(0xffff, _mm512_load_si512(plan.index[j]), sixteen);
}

// Two lines of a source row at a time, stored to each of its window rows
// in turn.
template <long n>
[[gnu::target("avx512f")]] static void widen_rows_at(uint32_t *to, long stride,
                                                     const uint32_t *values, long values_stride,
                                                     long count, long rows, long sources)
{
    long before = static_cast<long>(reinterpret_cast<uintptr_t>(to) / 4 % 16);
    WidenedLines plan;
    plan_widened_lines<n>(plan, before, count);
    uint32_t *line = to - before;
    for (long k = 0; k < sources; k++, values += values_stride, line += rows * stride) {
        long j = 0;
        for (; j + 1 < plan.count; j += 2) {
            __m512i a = widened_line<n>(plan, j, values), b = widened_line<n>(plan, j + 1, values);
            for (long r = 0; r < rows; r++) {
                _mm512_mask_storeu_epi32(line + r * stride + 16 * j, plan.mask[j], a);
                _mm512_mask_storeu_epi32(line + r * stride + 16 * j + 16, plan.mask[j + 1], b);
            }
        }
        if (j < plan.count) {
            __m512i a = widened_line<n>(plan, j, values);
            for (long r = 0; r < rows; r++)
                _mm512_mask_storeu_epi32(line + r * stride + 16 * j, plan.mask[j], a);
        }
    }
}

void widen_to_window_rows(uint32_t *to, long stride, const uint32_t *values, long values_stride,
                          long count, long rows, long sources)
{
    if (rows <= 0 || count <= 0 || sources <= 0) return;
    picture_changed = true;
    if (blocks.size == 2) widen_rows_at<2>(to, stride, values, values_stride, count, rows, sources);
    else widen_rows_at<3>(to, stride, values, values_stride, count, rows, sources);
}

// Two spans' values are loaded at a time, with one aligned load, and the
// two spans (most often neighbouring lines of a row) stored to each window
// row of their block in turn.
template <long n>
[[gnu::target("avx512f")]] static void copy_logical_spans_at(const WindowSpan *spans, long count,
                                                             const uint32_t *values,
                                                             const uint8_t *phases)
{
    uint32_t *origin = blocks.origin;
    long stride = blocks.stride, k = 0;
    for (; k + 1 < count; k += 2) {
        __m512i sixteen = _mm512_load_si512(values + 8 * k);
        __m512i a = widened<n>(sixteen, phase_of<n>(phases, k), 0);
        __m512i b = widened<n>(sixteen, phase_of<n>(phases, k + 1), 1);
        uint32_t *p = origin + spans[k].offset, *q = origin + spans[k + 1].offset;
        auto p_mask = static_cast<__mmask16>(spans[k].mask);
        auto q_mask = static_cast<__mmask16>(spans[k + 1].mask);
        for (long r = 0; r < n; r++) {
            _mm512_mask_storeu_epi32(p + r * stride, p_mask, a);
            _mm512_mask_storeu_epi32(q + r * stride, q_mask, b);
        }
    }
    if (k < count) {
        __m512i a = widened<n>(_mm512_load_si512(values + 8 * k), phase_of<n>(phases, k), 0);
        uint32_t *p = origin + spans[k].offset;
        for (long r = 0; r < n; r++)
            _mm512_mask_storeu_epi32(p + r * stride, static_cast<__mmask16>(spans[k].mask), a);
    }
}

void copy_logical_spans(const WindowSpan *spans, long count, const uint32_t *values,
                        const uint8_t *phases)
{
    if (count <= 0) return;
    picture_changed = true;
    if (blocks.size == 2) copy_logical_spans_at<2>(spans, count, values, phases);
    else copy_logical_spans_at<3>(spans, count, values, phases);
}

void lock_screen()
{
    if (must_lock()) SDL_LockSurface(screen);
}

void present_screen()
{
    if (!screen) return;
    if (must_lock()) SDL_UnlockSurface(screen);
    if (frugal_mode && !picture_changed) return;
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    picture_changed = false;
}

// Copies the whole picture of the current size into scale_backup, row after
// row of screen_width pixels; pixels the surface lacks read as 0.
static void back_up_picture()
{
    lock_screen();
    take_surface_geometry();
    for (int y = 0; y < screen_height; y++)
        for (int x = 0; x < screen_width; x++)
            scale_backup[y * screen_width + x] = window_pixel(x, y);
    if (must_lock()) SDL_UnlockSurface(screen);
}

// Writes the backed-up picture of magnification `old` into the surface of
// magnification `n`, nearest neighbour with the source rounded down.
static void resample_backup(int old, int n)
{
    lock_screen();
    take_surface_geometry();
    for (long i = 0; i < blocks.height; i++)
        for (long j = 0; j < blocks.width; j++) {
            long s = ((i * old) / n * (screen_width * old)) / n + (old * j) / n;
            blocks.origin[i * blocks.stride + j] = scale_backup[s];
        }
    picture_changed = true;  // a new window to show, even at the old size
    if (must_lock()) SDL_UnlockSurface(screen);
}

static void use_scale(int n)
{
    screen_width = n * logical_width;
    screen_height = n * logical_height;
}

void set_scale(int n)
{
    int old = scale;
    if (n == old) return;
    back_up_picture();
    use_scale(n);
    screen = set_video_mode();
    if (!screen) {
        // Keep running at the old size with the old picture.
        use_scale(old);
        screen = set_video_mode();
        if (!screen) exit_with_message("Couldn't open the window at any size");
        resample_backup(old, old);
        aim_put_pixel();
        return;
    }
    resample_backup(old, n);
    scale = n;
    aim_put_pixel();
}

uint32_t window_pixel(int px, int py)
{
    if (px < 0 || py < 0 || px >= blocks.width || py >= blocks.height) return 0;
    return blocks.origin[py * blocks.stride + px];
}

int logical_pixel_index(int x, int y)
{
    uint32_t v = window_pixel(x * scale, y * scale);
    for (int k = 0; k < 256; k++)
        if (palette_pixels[k] == v) return k;
    return -1;
}
