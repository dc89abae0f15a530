/*
 * Turns the volume into a voxel model or palette-index pictures, and pictures back into the
 * volume, a layer at a time. The exports have paint_layer_picture fill a buffer of palette
 * indices, then copy it out as voxels or as one block of the sheet. The imports go the other way:
 * they check the picture size, turn each 160 x 160 block into indices and collect the layers in
 * one buffer. Only when the last layer has passed does take_pictures hand that buffer on, so an
 * import that returns an error text has changed nothing.
 */
#include "tools/formats/volume_convert.h"

#include <cstring>

#include "data/volume.h"
#include "tools/formats/colors.h"
#include "tools/formats/layer_map.h"

VoxModel volume_to_vox()
{
    VoxModel model;
    model.size_x = top_view_size;
    model.size_y = top_view_size;
    model.size_z = vox_layer_height * layer_count;
    std::vector<uint8_t> picture(map_pixels);
    for (int l = 0; l < layer_count; l++) {
        paint_layer_picture(l, picture.data());
        for (int v = 0; v < top_view_size; v++)
            for (int x = 0; x < top_view_size; x++) {
                uint8_t k = picture[v * top_view_size + x];
                // Index 0 is empty and yields no voxel. Picture rows run down while model y runs
                // up, and layer 0 is the highest, so both are mirrored: pixel (5, 0) of layer 0
                // gives voxels (5, 159, 126) and (5, 159, 127).
                for (int z = 0; k != 0 && z < vox_layer_height; z++)
                    model.voxels.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(top_view_size - 1 - v),
                                            static_cast<uint8_t>(vox_layer_height * (layer_count - 1 - l) + z), k});
            }
    }
    model.has_palette = true;
    // Entry 0 keeps its zeros, since no voxel carries that index.
    for (int k = 1; k < 256; k++) {
        memcpy(model.palette[k], palette_rgb[k], 3);
        model.palette[k][3] = 255;
    }
    return model;
}

void png_palette(uint8_t palette[256][4])
{
    for (int k = 0; k < 256; k++) {
        memcpy(palette[k], palette_rgb[k], 3);
        palette[k][3] = k == 0 ? 0 : 255;
    }
}

std::vector<uint8_t> layer_indices(int layer)
{
    std::vector<uint8_t> picture(map_pixels);
    paint_layer_picture(layer, picture.data());
    return picture;
}

std::vector<uint8_t> sheet_indices()
{
    std::vector<uint8_t> sheet(static_cast<size_t>(sheet_side) * sheet_side), picture(map_pixels);
    for (int l = 0; l < layer_count; l++) {
        paint_layer_picture(l, picture.data());
        // Layer 10 goes to column 2, row 1, so its block starts at left 320, top 160.
        int left = (l % sheet_columns) * top_view_size, top = (l / sheet_columns) * top_view_size;
        for (int v = 0; v < top_view_size; v++)
            memcpy(&sheet[static_cast<size_t>(top + v) * sheet_side + left], &picture[v * top_view_size],
                   top_view_size);
    }
    return sheet;
}

// Compares only the entries the picture has, and only their RGB, so a shorter palette that equals
// the start of ours passes too. Alpha then plays no part in the import.
static bool palette_is_ours(const Picture &p)
{
    if (!p.indexed) return false;
    for (int k = 0; k < p.palette_size; k++)
        if (memcmp(p.palette[k], palette_rgb[k], 3) != 0) return false;
    return true;
}

// Palette index of the pixel at (x, y) of `p`.
static int pixel_index(const Picture &p, int x, int y, bool ours, bool exact)
{
    size_t i = static_cast<size_t>(y) * p.width + x;
    if (ours) return p.indices[i];
    const uint8_t *rgba = &p.rgba[4 * i];
    // Comes before the colour search, so a transparent pixel cannot fail an exact import whatever
    // its RGB.
    if (rgba[3] < 128) return 0;
    int hint = p.indexed ? p.indices[i] : -1;
    return exact ? exact_index(rgba, 0, hint) : nearest_index(rgba, 0, hint);
}

// The 160 x 160 block at (left, top) of `p` as palette indices.
static std::string block_indices(const Picture &p, int left, int top, bool exact, const std::string &name, uint8_t *out)
{
    bool ours = palette_is_ours(p);
    for (int v = 0; v < top_view_size; v++)
        for (int x = 0; x < top_view_size; x++) {
            // Pixels of no post become 0 unread, so a stray colour there cannot stop an import.
            int k = pixel_post[v * top_view_size + x] < 0 ? 0 : pixel_index(p, left + x, top + v, ours, exact);
            if (k < 0)
                return name + ": colour " +
                       color_name(&p.rgba[4 * (static_cast<size_t>(top + v) * p.width + left + x)]) + " at pixel (" +
                       std::to_string(left + x) + ", " + std::to_string(top + v) + ") is not in the palette";
            out[v * top_view_size + x] = static_cast<uint8_t>(k);
        }
    return "";
}

std::string picture_size_error(int width, int height, int side, const std::string &name)
{
    if (width == side && height == side) return "";
    return name + ": the picture is " + std::to_string(width) + "x" + std::to_string(height) + ", not " +
           std::to_string(side) + "x" + std::to_string(side);
}

static void take_pictures(const std::vector<uint8_t> &pictures)
{
    for (int l = 0; l < layer_count; l++) take_layer_picture(l, &pictures[static_cast<size_t>(l) * map_pixels]);
}

std::string pictures_to_volume(const std::vector<Picture> &layers, bool exact, const std::vector<std::string> &names)
{
    // names needs an entry for each layer too, as both are indexed by l below.
    if (layers.size() != static_cast<size_t>(layer_count)) return "64 layer pictures are needed";
    std::vector<uint8_t> pictures(static_cast<size_t>(layer_count) * map_pixels);
    for (int l = 0; l < layer_count; l++) {
        std::string error = picture_size_error(layers[l].width, layers[l].height, top_view_size, names[l]);
        if (error.empty())
            error = block_indices(layers[l], 0, 0, exact, names[l], &pictures[static_cast<size_t>(l) * map_pixels]);
        if (!error.empty()) return error;
    }
    take_pictures(pictures);
    return "";
}

std::string sheet_to_volume(const Picture &sheet, bool exact, const std::string &name)
{
    // block_indices reads pixels without a bounds check, so the size has to be settled first.
    std::string error = picture_size_error(sheet.width, sheet.height, sheet_side, name);
    if (!error.empty()) return error;
    std::vector<uint8_t> pictures(static_cast<size_t>(layer_count) * map_pixels);
    for (int l = 0; l < layer_count; l++) {
        error = block_indices(sheet, (l % sheet_columns) * top_view_size, (l / sheet_columns) * top_view_size, exact,
                              name, &pictures[static_cast<size_t>(l) * map_pixels]);
        if (!error.empty()) return error;
    }
    take_pictures(pictures);
    return "";
}
