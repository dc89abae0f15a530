// Small meshes that the tests write: each function writes its files into
// `dir` and returns the model's path.
#pragma once
#include <cstdint>
#include <string>

// A unit cube from (0, 0, 0) to (1, 1, 1), y up, as OBJ with an MTL file:
// its top face (+y) red (Kd 1 0 0), the other five blue (Kd 0 0 1).
std::string write_cube_obj(const std::string &dir);
// Two unit cubes, y up, as NAME.obj with NAME.mtl: a red one at the origin
// and a blue one `east` units along +x.
std::string write_two_cubes_obj(const std::string &dir, const std::string &name, int east);
// The same cube, without colours, as ASCII STL ("stl") or ASCII PLY ("ply");
// given `rgb`, all of it that colour: as PLY with the colour at every
// vertex, or as OBJ ("obj") with one material of that colour.
std::string write_cube_as(const std::string &dir, const std::string &kind, const uint8_t *rgb = nullptr);
// A torus about the y axis, ring radius 1 and tube radius 0.4, of
// torus_around x torus_tube quads, all of it the colour `rgb`: as OBJ
// ("obj") with one material of that colour, or as ASCII PLY ("ply") with the
// colour at every vertex. Its round sides cut posts in every share.
constexpr int torus_around = 24, torus_tube = 12;
std::string write_torus_as(const std::string &dir, const std::string &kind, const uint8_t *rgb);
// The cube without its top face (open.obj), without colours.
std::string write_open_box_obj(const std::string &dir);
// A unit square at y = 0 from (0, 0) to (1, 1) in x and z: an open surface,
// green (Kd 0 1 0).
std::string write_open_quad_obj(const std::string &dir);
// The unit square at y = 0 with UV coordinates across it and the texture
// `texture_name` (PNG or JPEG by its extension): 16 x 16 pixels, the top left
// quarter red, top right green, bottom left blue, bottom right white. The
// square's corner (0, 0, 0) has UV (0, 0), (1, 0, 0) has (1, 0), (0, 0, 1)
// has (0, 1).
std::string write_textured_quad_obj(const std::string &dir, const std::string &texture_name);
// The square as two triangles (huge.obj), the first with material "one"
// textured by huge1.png, the second with "two" textured by huge2.png: two
// PNG files of 33 bytes whose headers declare 6000 x 6000 pixels.
std::string write_huge_textures_obj(const std::string &dir);
// One triangle as glTF 2.0 with its data inline: corners (0, 0, 0),
// (1, 0, 0), (0, 1, 0) coloured red, green and blue (COLOR_0).
std::string write_vertex_color_gltf(const std::string &dir);
// That triangle's mesh under two nodes (shared.gltf), the second moved 3
// along +x, and beside them a second mesh of the same corners moved 2 along
// +z, without vertex colours, in a red material.
std::string write_shared_mesh_gltf(const std::string &dir);
// Two unit cubes as glTF 2.0 with their data inline (moving.gltf): a red one
// at the origin and a blue one whose animation moves it along +x from 2 at
// 0 s to 4 at 1 s and 6 at 2 s.
std::string write_animated_cubes_gltf(const std::string &dir);
// A square sloping up by 0.6 across its unit depth, textured with the
// quarters of quarters.png (a file beside it, UV as in
// write_textured_quad_obj), as glTF 2.0 (sliding.gltf) whose animation moves
// it 0.5 along +x in a second.
std::string write_animated_textured_gltf(const std::string &dir);
// The textured square as glTF 2.0 with the PNG texture inside: as text with
// data URIs (embedded.gltf), or `binary` as GLB (embedded.glb) with the
// picture in its binary chunk. Corners as in write_textured_quad_obj.
std::string write_embedded_texture_gltf(const std::string &dir, bool binary = false);
// A bar of two halves as glTF 2.0 with its data inline (bar.gltf), skinned
// on two bones: the red half from (0, 0, 0) to (2, 1, 1) on the first bone
// at the origin, the blue half from (2.5, 0, 0) to (4.5, 1, 1) on the
// second, at (2, 1, 0), a child of the first, with weights that sum to 0.5.
// The animation turns the second bone 90 degrees about +z in a second, so
// that the blue half ends standing up, from (2, 1.5, 0) to (3, 3.5, 1). The
// mesh's node stands 2 units up, which moves only its third part, a green
// unit cube at the origin that no bone holds: from (0, 2, 0) to (1, 3, 1).
std::string write_skinned_bar_gltf(const std::string &dir);
// A unit cube as Assimp's own format (skin.assbin) on one bone, which the
// node "bone" moves 2 units along +x in a second, drawn twice (from the
// root and from its child "twin"). The bone is named
// `bone_name` ("bone", or a name no node has), and its weights also hold
// what a damaged file may: a vertex the mesh does not have, a weight that
// is not a number, a negative one, and weights of 0.5 alone.
std::string write_skinned_cube_assbin(const std::string &dir, const std::string &bone_name);
