// Shared fixtures of the in-process tests: a window on SDL's dummy driver, a
// palette whose 256 colours are all distinct, small hand-made geometry
// tables, the generated data files, and scratch folders.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Opens the window once (dummy driver) at scale 2, installs the test palette
// (index k maps to a colour no other index has, so logical_pixel_index reads
// back).
void open_test_window();
// Returns every global of the program to its start value (volume, fill
// counts, editor state, key queue, band) and the window to scale 2, black.
void reset_program_state();
// Builds the geometry tables from per-screen-post pixel lists (top-view
// pixels as (x, v), v the view row 0..159) and per-slice lists of
// screen-posts in drawing order. Screen-posts without an entry get empty
// lists; slices beyond the given ones get an empty list.
void install_geometry(const std::vector<std::vector<std::pair<int, int>>> &pixels_of,
                      const std::vector<std::vector<int>> &slices);
// Loads the generated data files and the demo INPUT.HOL from the build's data
// folder as start-up does, the layout drawn in their palette.
void load_generated_tables();
// The build's data folder with the generated files and the demo INPUT.HOL.
std::string generated_data_dir();

// A fresh temporary folder; the working directory moves there until the
// leave_scratch_dir goes back and removes the folder.
std::string enter_scratch_dir();
// A fresh temporary folder that stays where it is (the caller removes it).
std::string make_scratch_dir();
void leave_scratch_dir();
void write_file(const std::string &path, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> read_file(const std::string &path);

// Runs a shell command; its exit status (-1 when it did not exit) and its
// standard output and standard error together.
struct command_run {
    int status;
    std::string output;
};
command_run run_command(const std::string &command);

// Palette index shown at logical pixel (x, y), -1 for a colour of no index.
int shown(int x, int y);
