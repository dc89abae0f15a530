// The scaled framebuffer: the window pixels each logical pixel covers at
// every magnification, clipping, the picture across scale changes, and the
// palette bytes.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/framebuffer.h"
#include "tests/unit/support.h"

namespace {

class Framebuffer : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
};

int pattern_color(int x, int y) { return (x * 7 + y * 13) & 255; }  // neighbours always differ

void paint_pattern()
{
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) put_pixel(x, y, pattern_color(x, y));
}

LogicalPicture picture_of(int (*color_at)(int, int))
{
    LogicalPicture picture(320 * 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) picture[y * 320 + x] = color_at(x, y);
    return picture;
}

std::vector<uint32_t> window_snapshot()
{
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(screen_width) * screen_height);
    for (int py = 0; py < screen_height; py++)
        for (int px = 0; px < screen_width; px++) pixels.push_back(window_pixel(px, py));
    return pixels;
}

// Empty when every window pixel of the current size shows the colour of its
// logical pixel in `picture`; otherwise where the first difference is.
std::string window_difference(const LogicalPicture &picture)
{
    if (!screen || screen->w != 320 * scale || screen->h != 200 * scale)
        return "the window is not 320 x 200 at scale " + std::to_string(scale);
    for (int py = 0; py < screen_height; py++)
        for (int px = 0; px < screen_width; px++) {
            uint32_t want = palette_pixels[picture[(py / scale) * 320 + px / scale]];
            if (window_pixel(px, py) != want)
                return "window pixel (" + std::to_string(px) + ", " + std::to_string(py) + ") at scale " +
                       std::to_string(scale);
        }
    return "";
}

}  // namespace

TEST_F(Framebuffer, PutPixelPaintsExactlyItsBlockAtEveryScale)
{
    struct dot {
        int x, y, color;
    };
    const dot dots[] = {{0, 0, 7}, {319, 199, 9}, {17, 42, 11}, {18, 42, 12}, {319, 0, 13}};
    for (int s : {1, 2, 3}) {
        set_scale(s);
        fill_rect(0, 0, 320, 200, 0);
        LogicalPicture want(320 * 200, 0);
        for (const dot &d : dots) {
            put_pixel(d.x, d.y, d.color + s);  // not what the last scale left there
            want[d.y * 320 + d.x] = d.color + s;
        }
        EXPECT_EQ(window_difference(want), "");
        // The corner block, spelled out: columns and rows s*x .. s*x + s - 1.
        for (int i = 0; i < s; i++)
            for (int j = 0; j < s; j++)
                EXPECT_EQ(window_pixel(319 * s + i, 199 * s + j), palette_pixels[9 + s]) << "scale " << s;
    }
}

TEST_F(Framebuffer, PixelsOffTheLogicalScreenAreDropped)
{
    for (int s : {1, 2, 3}) {
        set_scale(s);
        paint_pattern();
        std::vector<uint32_t> before = window_snapshot();
        const int off[][2] = {{320, 0},   {-1, 5},   {0, 200},   {5, -1},    {-1, -1},
                              {320, 200}, {1000, 3}, {3, -1000}, {-320, 100}};
        for (const auto &p : off) put_pixel(p[0], p[1], 200);
        EXPECT_TRUE(window_snapshot() == before) << "scale " << s;
    }
}

TEST_F(Framebuffer, FillRectPaintsOnlyItsPartOnTheScreen)
{
    struct RectCase {
        int x, y, width, height;
        int x0, y0, x1, y1;  // the logical pixels painted, both ends included; x0 > x1 for none
    };
    const RectCase cases[] = {
        {316, 0, 10, 1, 316, 0, 319, 0}, {-2, -3, 4, 5, 0, 0, 1, 1},
        {0, 198, 3, 10, 0, 198, 2, 199}, {318, 197, 5, 5, 318, 197, 319, 199},
        {40, 50, 3, 2, 40, 50, 42, 51},  {10, 10, 0, 5, 1, 0, 0, 0},
        {10, 10, 5, 0, 1, 0, 0, 0},      {10, 10, -3, 4, 1, 0, 0, 0},
        {320, 0, 4, 4, 1, 0, 0, 0},      {-5, 0, 5, 4, 1, 0, 0, 0},
    };
    for (const RectCase &c : cases) {
        fill_rect(0, 0, 320, 200, 0);
        fill_rect(c.x, c.y, c.width, c.height, 200);
        LogicalPicture want(320 * 200, 0);
        for (int y = c.y0; y <= c.y1; y++)
            for (int x = c.x0; x <= c.x1; x++) want[y * 320 + x] = 200;
        EXPECT_EQ(window_difference(want), "")
            << "fill_rect(" << c.x << ", " << c.y << ", " << c.width << ", " << c.height << ")";
    }
}

TEST_F(Framebuffer, ScaleChangesKeepThePictureExactly)
{
    const std::vector<std::vector<int>> journeys = {
        {3, 2}, {1, 2}, {1, 3}, {3, 1}, {1, 3, 2}, {3, 1, 3, 2},
    };
    const LogicalPicture want = picture_of(pattern_color);
    for (const std::vector<int> &journey : journeys) {
        set_scale(2);
        paint_pattern();
        ASSERT_EQ(window_difference(want), "");
        std::string path = "2";
        for (int n : journey) {
            set_scale(n);
            path += " -> " + std::to_string(n);
            EXPECT_EQ(scale, n) << path;
            EXPECT_EQ(screen_width, 320 * n) << path;
            EXPECT_EQ(screen_height, 200 * n) << path;
            EXPECT_EQ(window_difference(want), "") << path;
        }
    }
}

TEST_F(Framebuffer, SetScaleToTheCurrentScaleDoesNothing)
{
    for (int s : {2, 3, 1}) {
        set_scale(s);
        paint_pattern();
        // No copy of the picture: the backup keeps what was put there.
        const uint32_t mark = 0xDEADBEEF;
        const int places[] = {0, 1, 320 * s - 1, 320 * s, 320 * s * 200 * s - 1};
        for (int i : places) scale_backup[i] = mark;
        set_scale(s);
        EXPECT_EQ(scale, s);
        for (int i : places) EXPECT_EQ(scale_backup[i], mark) << "scale " << s << ", element " << i;
        EXPECT_EQ(window_difference(picture_of(pattern_color)), "");
    }
}

TEST_F(Framebuffer, PaletteBytesFoldIntoPixelValues)
{
    struct PaletteCase {
        uint8_t red, green, blue;
        uint32_t pixel;
    };
    const PaletteCase cases[] = {
        {63, 32, 0, 0xFC8000},      {63, 63, 63, 0xFCFCFC}, {0, 0, 0, 0x000000},
        {1, 2, 3, 0x04080C},        {0, 64, 0, 0x010000},    // green 64 reaches the lowest red bit
        {0, 0, 64, 0x000100},       {64, 0, 0, 0x01000000},  // red 64 reaches past the red channel
        {255, 255, 255, 0x3FFFFFC},
    };
    int entry = 40;
    for (const PaletteCase &c : cases) {
        palette_pixels[entry] = 0xFFFFFFFF;  // the red byte starts the entry afresh
        uint32_t before_below = palette_pixels[entry - 1], before_above = palette_pixels[entry + 1];
        set_palette_byte(3 * entry, c.red);
        set_palette_byte(3 * entry + 1, c.green);
        set_palette_byte(3 * entry + 2, c.blue);
        EXPECT_EQ(palette_pixels[entry], c.pixel)
            << "bytes " << int(c.red) << ", " << int(c.green) << ", " << int(c.blue);
        EXPECT_EQ(palette_pixels[entry - 1], before_below);
        EXPECT_EQ(palette_pixels[entry + 1], before_above);
        entry++;
    }
    // The last entry is fed by bytes 765..767.
    set_palette_byte(765, 10);
    set_palette_byte(766, 20);
    set_palette_byte(767, 30);
    EXPECT_EQ(palette_pixels[255], 0x285078u);
}

constexpr uint32_t untouched = 0x5A5A5A5Au;
constexpr long rows_top = 3, rows_left = 5;  // where the row writers below write

// Runs `write` over a window set to `untouched`, which is to write `sources`
// source rows of `width` window pixels from column x on, each into `rows`
// window rows from row rows_top on; then looks at every pixel of those rows,
// the row around them and columns 0..right: pixel i of source row k's window
// rows must be value(k, i), every other one untouched. Returns the first
// that is not, or "".
static std::string rows_difference(long rows, long sources, long x, long width, long right,
                                   const std::function<void()> &write, const std::function<uint32_t(long, long)> &value)
{
    const long top = rows_top, bottom = top + rows * sources;
    for (long y = top - 1; y <= bottom; y++)
        for (long i = 0; i <= right; i++) blocks.origin[y * blocks.stride + i] = untouched;
    write();
    for (long y = top - 1; y <= bottom; y++)
        for (long i = 0; i <= right; i++) {
            long k = (y - top) / rows;
            bool written = y >= top && y < bottom && i >= x && i < x + width;
            uint32_t want = written ? value(k, i - x) : untouched;
            if (window_pixel(static_cast<int>(i), static_cast<int>(y)) != want)
                return "at (" + std::to_string(i) + ", " + std::to_string(y) + ")";
        }
    return "";
}

// Copies rows of every width from each place in a 64-byte line of the
// window; each source row must land in each of its window rows, and no
// pixel around them change.
static void copy_every_width_at_every_start()
{
    constexpr long from_stride = 101, rows = 3, sources = 2;
    std::vector<uint32_t> source(from_stride * sources);
    for (size_t i = 0; i < source.size(); i++) source[i] = 0x10000u + static_cast<uint32_t>(i);
    std::vector<long> widths;
    for (long w = 1; w <= 40; w++) widths.push_back(w);
    for (long w : {47, 48, 49, 63, 64, 65, 96, 101}) widths.push_back(w);
    for (long x = rows_left; x < rows_left + 16; x++)
        for (long width : widths) {
            auto write = [&] {
                copy_to_window_lines(blocks.origin + rows_top * blocks.stride + x, blocks.stride, source.data(),
                                     from_stride, width, rows, sources);
            };
            auto value = [&](long k, long i) { return source[k * from_stride + i]; };
            ASSERT_EQ(rows_difference(rows, sources, x, width, rows_left + 16 + 101 + 1, write, value), "")
                << "width " << width << " from x " << x;
        }
}

// copy_to_window_lines writes exactly the rows it is given, whatever their
// width and wherever in a 64-byte line of the window they start: each source
// row in each of its window rows, and no pixel around them; with masked
// stores and without.
TEST_F(Framebuffer, CopyToWindowLinesWritesExactlyItsRows)
{
    const bool had_masked_stores = masked_stores;
    for (bool masked : {true, false}) {
        masked_stores = masked && had_masked_stores;
        copy_every_width_at_every_start();
    }
    masked_stores = had_masked_stores;
}

// Widens rows of every length from each place in a 64-byte line of the
// window at scale 2 and 3: each value must fill its block's columns in each
// window row of its source row, and no pixel around them change, nor any of
// the values around a row (which the call may read) show.
TEST_F(Framebuffer, WidenToWindowRowsWritesEachValueAcrossItsBlock)
{
    constexpr uint32_t around = 0xA5A5A5A5u;
    constexpr long pad = 16, longest = 128, values_stride = pad + longest + pad, rows = 4, sources = 2;
    std::vector<uint32_t> values(values_stride * sources, around);
    for (long k = 0; k < sources; k++)
        for (long i = 0; i < longest; i++)
            values[k * values_stride + pad + i] = 0x10000u + static_cast<uint32_t>(k * 1000 + i);
    std::vector<long> counts;
    for (long c = 1; c <= 40; c++) counts.push_back(c);
    for (long c : {47, 48, 49, 63, 64, 65, 100, 127, 128}) counts.push_back(c);
    for (long m : {2, 3}) {
        set_scale(static_cast<int>(m));
        if (!window_widens_rows()) GTEST_SKIP() << "no masked stores on this machine";
        for (long x = rows_left; x < rows_left + 16; x++)
            for (long count : counts) {
                auto write = [&] {
                    widen_to_window_rows(blocks.origin + rows_top * blocks.stride + x, blocks.stride,
                                         values.data() + pad, values_stride, count, rows, sources);
                };
                auto value = [&](long k, long i) { return values[k * values_stride + pad + i / m]; };
                ASSERT_EQ(rows_difference(rows, sources, x, count * m, rows_left + 16 + longest * m + 1, write, value),
                          "")
                    << "scale " << m << ", " << count << " values from x " << x;
            }
    }
}
