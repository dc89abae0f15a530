// palette.dat's 256 colours as a GIMP palette (.gpl) and as a PNG swatch
// sheet: 16 x 16 swatches of 16 x 16 pixels, index k at column k % 16, row
// k / 16. 6-bit values become 8-bit ones as in colors.h and come back rounded
// to the nearest 6-bit value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/png_io.h"

constexpr int swatch_side = 16;
constexpr int swatch_sheet_side = 16 * swatch_side;

std::string gpl_text(const uint8_t palette6[768]);
// Needs the "GIMP Palette" line and 1..256 colours of 0..255 values; Name:,
// Columns:, comments (#) and blank lines are passed over. Entries after the
// file's colours keep those of `base6` (768 6-bit values); `colors` gets how
// many the file holds.
std::string parse_gpl(const std::string &text, const std::vector<uint8_t> &base6, std::vector<uint8_t> *palette6,
                      int *colors, const std::string &name);

std::vector<uint8_t> swatch_sheet_rgb(const uint8_t palette6[768]);
// A 256 x 1 picture, pixel k the colour of index k (the strip palettes that
// voxel editors ship).
std::string strip_to_palette(const Picture &strip, std::vector<uint8_t> *palette6);
// Why a picture of this size is neither a swatch sheet nor a strip; empty
// when it is one of them.
std::string palette_picture_size_error(int width, int height, const std::string &name);
// Each swatch's colour is that of its centre pixel.
std::string swatches_to_palette(const Picture &sheet, std::vector<uint8_t> *palette6, const std::string &name);
