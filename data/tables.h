// The geometry tables loaded from RADIALS.DAT, POSTLST.DAT and STARTLST.DAT,
// and the palette from palette.dat. Offsets in the list tables count 16-bit
// elements; all 16-bit values in the files are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/constants.h"

// No slice needs to name the 1024 screen-posts more than a few times over;
// a longer list is refused, so that every accepted file redraws quickly.
constexpr int slice_list_max = 4096;
// The largest POSTLST.DAT of any use: the last list may begin at entry
// 32,767 (offsets are signed 16-bit) and take slice_list_max entries and its
// -1; an odd last byte is ignored. Longer files are refused.
constexpr int postlst_max_bytes = 2 * (32768 + slice_list_max) + 1;

extern int16_t radials[top_view_size * top_view_size];  // x * 160 + v: screen-post or -1
extern uint16_t screen_starts[1025];    // list offsets in postscreens; [1024] its length
extern uint16_t *postscreens;           // 1024 lists of pixel offsets y * 320 + x, each ended by 0
extern int16_t *postlists;              // slice lists of screen-posts, each ended by -1
extern size_t postlists_count;          // elements in postlists
extern int16_t startlist[slice_count];  // offset of each slice's list in postlists

// Bumped whenever the tables are loaded, so that indexes built from them are
// built again; code that fills the tables by hand calls mark_geometry_loaded.
extern uint32_t geometry_mark;
void mark_geometry_loaded();

// The loaders end the program when a file is missing, cannot be allocated
// for, or is malformed (the fault goes to standard error, status 1).
void load_postlists();
void load_palette();
void load_radials();
// The reading steps of the two geometry loaders without the ending on a
// malformed file: they return the fault ("" when the tables are safe). Each
// call allocates a new block, as start-up does once.
std::string read_postlists();
std::string read_radials();

// Faults that would make drawing or editing read outside a table: empty when
// the tables are safe, otherwise the first fault with its place.
// `postscreens_in_file` is how many postscreens elements the file holds.
std::string radials_fault(const int16_t *radials_table, const uint16_t *starts,
                          const uint16_t *screens, size_t postscreens_in_file);
std::string postlists_fault(const int16_t *lists, size_t count, const int16_t *starts);
