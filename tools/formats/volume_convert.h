// The volume to .vox models and to and from PNG layer pictures, through the top
// view at rotation 0 (layer_map) and the palette (colors). Call map_top_view
// and read the palette first. Imports replace the whole volume; they fail
// before writing any cell.
//
// The model is 160 x 160 x 128 with z up, a layer as high as two top-view
// pixels as the display shows it: top-view pixel (x, v) of layer l is the two
// voxels (x, 159 - v, 2 (63 - l)) and (x, 159 - v, 2 (63 - l) + 1), so layer 0
// is the top of the model and the model seen from above is the top view.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/png_io.h"
#include "tools/formats/vox.h"

constexpr int vox_layer_height = 2;              // voxels a layer in the .vox export
constexpr int sheet_columns = 8;                 // the sheet: 8 x 8 layer pictures, layer l
constexpr int sheet_side = sheet_columns * 160;  // at column l % 8, row l / 8

// The volume as one 160 x 160 x 64 model with the palette as its RGBA chunk;
// models come back in through vox_to_cells (model_import.h).
VoxModel volume_to_vox();

// The palette as an indexed PNG's: index 0 (empty, and the pixels of no post)
// transparent, the others opaque.
void png_palette(uint8_t palette[256][4]);
std::vector<uint8_t> layer_indices(int layer);
std::vector<uint8_t> sheet_indices();
// A picture of one layer (160 x 160) or the sheet (1280 x 1280) into the
// volume. An indexed picture whose palette is this one gives its indices as
// they are; otherwise each pixel's colour goes to the lowest index of that
// colour, else (unless `exact`) the nearest of all 256, and pixels with alpha
// below 128 are empty.
// Why a picture of this size is not side x side (160 for a layer, sheet_side
// for the sheet); empty when it is.
std::string picture_size_error(int width, int height, int side, const std::string &name);
std::string pictures_to_volume(const std::vector<Picture> &layers, bool exact, const std::vector<std::string> &names);
std::string sheet_to_volume(const Picture &sheet, bool exact, const std::string &name);
