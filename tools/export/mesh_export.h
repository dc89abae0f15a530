// The volume as a coloured mesh for ordinary 3D viewers, written through
// Assimp's exporter: every non-empty cell a prism over its post's pixels in
// the top view and its layer's height, with only the faces that no
// neighbouring non-empty cell covers (the faces between two non-empty cells
// of one post, or of neighbouring posts at one layer, are left out). One mesh
// and one material a palette colour, every vertex carrying that colour too,
// so that formats with materials (.obj) and those with vertex colours (.ply)
// keep it, and glTF both.
//
// Mesh space: one unit a top-view pixel; x to the right along the top view's
// columns, z down its rows, both from the disc's centre (80, 80); y up, layer
// 63 standing on y = 0, each layer two units high. Pixel (x, v) of layer l
// fills [x - 80, x - 79] x [2 (63 - l), 2 (64 - l)] x [v - 80, v - 79].
// Call map_top_view and read the palette first.
#pragma once
#include <string>

// The output kinds, by extension: glb, gltf, obj, ply.
bool is_mesh_export_kind(const std::string &kind);
// Writes the volume to `path` (and the files that go with it: a .gltf's
// .bin, an .obj's .mtl) as all-or-nothing outputs; empty on success,
// otherwise why not.
std::string export_volume_mesh(const std::string &path, const std::string &kind);
