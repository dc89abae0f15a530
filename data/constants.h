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
