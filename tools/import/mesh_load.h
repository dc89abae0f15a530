// Meshes in any format that Assimp reads, as a soup of triangles in the
// model's own coordinates (the scene's node transforms applied), each with
// the source of its colour: a texture at its corners' UV coordinates, else
// the corners' vertex colours, else its material's diffuse colour. Textures
// are PNG or JPEG files beside the model or embedded in it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/formats/png_io.h"

enum class MeshShade : uint8_t { diffuse, vertex_colors, texture };

// `count` elements that lie in a soup's room (MeshSoup::room).
template <typename T>
struct SoupArray {
    T *items = nullptr;
    size_t count = 0;

    T &operator[](size_t i) const { return items[i]; }
    T *data() const { return items; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
};

struct MeshSoup {
    SoupArray<float> corners;         // 9 per triangle: x, y, z of each corner
    SoupArray<float> uvs;             // 6 per triangle: u, v of each corner; none when no triangle is textured
    SoupArray<uint8_t> colors;        // 12 per triangle: RGBA of each corner; none when none is vertex-coloured
    SoupArray<MeshShade> shade;       // per triangle
    SoupArray<int32_t> material;      // per triangle: its entry in diffuse and texture_of
    std::vector<uint8_t> diffuse;     // 3 per material: RGB
    std::vector<int32_t> texture_of;  // per material: entry of textures, -1 for none
    std::vector<Picture> textures;
    // The up axis the file declares ("+y", "-z", ...), as the model's
    // coordinates here have it.
    std::string up = "+y";
    std::vector<std::string> warnings;  // textures that could not be used
    // The one block of memory the triangles' arrays lie in, with room for
    // `capacity` triangles (soup_room_bytes): the mesh reader's answer, used
    // where the reader wrote it and read-only, or this process's own memory.
    std::shared_ptr<uint8_t> room;
    size_t capacity = 0;

    size_t triangle_count() const { return shade.size(); }
};

// The bytes of a room for `capacity` triangles, with their UV coordinates
// and their corners' colours or without.
size_t soup_room_bytes(size_t capacity, bool uvs, bool colors);
// Lays the soup's arrays out in `room` (soup_room_bytes long), with the
// first `triangles` in use.
void place_soup_arrays(MeshSoup *soup, std::shared_ptr<uint8_t> room, size_t capacity, bool uvs, bool colors,
                       size_t triangles);

// What the mesh reader may use. A model is parsed in a child process
// (mesh_reader.h) that may take `memory_mib` MiB of address space more than
// it starts with, `seconds` of processor time and as much wall-clock time,
// and a stack of mesh_reader_stack_mib; what goes past them ends the child,
// and the load fails with a line saying which limit it met. Every file the
// parse opens (the model, its materials, buffers and textures) is a regular
// file opened without blocking, no larger than the memory limit, and lies in
// the model's folder (after links are followed) unless `any_folder`.
struct MeshReaderLimits {
    long memory_mib = 2048;
    long seconds = 60;
    bool any_folder = false;
    std::string also_folder;  // a second folder the model's files may lie in (frames baked elsewhere)
};
constexpr long mesh_reader_stack_mib = 64;
// The limits load_mesh reads under; mirvo-convert sets them from its options.
extern MeshReaderLimits mesh_reader_limits;

// Reads the model at `path` in the mesh reader's child process, under
// mesh_reader_limits. With `file_axes`, the coordinates stay as the file
// writes them even where Assimp would turn them to its own up axis (a
// COLLADA file's up_axis), for an up axis the user names. Empty on success,
// otherwise why the file cannot be used, naming it. `meanwhile`, when given,
// runs in this process while the child parses.
std::string load_mesh(const std::string &path, bool file_axes, MeshSoup *soup,
                      const std::function<void()> &meanwhile = {});
// The parse itself, in this process and without the limits of the child:
// what the child runs.
std::string parse_mesh(const std::string &path, bool file_axes, const MeshReaderLimits &limits, MeshSoup *soup);

// The colour of triangle t at barycentric weights (w0, w1, w2) of its corners.
void mesh_color_at(const MeshSoup &soup, size_t t, double w0, double w1, double w2, uint8_t rgb[3]);
