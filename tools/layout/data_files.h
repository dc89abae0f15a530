// The layout of the four data files and the arrangement that mirvo-data
// writes into them: a disc of 1024 screen-posts in the 160 x 160 top view,
// 128 back-to-front slice lists, a palette of 256 distinct colours, and a
// demo volume. All 16-bit values are stored little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/constants.h"

constexpr size_t radials_part_bytes = 2 * top_view_size * top_view_size;  // signed 16-bit entries
constexpr size_t starts_part_bytes = 2 * (post_count + 1);                // unsigned 16-bit entries
constexpr size_t startlist_bytes = 2 * slice_count;
constexpr size_t palette_bytes = palette_file_bytes;
// The largest data file that can be sound: a RADIALS.DAT whose postscreens
// fill the 65,535 entries that screen_starts can count. --check reads no more
// of any file.
constexpr size_t largest_data_file_bytes = radials_part_bytes + starts_part_bytes + 2 * size_t{65535};

// The disc: centre (80, 80), radius 80; a hub of radius 10 about the centre
// holds no post; the ring from hub to rim is split into 16 rings of equal
// width, position 0 innermost.
constexpr int disc_radius = 80;
constexpr int hub_radius = 10;

struct Tables {
    std::vector<int16_t> radials;         // x * 160 + v: screen-post or -1
    std::vector<uint16_t> screen_starts;  // 1025 entries
    std::vector<uint16_t> postscreens;    // 1024 lists ended by 0
    std::vector<int16_t> postlists;       // 128 lists ended by -1
    std::vector<int16_t> startlist;       // 128 offsets into postlists
};

// The screen-post under top-view pixel (x, v) in the default disc, or -1.
// Returns false in `robust` when the pixel lies so close to a border between
// two groups that the answer could depend on floating-point rounding.
int disc_screen_post(int x, int v, bool *robust);
// Fills all five tables with the default arrangement; false when some pixel
// could not be placed robustly.
bool build_tables(Tables *tables);
// The top-view columns that slice s overlaps: slice s is the s-th of 128 equal
// strips of the 160 columns, column x covering [x, x + 1).
void strip_columns(int s, int *first, int *last);
// The postscreens entry for top-view pixel (x, v).
inline uint16_t pixel_offset(int x, int v) { return static_cast<uint16_t>((v + top_view_row) * logical_width + x); }

// The palette plan: 768 bytes, 6-bit red, green, blue per index.
std::vector<uint8_t> build_palette();
// Palette index of hue h (0..15, clockwise round the colour wheel from red)
// at shade k (0..12: 0..8 dark to full, 9..12 tints towards white).
int hue_index(int h, int k);
// Palette index of grey level i (1..31, value 2i), for the i that are greys.
int grey_index(int i);
// Palette index of the earth ramp, k 0..13 dark to light.
int earth_index(int k);

// The demo volume: 65,536 bytes, cell of post p at layer l at p * 64 + l.
std::vector<uint8_t> build_demo_volume();

// File bytes of the tables and back.
std::vector<uint8_t> radials_file(const Tables &tables);
std::vector<uint8_t> postlst_file(const Tables &tables);
std::vector<uint8_t> startlst_file(const Tables &tables);
uint16_t get16(const std::vector<uint8_t> &bytes, size_t element);
void put16(std::vector<uint8_t> *bytes, uint16_t value);

// Checks the four files in `dir`; prints each fault to standard error and a
// verdict to standard output. Returns 0 when every check holds, else 1.
int check_data_dir(const std::string &dir);
