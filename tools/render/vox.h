// MagicaVoxel .vox files, the public chunk format: "VOX " and a version, then
// a MAIN chunk whose children hold one model as SIZE (x, y, z) and XYZI (the
// voxels, x y z and a colour index 1..255 each), and the palette as RGBA.
// Every chunk is an id, its content size and its children's size (32-bit
// little-endian), then the content and the children. Colour index 0 means
// empty. Entry i (0..254) of the RGBA chunk is the colour of index i + 1;
// its last entry belongs to no index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VoxVoxel {
    uint8_t x, y, z, color;
};

struct VoxModel {
    int size_x = 0, size_y = 0, size_z = 0;
    std::vector<VoxVoxel> voxels;
    bool has_palette = false;
    uint8_t palette[256][4] = {};  // by colour index; [0] unused
};

constexpr int vox_version = 150;

// Reads a whole file's bytes. Empty on success, otherwise what is wrong; the
// model is then empty. Chunks other than SIZE, XYZI, RGBA and PACK are
// passed over; files of more than one model are refused.
std::string parse_vox(const uint8_t *data, size_t size, VoxModel *model);
std::vector<uint8_t> encode_vox(const VoxModel &model);
