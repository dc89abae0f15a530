// .vox files made byte by byte for the tests, so that the reader is checked
// against the format and not against our writer: chunks, models, the scene
// nodes and layers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/formats/vox.h"

namespace vox_bytes {

using Bytes = std::vector<uint8_t>;
using Dict = std::vector<std::pair<std::string, std::string>>;

void put32(Bytes &b, uint32_t v);
Bytes chunk(const char *id, const Bytes &content, const Bytes &children = {});
Bytes size_chunk(uint32_t x, uint32_t y, uint32_t z);
// `claimed` replaces the voxel count when given.
Bytes xyzi_chunk(const std::vector<VoxVoxel> &voxels, uint32_t claimed = UINT32_MAX);
// Voxels of one colour index filling [x0, x1) x [y0, y1) x [z0, z1).
void add_box(std::vector<VoxVoxel> *voxels, int x0, int y0, int z0, int x1, int y1, int z1, uint8_t color);
// Entry i of the chunk is `rgba[i]` (so colour index i + 1); the rest 0.
Bytes rgba_chunk(const std::vector<std::vector<uint8_t>> &rgba, size_t length = 1024);
// nTRN: node id, attributes, child, layer, one keyframe per entry of `frames`.
Bytes transform_node(int id, int child, int layer, const std::vector<Dict> &frames, const Dict &attributes = {});
Bytes group_node(int id, const std::vector<int> &children);
// nSHP with models (id, keyframe attributes).
Bytes shape_node(int id, const std::vector<std::pair<int, Dict>> &models);
Bytes layer_chunk(int id, const Dict &attributes);
// "VOX ", version 150 and a MAIN chunk holding `children`.
Bytes file_of(const std::vector<Bytes> &children);

}  // namespace vox_bytes
