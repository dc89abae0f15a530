// The palette as the tools use it: palette.dat's 6-bit values, their 8-bit
// colours (v * 255 / 63 rounded, so 63 gives 255), and the lookup of the
// palette index that shows a given colour.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

extern uint8_t palette_6bit[768];  // palette.dat as last read: 3 bytes an index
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

// "#RRGGBB" of a colour, for messages.
std::string color_name(const uint8_t rgb[3]);
