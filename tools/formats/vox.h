// MagicaVoxel .vox files, the public chunk format: "VOX " and a version, then
// a MAIN chunk whose children hold the models, each a SIZE (x, y, z) and an
// XYZI (the voxels, x y z and a colour index 1..255 each), the palette as
// RGBA, and in files of a current MagicaVoxel the scene: transform nodes
// (nTRN: a child, a layer, keyframes of rotation and translation), groups
// (nGRP) and shapes (nSHP: models by keyframe), and layers (LAYR). Every
// chunk is an id, its content size and its children's size (32-bit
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

// A keyframe of a transform node: the rotation byte (the non-zero entry of
// row 0 in bits 0-1, of row 1 in bits 2-3, the signs of rows 0, 1, 2 in bits
// 4, 5, 6) and the translation.
struct VoxKeyframe {
    int frame = 0;
    uint8_t rotation = 4;  // the identity
    int32_t translation[3] = {0, 0, 0};
};

struct VoxNode {
    enum Kind { transform, group, shape } kind = transform;
    int id = 0;
    std::string name;
    bool hidden = false;
    int layer = -1;
    std::vector<int> children;              // a transform's one child, a group's children
    std::vector<VoxKeyframe> frames;        // of a transform
    std::vector<int> models, model_frames;  // of a shape: model ids and their keyframes
};

struct VoxLayer {
    int id = 0;
    std::string name;
    bool hidden = false;
};

struct VoxFile {
    std::vector<VoxModel> models;  // their palettes unused
    std::vector<VoxNode> nodes;
    std::vector<VoxLayer> layers;
    bool has_palette = false;
    uint8_t palette[256][4] = {};
};

constexpr int vox_version = 150;

// Reads a whole file's bytes. Empty on success, otherwise what is wrong; the
// file is then empty. Chunks it does not know are passed over.
std::string parse_vox_file(const uint8_t *data, size_t size, VoxFile *file);
// The same for a file of exactly one model (the scene chunks passed over).
std::string parse_vox(const uint8_t *data, size_t size, VoxModel *model);
std::vector<uint8_t> encode_vox(const VoxModel &model);

// The rotation byte as a matrix; false when the byte is not a rotation.
bool vox_rotation(uint8_t byte, int r[3][3]);
// MagicaVoxel's palette for files without an RGBA chunk, by colour index.
void vox_default_palette(uint8_t palette[256][4]);
// A chunk id as it can be printed: bytes outside ' '..'~' as \xNN.
std::string printable_id(const uint8_t *id);
