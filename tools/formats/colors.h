// The palette as the tools use it: palette.dat's 6-bit values, their 8-bit
// colours (v * 255 / 63 rounded, so 63 gives 255), and the lookup of the
// palette index that shows a given colour.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

extern uint8_t palette_6bit[768];    // palette.dat as last read: 3 bytes an index
extern uint8_t palette_rgb[256][3];  // the same in 8-bit channels

// Reads palette.dat (exactly 768 bytes, every value 0..63) into the two tables.
std::string read_palette_file(const std::string &path);
// Takes 768 6-bit values, checked as read_palette_file does.
std::string set_palette_6bit(const std::vector<uint8_t> &bytes, const std::string &name);

uint8_t to_8bit(uint8_t v6);
uint8_t to_6bit(uint8_t v8);

// The index whose colour is exactly (r, g, b), searching from `first` up,
// preferring `hint` when its colour is that one; -1 for none.
int exact_index(const uint8_t rgb[3], int first, int hint = -1);
// The index nearest to the colour (squared distance), from `first` up; on a
// tie the lowest index wins. Exact matches come first as in exact_index.
int nearest_index(const uint8_t rgb[3], int first, int hint = -1);

// The palette index for a colour of an imported model (a .vox palette entry,
// a texel, a vertex colour): `hint` when the palette has exactly that colour
// there; else the lowest index of exactly that colour among 1..255 outside the
// layout's entries; with `exact` a layout entry of exactly that colour, and
// otherwise -1; without `exact` the nearest colour by CIELAB distance (CIE76
// delta E) among 1..255 outside the layout's entries, the lower index on a tie.
int model_color_index(const uint8_t rgb[3], bool exact, int hint = -1);
// The entries the editor's layout paints with (views/layout.h), which models
// never take unless they name that exact colour.
bool is_layout_entry(int k);
// A palette taken from a model (768 6-bit values by index) made fit for the
// editor: the layout's entries (index 0 and those of is_layout_entry) take
// `layout`'s values; a colour the model had there that its voxels use
// (`used` by index) moves to the lowest index that no voxel uses and that is
// no layout entry, when there is one. Returns how many used colours found no
// free index.
int keep_layout_entries(std::vector<uint8_t> *palette6, const std::vector<uint8_t> &layout, const bool used[256]);
// CIELAB of an 8-bit sRGB colour (D65).
void color_lab(const uint8_t rgb[3], double lab[3]);

// "#RRGGBB" of a colour, for messages.
std::string color_name(const uint8_t rgb[3]);
