// The scaled framebuffer: a 320x200 logical screen of palette indices, each
// logical pixel shown as a scale x scale block of 32-bit window pixels.
// There is no off-screen copy: the window surface is the only picture.
#pragma once
#include <cstdint>

#include "data/constants.h"

struct SDL_Surface;

extern int scale;                       // magnification 1, 2 or 3; starts at 2
extern int screen_width;                // 320 * scale, window width in pixels
extern int screen_height;               // 200 * scale, window height in pixels
extern int screen_bpp;                  // bits per pixel asked of SDL, always 32
extern SDL_Surface *screen;             // the window surface, replaced only by set_scale
extern uint32_t palette_pixels[256];    // palette index -> 0x00RRGGBB
extern uint32_t scale_backup[4194304];  // old picture while set_scale resamples

// Set by every write to the surface (put_pixel, fill_rect, set_scale and any
// faster path that stores window pixels); present_screen clears it when it
// updates the window.
extern bool picture_changed;
// The frugal mode, on when the environment has MIRVO_FRUGAL=1: present_screen
// updates the window only when the picture changed since the last update, and
// the editor loop waits for input when it has nothing to do.
extern bool frugal_mode;
// Wide (AVX2) and masked sixteen- and eight-pixel (AVX-512 F and VL) stores,
// used where the processor has them. Tests clear them to check the plain
// paths on any machine; the spans follow with the next tables or scale.
extern bool wide_stores, masked_stores;

// Opens the window at screen_width x screen_height; false when SDL refuses.
bool open_window();

// Where put_pixel writes, taken again whenever the surface or the scale
// changes: the surface's first pixel, its row stride in pixels, the scale,
// the columns and rows of the surface that may be written (the window's size
// or less, 0 without a surface), and how many logical columns and rows have
// their whole block inside that. No member has a type that a pixel store
// could alias, so the compiler keeps them in registers across a view's loop.
struct PixelBlocks {
    uint32_t *origin;
    long stride;
    long size;
    long width;
    long height;
    unsigned long columns;
    unsigned long rows;
};
extern PixelBlocks blocks;
// Changes whenever blocks does, so that what was cut for one surface
// geometry can tell it is out of date.
extern unsigned long blocks_mark;

// Paints logical pixel (x, y) in window pixel value v; pixels off the logical
// screen are dropped. Rows are addressed through the surface's pitch and
// clipped to its size. Inline, since the views call it for every logical
// pixel that they do not write a row at a time.
inline void put_block(long x, long y, uint32_t v)
{
    unsigned long column = static_cast<unsigned long>(x), row = static_cast<unsigned long>(y);
    long n = blocks.size, stride = blocks.stride;
    picture_changed = true;
    if (column < blocks.columns && row < blocks.rows) [[likely]] {
        uint32_t *p =
            blocks.origin + (static_cast<long>(row) * stride + static_cast<long>(column)) * n;
        switch (n) {
        case 1: p[0] = v; return;
        case 2:
            p[0] = p[1] = v;
            p[stride] = p[stride + 1] = v;
            return;
        case 3:
            p[0] = p[1] = p[2] = v;
            p[stride] = p[stride + 1] = p[stride + 2] = v;
            p[2 * stride] = p[2 * stride + 1] = p[2 * stride + 2] = v;
            return;
        default: break;
        }
    }
    // A block on the edge of a surface smaller than the window, or off it.
    long px = x * n, py = y * n;
    if (px < 0 || py < 0 || px >= blocks.width || py >= blocks.height) return;
    long columns = px + n <= blocks.width ? n : blocks.width - px;
    long rows = py + n <= blocks.height ? n : blocks.height - py;
    uint32_t *p = blocks.origin + py * stride + px;
    for (long j = 0; j < rows; j++, p += stride)
        for (long i = 0; i < columns; i++) p[i] = v;
}

// Paints logical pixel (x, y) in palette index color.
inline void put_pixel(int x, int y, int color) { put_block(x, y, palette_pixels[color & 255]); }

// A run of logical pixels x..x + length - 1 of row y.
struct PixelRun {
    uint16_t x, y, length;
};

// The row writers below leave the window exactly as put_block would, pixel
// by pixel, in any order; within the screen they write a logical row's
// first window row and copy it to the block's other rows.

// Paints every run in window pixel value v; each run lies inside the
// logical screen (x + length <= 320, y < 200).
void fill_runs(const PixelRun *runs, long count, uint32_t v);
// Paints logical pixel run.x + i of rows run.y .. run.y + rows - 1 in
// window pixel value values[i].
void put_run(PixelRun run, int rows, const uint32_t *values);

// Copies `width` window pixels of each of `sources` rows, `from_stride`
// pixels apart from `from` on, into `rows` window rows each, one source row
// after the other from `to` on, `stride` pixels apart; the caller has
// clipped them to the surface. Short rows are loaded once and stored to
// every window row.
void copy_to_window_rows(uint32_t *to, long stride, const uint32_t *from, long from_stride,
                         long width, long rows, long sources);
// copy_to_window_rows for many short rows of one width (at most 64
// pixels): when every window row lies at the same place in its 64-byte
// cache lines, no store crosses a line, each row is written whole before
// the next, and the pixels of a source row are loaded once; where the
// processor has masked stores, with one store for each line a row touches,
// at any width. Longer rows go to copy_to_window_rows otherwise, whose
// memcpy does as well.
void copy_to_window_lines(uint32_t *to, long stride, const uint32_t *from, long from_stride,
                          long width, long rows, long sources);

// Whether widen_to_window_rows can write the current window: masked
// stores, scale 2 or 3, window rows a whole number of 64-byte lines apart.
bool window_widens_rows();
// Paints `count` logical pixels of each of `sources` rows of values,
// `values_stride` apart from `values` on, each value blocks.size window
// pixels wide, into `rows` window rows each, one source row after the other
// from `to` on, `stride` pixels apart; the caller has clipped them to the
// surface. Reads up to 16 values before and after each row's, which the
// caller keeps readable. Only when window_widens_rows().
void widen_to_window_rows(uint32_t *to, long stride, const uint32_t *values, long values_stride,
                          long count, long rows, long sources);

// Sixteen window pixels from `offset` (counted from blocks.origin) on, of
// which those whose bit is set in `mask` are the first window row's pixels
// of some run; the same pixels of the block's other window rows belong to
// it too. Spans hold while blocks_mark is the one they were cut at.
struct WindowSpan {
    int32_t offset;
    uint32_t mask;
};
// Cuts runs (each inside the logical screen) into at most `room` spans for
// the current surface and scale: with `aligned`, every span starts on a
// 64-byte boundary of the window, and spans that start at the same pixel
// one after the other become one; without it, a span whose pixels lie in
// one 64-byte line starts where its store stays inside that line (the half
// line of a narrow span, the line of any other). Returns how many spans,
// or -1 when they do not fit, when this machine has no 16-pixel masked
// stores or when the window cannot take spans (a scale above 3, or part of
// the logical screen off the surface).
long cut_spans(const PixelRun *runs, long count, bool aligned, WindowSpan *spans, long room);
// Paints the pixels of spans[0] up to `end` in window pixel value v; only
// for spans that cut_spans made (it makes none on a machine without masked
// stores). Those up to `narrow` have pixels only among their first eight and
// are written with eight-pixel masked stores (half the bytes a store). One
// such function for each scale that can take spans: the one for the current
// scale, or nullptr when the window cannot take spans (as cut_spans).
typedef void (*SpanFiller)(const WindowSpan *spans, const WindowSpan *narrow, const WindowSpan *end,
                           uint32_t v);
SpanFiller span_filler();
// Paints pixel j of span k in values[16 * k + j]; `values` is 64-byte
// aligned.
void copy_spans(const WindowSpan *spans, long count, const uint32_t *values);
// Whether spans may be painted from one value per logical pixel: at scale 2
// or 3, with window rows a whole number of blocks apart and, at scale 2,
// every span starting on a block's first column. A span's sixteen pixels
// then show at most eight logical pixels.
bool spans_take_logical_values();
// The column of a span's pixel 0 within its block (0 .. scale - 1).
int span_phase(WindowSpan span);
// Paints pixel j of span k in values[8 * k + (j + phases[k]) / scale], where
// phases[k] is span_phase of span k; only when spans_take_logical_values.
// `values` is 64-byte aligned. Half the bytes of copy_spans are read.
void copy_logical_spans(const WindowSpan *spans, long count, const uint32_t *values,
                        const uint8_t *phases);

void fill_rect(int x, int y, int width, int height, uint8_t color);
// Paints the swatch_size square at logical (x, y) in palette index color,
// then the one-pixel outline of the swatch_size square at (ox, oy) in
// palette index outline: what fill_rect of the square and then of the
// outline's four sides leaves, with each window row written once.
void fill_square_then_outline(int x, int y, uint8_t color, int ox, int oy, uint8_t outline);
inline void fill_region(const ScreenRegion &region, uint8_t color)
{
    fill_rect(region.x, region.y, region.width, region.height, color);
}

// Folds byte `index` (0..767) of palette.dat into palette_pixels; a red byte
// starts its entry afresh. Values are not masked.
void set_palette_byte(int index, uint8_t value);

void lock_screen();
// Unlocks the surface when SDL requires it and updates the whole window; in
// the frugal mode only when picture_changed is set.
void present_screen();

// Changes the magnification and resamples the picture. When the new mode
// cannot be set, the old size and picture come back; only if that fails too
// does the program end.
void set_scale(int n);

// Palette index of logical pixel (x, y) as shown in the window, or -1 when
// its colour matches no palette entry (for tests and off-screen renders).
int logical_pixel_index(int x, int y);

// The window pixel at (px, py) as stored in the surface, 0 outside it.
uint32_t window_pixel(int px, int py);
