// The program's fixed sizes, the names of the files it reads and writes, and
// its window caption: the one copy that the editor, the tools, the tests and
// the benchmarks use. The shell scripts read them from this file too
// (scripts/constants.sh), so each stays a line "constexpr TYPE NAME = VALUE;".
#pragma once

constexpr int post_count = 1024;    // posts of the volume, and screen-posts of the top view
constexpr int layer_count = 64;     // one-byte cells of a post
constexpr int volume_size = 65536;  // post_count * layer_count: the bytes of a HOL file
constexpr int slice_count = 128;    // slices of the side view
constexpr int top_view_size = 160;  // the top view: 160 x 160 logical pixels
constexpr int top_view_row = 16;    // logical row of the top view's first row
constexpr int logical_width = 320;  // the logical screen
constexpr int logical_height = 200;
constexpr int palette_file_bytes = 768;  // palette.dat: 256 entries of red, green, blue

constexpr char input_file_name[] = "INPUT.HOL";    // read at start-up when present
constexpr char output_file_name[] = "OUTPUT.HOL";  // written by key S
constexpr char radials_file_name[] = "RADIALS.DAT";
constexpr char postlists_file_name[] = "POSTLST.DAT";
constexpr char startlist_file_name[] = "STARTLST.DAT";
constexpr char palette_file_name[] = "palette.dat";
// The four data files that the build writes beside the demo INPUT.HOL.
constexpr const char *data_file_names[4] = {radials_file_name, postlists_file_name,
                                            startlist_file_name, palette_file_name};

constexpr char window_caption[] = "MIRVO 0.2 by Velmaro.";

static_assert(volume_size == post_count * layer_count);

// A rectangle of the logical screen: columns x .. x + width - 1, rows
// y .. y + height - 1.
struct ScreenRegion {
    int x, y, width, height;
    constexpr int right() const { return x + width - 1; }
    constexpr int bottom() const { return y + height - 1; }
    constexpr bool holds(int px, int py) const
    {
        return px >= x && px <= right() && py >= y && py <= bottom();
    }
};

// The fixed regions of the logical screen, top to bottom.
constexpr ScreenRegion whole_screen_region = {0, 0, logical_width, logical_height};
constexpr ScreenRegion top_strip_region = {0, 0, logical_width, top_view_row};
constexpr ScreenRegion save_bar_region = {0, 0, logical_width, 8};  // within the top strip
constexpr ScreenRegion top_view_region = {0, top_view_row, top_view_size, top_view_size};
constexpr ScreenRegion band_column_region = {top_view_size, top_view_row, 32, 2 * layer_count};
constexpr ScreenRegion side_view_region = {band_column_region.x + band_column_region.width,
                                           top_view_row, slice_count, 2 * layer_count};
constexpr ScreenRegion lower_right_panel_region = {
    top_view_size, side_view_region.bottom() + 1, logical_width - top_view_size,
    top_view_region.bottom() - side_view_region.bottom()};
constexpr ScreenRegion palette_strip_region = {0, top_view_region.bottom() + 1, logical_width, 20};
constexpr ScreenRegion rotation_strip_region = {0, palette_strip_region.bottom() + 1, logical_width,
                                                logical_height - palette_strip_region.bottom() - 1};
constexpr int swatch_size = 5;  // 4 rows of 64 swatches in the palette strip

static_assert(side_view_region.right() == logical_width - 1 && rotation_strip_region.height == 4);
static_assert(palette_strip_region.height == 4 * swatch_size && 64 * swatch_size == logical_width);

// Palette indices the layout and the save bar paint with.
constexpr int strip_color = 32;         // top strip and lower right panel
constexpr int top_view_color = 5;       // top-view pixels that show no post
constexpr int band_column_color = 8;    // layer band column
constexpr int current_layer_color = 8;  // the current layer in the band
constexpr int side_view_color = 10;     // side view before its first draw
constexpr int range_color = 12;         // layers of the range besides the current one
constexpr int save_bar_color = 0;       // the save bar after a save
